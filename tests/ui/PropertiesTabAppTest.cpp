// The settings page in the real program, on an X server of the test's own: it opens with its
// sections collapsed, sections opened and a panel scrolled look the same after the program has
// quit and started again, and a device chosen while metering is metered when the meters are
// shown again (seen from the test PulseAudio server). Run one at a time with the test script's other "Live" suites.

#include "engine/TemporaryHome.h"
#include "platform/PulseTestServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "AppProcess.h"
#include "HandClick.h"
#include "PrivateXServer.h"
#include "ProgramWindow.h"
#include "XClient.h"

namespace
{
constexpr const char* title = "Kestal Loudness Meter";
constexpr int startTimeoutMs = 60000; // a sanitizer build on a loaded machine starts slowly
constexpr int numSections = 9;
constexpr int headerHeight = 22;
constexpr int rowHeight = 25;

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

/** The smallest rectangle holding every differing pixel, for a failure's message. */
juce::Rectangle<int> differingArea(const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> area;
    for (int y = 0; y < juce::jmin(a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < juce::jmin(a.getWidth(), b.getWidth()); ++x)
            if (visiblyDifferent(a.getPixelAt(x, y), b.getPixelAt(x, y)))
                area = area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                      : area.getUnion({x, y, 1, 1});
    return area;
}

struct Program : RunningProgram
{
    explicit Program(AppRig& rig) : RunningProgram(rig, startTimeoutMs) {}

    /** Clicks the "Settings" tab (the third; tabs 100 px wide, each overlapping the one
        before) until the page's section titles are drawn in the panel: a click that comes
        before the program takes input on its new window is lost. */
    bool openSettings(juce::Rectangle<int> panel)
    {
        const auto pageShown = [&] {
            // The page's light background where the meters' dark page was, and a title drawn.
            const auto screen = x.grabScreen();
            return screen.getPixelAt(panel.getX() + 2, panel.getBottom() - 2).getBrightness() > 0.55f
                   && !plainBackground(screen, panel.withHeight(headerHeight));
        };
        const auto end = juce::Time::getMillisecondCounter() + startTimeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (!click(tab(2).x, tab(2).y))
                return false;
            for (int look = 0; look < 20; ++look)
            {
                if (pageShown())
                    return true;
                juce::Thread::sleep(100);
            }
        }
        return false;
    }

    /** Waits until a popup menu of the program shows (JUCE names its window "menu"): the keys
        pressed then go to it. */
    bool waitForMenu()
    {
        return within(startTimeoutMs, [&] { return x.findWindow("menu").has_value(); });
    }

    /** The panel as drawn once it has settled, with the pointer out of the way. */
    juce::Image panelImage(juce::Rectangle<int> panel)
    {
        click(bounds.getRight() - 5, bounds.getBottom() - 30); // on the page's empty corner
        return settledScreen(x, panel);
    }

};

/** The PulseAudio sources the program records from, by name, as the server lists them. */
juce::StringArray sourcesMetered()
{
    juce::StringArray sources;
    for (const auto& source : pulsetest::sourcesRecordedBy(title))
        sources.add(source);
    return sources;
}

bool waitForMetered(const juce::StringArray& expected)
{
    const auto end = juce::Time::getMillisecondCounter() + startTimeoutMs;
    while (sourcesMetered() != expected)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(100);
    }
    return true;
}

/** The darkest pixel of an area of the screen (1 where all is white). */
float darkest(const juce::Image& screen, juce::Rectangle<int> area)
{
    float lowest = 1.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            lowest = juce::jmin(lowest, screen.getPixelAt(x, y).getBrightness());
    return lowest;
}
} // namespace

TEST(PropertiesTabAppLive, ChoosingAnotherDeviceWhileMeteringMovesMeteringToIt)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    AppRig rig;
    KESTAL_REQUIRE_RIG(rig);
    auto& x = rig.x;
    auto& home = rig.home;
    juce::StringPairArray keys;
    keys.set("Autostart", "1");
    keys.set("Wave-in device", "NullA");
    writeProgramSettings(home.getFolder(), keys);

    Program program(rig);
    ASSERT_TRUE(program.shown()) << program.process.standardError();
    // Metering starts by itself on the loopback of NullA, and goes on (paused, the device open)
    // while the settings are shown.
    ASSERT_TRUE(waitForMetered({"nullA.monitor"}));
    const auto panel = panelOnScreen(program.bounds);
    ASSERT_TRUE(program.openSettings(panel));
    EXPECT_EQ(sourcesMetered(), juce::StringArray("nullA.monitor"));

    // Audio > Audio Device: the menu opens at NullA, the first playback device. The sine
    // source is the first capture device, one step past the other playback devices (the
    // headings and separators between cannot be chosen, and the keys skip them).
    ASSERT_TRUE(program.click(panel.getX() + 11, panel.getY() + headerHeight + 11));
    const int rowWidth = panel.getWidth() - 2;
    const int labelWidth = juce::jmin(200, rowWidth / 3);
    ASSERT_TRUE(program.click(panel.getX() + 1 + labelWidth + (rowWidth - labelWidth) / 2,
                              panel.getY() + 2 * headerHeight + 25 + 12));
    ASSERT_TRUE(program.waitForMenu());
    juce::StringArray sinks;
    sinks.addLines(juce::String(pulsetest::pactl("list sinks short")));
    for (int i = 0; i < sinks.size(); ++i)
    {
        ASSERT_TRUE(program.key("Down"));
        juce::Thread::sleep(150);
    }
    XClient::savePng(x.grabScreen().getClippedImage(program.bounds.withHeight(program.bounds.getHeight() + 200)),
                     juce::File(KESTAL_SCREENSHOT_DIR).getChildFile("app-settings-device-menu.png"));
    ASSERT_TRUE(program.key("Return"));

    // The engine stops for the change and the device is closed ...
    EXPECT_TRUE(waitForMetered({}));
    // ... and the meters, shown again, meter the new device.
    ASSERT_TRUE(program.click(program.bounds.getX() + 50, program.bounds.getY() + 35));
    EXPECT_TRUE(waitForMetered({"sineSource"}));
    EXPECT_EQ(program.quit(), std::optional<int>(0));
    EXPECT_TRUE(home.getFolder()
                    .getChildFile(".config/Kestal/Kestal audio loudness meter.properties")
                    .loadFileAsString()
                    .contains("<VALUE name=\"Wave-in device\" val=\"Sine source at 440 Hz\"/>"));
}

TEST(PropertiesTabAppLive, OpensCollapsedAndLooksTheSameAfterARestart)
{
    AppRig rig;
    KESTAL_REQUIRE_RIG(rig);
    auto& x = rig.x;
    auto& home = rig.home;
    auto& server = rig.server;
    const juce::File shots(KESTAL_SCREENSHOT_DIR);

    juce::Image before;
    juce::Rectangle<int> panel;
    {
        Program program(rig);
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
            ASSERT_TRUE(program.click(panel.getX() + 11, panel.getY() + section * headerHeight + 11));
            juce::Thread::sleep(150);
        }
        const auto centre = panel.getCentre();
        program.click(panel.getX() + 40, centre.y); // over a row's name: no control takes the wheel
        ASSERT_TRUE(xdotoolOn(server.displayName(), {"click", "--repeat", "3", "--delay", "50", "5"}));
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

    Program again(rig);
    ASSERT_TRUE(again.shown()) << again.process.standardError();
    ASSERT_TRUE(again.openSettings(panel));
    const auto after = again.panelImage(panel);
    XClient::savePng(x.grabScreen().getClippedImage(again.bounds), shots.getChildFile("app-settings-restarted.png"));
    // The same rows at the same place; a few pixels of a button's edge may be drawn differently.
    XClient::savePng(before, shots.getChildFile("app-settings-panel-before.png"));
    XClient::savePng(after, shots.getChildFile("app-settings-panel-after.png"));
    EXPECT_LE(differingPixels(before, after), 16)
        << "the page does not look as it was left; the panel differs in "
        << differingArea(before, after).toString();
    EXPECT_EQ(again.quit(), std::optional<int>(0));
}

// A desktop session that ends before a quit request reaches the program takes its X server
// away under it. What the user changed through the window is written all the same, in full,
// as an orderly quit writes it. On the way, the Reference Level row's label, greyed in absolute
// scale, is drawn in full as soon as the scale turns relative.
TEST(PropertiesTabAppLive, WhatWasChangedIsWrittenWhenTheDisplayGoesAway)
{
    AppRig rig;
    KESTAL_REQUIRE_RIG(rig);
    auto& x = rig.x;
    const auto home = rig.home.getFolder();
    Program program(rig);
    ASSERT_TRUE(program.shown()) << program.process.standardError();
    const auto panel = panelOnScreen(program.bounds);
    ASSERT_TRUE(program.openSettings(panel));

    // Display, the third section: Meter Scale, Meter Range and Reference Level below its title.
    ASSERT_TRUE(program.click(panel.getX() + 11, panel.getY() + 2 * headerHeight + 11));
    const int rowsTop = panel.getY() + 3 * headerHeight;
    const int rowWidth = panel.getWidth() - 2;
    const int labelWidth = juce::jmin(200, rowWidth / 3);
    const juce::Rectangle<int> referenceLabel(panel.getX() + 4, rowsTop + 2 * rowHeight + 3, labelWidth - 10,
                                              rowHeight - 6);
    const auto labelShade = [&] { return darkest(x.grabScreen(), referenceLabel); };
    // Until the section has opened, a section title's black is there; the label comes grey.
    const auto isGrey = [](float shade) { return shade > 0.15f && shade < 0.8f; };
    float greyed = 0.0f;
    within(startTimeoutMs, [&] { return isGrey(greyed = labelShade()); });
    XClient::savePng(x.grabScreen().getClippedImage(program.bounds),
                     juce::File(KESTAL_SCREENSHOT_DIR).getChildFile("app-settings-absolute.png"));
    ASSERT_TRUE(isGrey(greyed)) << "the label is drawn greyed: " << greyed;

    // "Relative" from the Meter Scale menu, by the keys.
    ASSERT_TRUE(program.click(panel.getX() + 1 + labelWidth + (rowWidth - labelWidth) / 2, rowsTop + rowHeight / 2));
    ASSERT_TRUE(program.waitForMenu());
    ASSERT_TRUE(program.key("Down"));
    juce::Thread::sleep(150);
    ASSERT_TRUE(program.key("Return"));
    float shade = greyed;
    within(startTimeoutMs, [&] { return (shade = labelShade()) <= greyed - 0.2f; });
    XClient::savePng(x.grabScreen().getClippedImage(program.bounds),
                     juce::File(KESTAL_SCREENSHOT_DIR).getChildFile("app-settings-relative.png"));
    EXPECT_LT(shade, greyed - 0.2f) << "the label keeps the shade of a disabled row: " << shade;

    // The window moved by the user, then the server gone; the program writes and ends.
    const auto window = x.findWindow(title);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(xdotoolOn(rig.server.displayName(), {"windowmove", juce::String(*window), "100", "90"}));
    const juce::Rectangle<int> moved(100, 90, program.bounds.getWidth(), program.bounds.getHeight());
    within(startTimeoutMs, [&] { return x.getBounds(*window) == moved; });
    ASSERT_EQ(x.getBounds(*window), moved);
    ASSERT_TRUE(x.waitUntilHandled(*window, startTimeoutMs)) << "the program has seen it too";
    x.close();
    rig.server.stop();
    const auto code = program.process.waitForExit(startTimeoutMs);
    ASSERT_TRUE(code.has_value()) << "the program is gone";
    EXPECT_TRUE(program.process.standardError().contains("the connection to the X display was lost"))
        << program.process.standardError();

    const auto properties =
        juce::parseXML(home.getChildFile(".config/Kestal/Kestal audio loudness meter.properties"));
    ASSERT_NE(properties, nullptr);
    juce::StringPairArray stored;
    std::unique_ptr<juce::XmlElement> layout;
    for (auto* value : properties->getChildIterator())
    {
        stored.set(value->getStringAttribute("name"), value->getStringAttribute("val"));
        if (value->getStringAttribute("name") == "Properties control layout" && value->getFirstChildElement() != nullptr)
            layout = std::make_unique<juce::XmlElement>(*value->getFirstChildElement());
    }
    EXPECT_EQ(stored["Scale mode"], "1");
    EXPECT_EQ(stored["Window boundaries"], moved.toString());
    ASSERT_NE(layout, nullptr);
    for (auto* section : layout->getChildWithTagNameIterator("SECTION"))
        EXPECT_EQ(section->getIntAttribute("open"), section->getStringAttribute("name") == "Display" ? 1 : 0)
            << section->getStringAttribute("name");
    // Every key an orderly quit writes.
    for (const char* key : keysWrittenAtQuit())
        EXPECT_TRUE(stored.containsKey(key)) << key;
}
