// The settings page in the real program, on an X server of the test's own: it opens with its
// sections collapsed, and sections opened and a panel scrolled look the same after the program
// has quit and started again. Run one at a time with the test script's other "Live" suites.

#include "engine/TemporaryHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "AppProcess.h"
#include "ProgramWindow.h"
#include "XClient.h"
#include "XvfbServer.h"

namespace
{
constexpr const char* title = "Kestal Loudness Meter";
constexpr int startTimeoutMs = 60000; // a sanitizer build on a loaded machine starts slowly
constexpr int numSections = 9;
constexpr int headerHeight = 22;

std::optional<Window> waitForWindow(XClient& x, AppProcess& app)
{
    return waitForProgramWindow(x, app, title, startTimeoutMs);
}

/** Where the settings page's panel lies on the screen: the page is the tab box's content (the
    tab box from y 20 to 24 above the bottom, its bar 30 high, a 1 px outline), and the panel is
    0.54 × 0.9 of the page, centred at 28 % and 50 % of it. */
juce::Rectangle<int> panelOnScreen(juce::Rectangle<int> window)
{
    const juce::Rectangle<int> page(window.getX() + 1, window.getY() + 50, window.getWidth() - 2,
                                    window.getHeight() - 44 - 31);
    const int w = juce::roundToInt((float) page.getWidth() * 0.54f);
    const int h = juce::roundToInt((float) page.getHeight() * 0.9f);
    return juce::Rectangle<int>(w, h).withCentre(
        {page.getX() + juce::roundToInt((float) page.getWidth() * 0.28f),
         page.getY() + juce::roundToInt((float) page.getHeight() * 0.5f)});
}

/** True when no pixel of the area is darker than the page's background ever is: no row label
    or section title is drawn there. */
bool plainBackground(const juce::Image& screen, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (screen.getPixelAt(x, y).getBrightness() < 0.45f)
                return false;
    return true;
}

/** How many pixels differ (all of them when the sizes do). */
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return count;
}
/** Runs xdotool with these arguments on the given display. */
bool xdotool(const std::string& display, const juce::StringArray& arguments)
{
    const char* old = std::getenv("DISPLAY");
    const std::string previous = old != nullptr ? old : "";
    ::setenv("DISPLAY", display.c_str(), 1);
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    juce::ChildProcess tool;
    const bool ok = tool.start(command, 0) && tool.waitForProcessToFinish(10000) && tool.getExitCode() == 0;
    if (old != nullptr)
        ::setenv("DISPLAY", previous.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    return ok;
}

struct Program
{
    XClient& x;
    std::string display;
    AppProcess process;
    juce::Rectangle<int> bounds;

    Program(XClient& client, const juce::File& home, const std::string& displayName)
        : x(client), display(displayName), process(home, displayName)
    {
        if (const auto window = waitForWindow(x, process))
            bounds = x.getBounds(*window);
        // A window mapped under the pointer misses the first click until the pointer has come
        // in from outside.
        xdotool(display, {"mousemove", "--sync", "0", "0"});
    }

    bool shown() const { return !bounds.isEmpty(); }

    /** Clicks the "Settings" tab (the third; tabs 100 px wide, each overlapping the one
        before) and waits until the page's section titles are drawn in the panel. */
    bool openSettings(juce::Rectangle<int> panel)
    {
        if (!x.click(bounds.getX() + 50 + 89 * 2, bounds.getY() + 35))
            return false;
        const auto end = juce::Time::getMillisecondCounter() + startTimeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            // The page's light background where the meters' dark page was, and a title drawn.
            const auto screen = x.grabScreen();
            if (screen.getPixelAt(panel.getX() + 2, panel.getBottom() - 2).getBrightness() > 0.55f
                && !plainBackground(screen, panel.withHeight(headerHeight)))
                return true;
            juce::Thread::sleep(100);
        }
        return false;
    }

    /** The panel as drawn once it has settled, with the pointer out of the way. */
    juce::Image panelImage(juce::Rectangle<int> panel)
    {
        x.click(bounds.getRight() - 5, bounds.getBottom() - 30); // on the page's empty corner
        auto last = x.grabScreen().getClippedImage(panel);
        for (int i = 0; i < 50; ++i)
        {
            juce::Thread::sleep(200);
            auto next = x.grabScreen().getClippedImage(panel);
            if (differingPixels(next, last) == 0)
                break;
            last = next;
        }
        return last;
    }

    std::optional<int> quit()
    {
        process.signal(SIGTERM);
        return process.waitForExit(startTimeoutMs);
    }
};

} // namespace

TEST(PropertiesTabAppLive, OpensCollapsedAndLooksTheSameAfterARestart)
{
    TemporaryHome home;
    XvfbServer server;
    if (!server.isRunning())
        GTEST_SKIP() << "Xvfb could not be started";
    XClient x(server.displayName());
    ASSERT_TRUE(x.isOpen());
    const juce::File shots(KESTAL_SCREENSHOT_DIR);

    juce::Image before;
    juce::Rectangle<int> panel;
    {
        Program program(x, home.getFolder(), server.displayName());
        ASSERT_TRUE(program.shown()) << program.process.standardError();
        panel = panelOnScreen(program.bounds);
        ASSERT_TRUE(program.openSettings(panel));

        // Nine section titles and nothing below them.
        const auto first = x.grabScreen();
        XClient::savePng(first.getClippedImage(program.bounds), shots.getChildFile("app-settings-collapsed.png"));
        EXPECT_FALSE(plainBackground(first, panel.withHeight(numSections * headerHeight)));
        EXPECT_TRUE(plainBackground(first, panel.withTrimmedTop(numSections * headerHeight + 4)));

        // Every section opened by its +/- box, from the last up (so the boxes above stay put),
        // then the panel scrolled with the wheel.
        for (int section = numSections - 1; section >= 0; --section)
        {
            ASSERT_TRUE(x.click(panel.getX() + 11, panel.getY() + section * headerHeight + 11));
            juce::Thread::sleep(150);
        }
        const auto centre = panel.getCentre();
        x.click(panel.getX() + 40, centre.y); // over a row's name: no control takes the wheel
        ASSERT_TRUE(xdotool(server.displayName(), {"click", "--repeat", "3", "--delay", "50", "5"}));
        juce::Thread::sleep(300);
        before = program.panelImage(panel);
        XClient::savePng(x.grabScreen().getClippedImage(program.bounds), shots.getChildFile("app-settings-open.png"));
        EXPECT_EQ(program.quit(), std::optional<int>(0));
    }

    // The layout is stored: all open, scrolled.
    const auto file = home.getFolder().getChildFile(".config/Kestal/Kestal audio loudness meter.properties");
    const auto properties = juce::parseXML(file);
    ASSERT_NE(properties, nullptr);
    std::unique_ptr<juce::XmlElement> layout;
    for (auto* value : properties->getChildIterator())
        if (value->getStringAttribute("name") == "Properties control layout" && value->getFirstChildElement() != nullptr)
            layout = std::make_unique<juce::XmlElement>(*value->getFirstChildElement());
    ASSERT_NE(layout, nullptr) << file.loadFileAsString();
    EXPECT_TRUE(layout->hasTagName("PROPERTYPANELSTATE"));
    EXPECT_GT(layout->getIntAttribute("scrollPos"), 0);
    int open = 0;
    for (auto* section : layout->getChildWithTagNameIterator("SECTION"))
        open += section->getIntAttribute("open");
    EXPECT_EQ(open, numSections);

    Program again(x, home.getFolder(), server.displayName());
    ASSERT_TRUE(again.shown()) << again.process.standardError();
    ASSERT_TRUE(again.openSettings(panel));
    const auto after = again.panelImage(panel);
    XClient::savePng(x.grabScreen().getClippedImage(again.bounds), shots.getChildFile("app-settings-restarted.png"));
    // The same rows at the same place; a few pixels of a button's edge may be drawn differently.
    EXPECT_LE(differingPixels(before, after), 16) << "the page does not look as it was left";
    EXPECT_EQ(again.quit(), std::optional<int>(0));
}
