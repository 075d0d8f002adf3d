#pragma once
// The real program on a test's X server: waiting for its window, its settings file, and driving
// it with xdotool as a hand would.

#include "engine/TemporaryHome.h"
#include "ui/lookandfeel/MeterLookAndFeel.h"

#include "AppProcess.h"
#include "HandClick.h"
#include "PrivateXServer.h"
#include "XClient.h"

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/** Polls until the condition holds, every 50 ms; false when `timeoutMs` runs out first. */
inline bool within(int timeoutMs, const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(50);
    }
    return true;
}

/** Polls the server until the program's window with this title is mapped and drawn, as a
    person sees it before moving it or clicking into it; nothing when the program ends first or
    the time runs out. A move made before the first paint would be lost: JUCE's first paint
    sends the window's own bounds to the server once more, undoing a move the program has not
    yet read. */
inline std::optional<Window> waitForProgramWindow(XClient& x, AppProcess& app, const std::string& title, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (auto window = x.findWindow(title); window && x.isDrawn(*window))
            return window;
        if (app.waitForExit(50))
            return std::nullopt;
    }
    return std::nullopt;
}

/** Runs xdotool with these arguments on the given display. */
inline bool xdotoolOn(const std::string& display, const juce::StringArray& arguments)
{
    const ScopedDisplayVariable target(display);
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    juce::ChildProcess tool;
    return tool.start(command, 0) && tool.waitForProcessToFinish(10000) && tool.getExitCode() == 0;
}

/** The settings file of a first run that stores these keys (values as the file writes them). */
inline void writeProgramSettings(const juce::File& home, const juce::StringPairArray& keys)
{
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    for (const auto& key : keys.getAllKeys())
        text << "  <VALUE name=\"" << key << "\" val=\"" << keys[key] << "\"/>\n";
    text << "</PROPERTIES>\n";
    const auto file = home.getChildFile(".config/Kestal/Kestal audio loudness meter.properties");
    file.getParentDirectory().createDirectory();
    file.replaceWithText(text);
}

/** True when two pixels differ by more than the one or two levels that anti-aliased text
    drawn by another run of the program may differ by: what the eye can tell apart. */
inline bool visiblyDifferent(juce::Colour a, juce::Colour b)
{
    const auto apart = [](juce::uint8 u, juce::uint8 v) { return std::abs((int) u - (int) v); };
    return juce::jmax(apart(a.getRed(), b.getRed()), apart(a.getGreen(), b.getGreen()),
                      apart(a.getBlue(), b.getBlue()))
           > 8;
}

/** How many pixels differ visibly (all of them when the sizes differ). */
inline int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += visiblyDifferent(a.getPixelAt(x, y), b.getPixelAt(x, y)) ? 1 : 0;
    return count;
}

/** An area of the screen as drawn once two looks 150 ms apart agree, or the last look when they
    still differ after `timeoutMs` (a display that keeps moving). */
inline juce::Image settledScreen(XClient& x, juce::Rectangle<int> area, int timeoutMs = 20000)
{
    auto last = x.grabScreen().getClippedImage(area);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep(150);
        auto next = x.grabScreen().getClippedImage(area);
        if (differingPixels(next, last) == 0)
            break;
        last = next;
    }
    return last;
}

/** Every key an orderly quit writes into the settings file. */
inline const std::vector<const char*>& keysWrittenAtQuit()
{
    static const std::vector<const char*> keys = {
        "Autostart", "Channel count", "Wave-in device", "CBS meter gain", "CBS meter peak averaging seconds",
        "VU meter gain", "PPM attack time", "Logging interval", "Logging enabled", "Window boundaries",
        "ITU BS.1770 mode", "ITU BS.1770 integration seconds", "LRA integration time", "Refresh rate",
        "Meters enabled", "Scale mode", "Scale range", "Reference level", "Folder Watch", "Folder Watch Enabled",
        "Loudness Alarm Level", "Peak Alarm Level", "Channel maps", "Analysis files",
        "Integrated Loudness Graph Color 2", "CBS Graph Color 2", "Graph mode"};
    return keys;
}

/** The box the program shows a notice in, drawn here for a given text: JUCE's alert window
    with the program's look and feel, titled with its name, no icon, one "OK" button. Needs the
    message thread and a display as large as the program's (its width follows the screen). */
struct NoticeBox
{
    juce::Image image;
    juce::Rectangle<int> okButton; // within the box

    explicit NoticeBox(const juce::String& text)
    {
        MeterLookAndFeel lookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        {
            std::unique_ptr<juce::AlertWindow> box(lookAndFeel.createAlertWindow(
                "Kestal Loudness Meter", text, "OK", {}, {}, juce::MessageBoxIconType::NoIcon, 1, nullptr));
            image = box->createComponentSnapshot(box->getLocalBounds());
            for (auto* child : box->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*>(child))
                    okButton = button->getBounds();
        }
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    /** How many pixels of a box seen on the screen differ visibly from this one, its OK button
        left out (the pointer may light it); every pixel when the sizes differ. The title and
        the text are read this way: other words would not give these pixels. */
    int differingPixels(const juce::Image& seen) const
    {
        if (seen.getBounds() != image.getBounds())
            return image.getWidth() * image.getHeight();
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (!okButton.contains(x, y))
                    count += visiblyDifferent(image.getPixelAt(x, y), seen.getPixelAt(x, y)) ? 1 : 0;
        return count;
    }
};

/** A home folder and an X server of the test's own, and a connection to look at it. */
struct AppRig
{
    TemporaryHome home;
    PrivateXServer server;
    XClient x{server.ok() ? server.displayName() : ""};

    AppRig()
    {
        if (ready())
            x.internWindowManagerAtoms(); // so that a message box can be closed as by its OK
    }
    bool ready() const { return server.ok() && x.isOpen(); }
};

#define KESTAL_REQUIRE_RIG(rig) \
    if (!(rig).ready())         \
    GTEST_SKIP() << "Xvfb could not be started"

/** The program started on the rig's server, with its main window found. */
struct RunningProgram
{
    static constexpr const char* title = "Kestal Loudness Meter";

    XClient& x;
    std::string display;
    int timeoutMs;
    AppProcess process;
    juce::Rectangle<int> bounds;
    Window window = 0;

    RunningProgram(AppRig& rig, int startTimeoutMs)
        : x(rig.x), display(rig.server.displayName()), timeoutMs(startTimeoutMs), process(rig.home.getFolder(), display)
    {
        if (const auto found = waitForProgramWindow(x, process, title, timeoutMs))
        {
            window = *found;
            bounds = x.getBounds(window);
        }
    }

    bool shown() const { return !bounds.isEmpty(); }

    bool click(int screenX, int screenY) { return xdotoolOn(display, handClickArguments({screenX, screenY})); }

    bool key(const juce::String& name) { return xdotoolOn(display, {"key", name}); }

    /** A point on tab `index` of the tab bar: tabs 100 px wide, each overlapping the one before
        by 11, in a bar 30 high from y 20. */
    juce::Point<int> tab(int index) const { return {bounds.getX() + 50 + 89 * index, bounds.getY() + 35}; }

    /** The area of the tab box's pages on the screen: the tab box from y 20 to 24 above the
        bottom, its bar 30 high, a 1 px outline. */
    juce::Rectangle<int> page() const
    {
        return {bounds.getX() + 1, bounds.getY() + 50, bounds.getWidth() - 2, bounds.getHeight() - 44 - 31};
    }

    std::optional<int> quit()
    {
        process.signal(SIGTERM);
        return process.waitForExit(timeoutMs);
    }
};
