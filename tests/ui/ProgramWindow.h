#pragma once
// The real program on a test's X server: waiting for its window, its settings file, and driving
// it with xdotool as a hand would.

#include "engine/TemporaryHome.h"

#include "AppProcess.h"
#include "HandClick.h"
#include "PrivateXServer.h"
#include "XClient.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

/** Polls the server until the program's window with this title is mapped; nothing when the
    program ends first or the time runs out. */
inline std::optional<Window> waitForProgramWindow(XClient& x, AppProcess& app, const std::string& title, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (auto window = x.findWindow(title))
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
