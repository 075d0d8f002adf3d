// The application shell without a window of its own: the start-up checks, the version, the
// sponsor line, the "Kestal" page's geometry, and the engine's pause and resume by the tabs.

#include "engine/TemporaryHome.h"
#include "platform/PulseTestServer.h"

#include "engine/input/AudioInputList.h"
#include "engine/livelog/LogFile.h"
#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "platform/version/Version.h"
#include "ui/app/AppWindow.h"
#include "ui/app/Application.h"
#include "ui/app/TabBox.h"
#include "ui/app/WindowBounds.h"
#include "ui/sponsor/KestalTab.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
TEST(AppShell, ColourDepthOfEveryScreen)
{
    const struct
    {
        std::vector<int> depths;
        bool sufficient;
    } cases[] = {
        {{}, true}, {{24}, true}, {{16}, true}, {{32, 24}, true},
        {{15}, false}, {{8}, false}, {{24, 8, 24}, false}, {{24, 24, 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Application::isColourDepthSufficient(c.depths), c.sufficient)
            << testing::PrintToString(c.depths);
}

TEST(AppShell, VersionText)
{
    const struct
    {
        FileVersion version;
        const char* text;
    } cases[] = {
        {{2, 9, 6, 0}, "2.9.6"}, {{3, 0, 0, 0}, "3.0"}, {{1, 2, 0, 7}, "1.2.7"}, {{1, 0, 4, 7}, "1.0.4.7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatFileVersion(c.version), c.text);
    // The build's own version: the project's 1.0.0.
    EXPECT_EQ(getVersionString(), "1.0");
}

TEST(AppShell, SponsorLineSideBySideOrLinkAlone)
{
    const struct
    {
        int width, labelWidth, linkWidth;
        bool labelVisible;
        int linkX;
    } cases[] = {
        {720, 300, 160, true, 430},  // label at (720 - 460) / 2 = 130, link right after it
        {460, 300, 160, true, 300},
        {459, 300, 160, true, 300},  // (459 - 460) / 2 truncates to 0: still side by side
        {458, 300, 160, false, 149}, // the link alone, centred
        {100, 300, 160, false, -30},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        // Content 700 high, tab box from y 20 to 676: the items at y 676 + (700 - 676 - 18) / 2.
        const SponsorStrip strip = layoutSponsorStrip(c.width, 700, 676, c.labelWidth, c.linkWidth);
        EXPECT_EQ(strip.labelVisible, c.labelVisible);
        EXPECT_EQ(strip.link.getX(), c.linkX);
        EXPECT_EQ(strip.link.getY(), 679);
        EXPECT_EQ(strip.link.getHeight(), 18);
        if (c.labelVisible)
        {
            EXPECT_EQ(strip.label, juce::Rectangle<int>((c.width - 460) / 2, 679, 300, 18));
        }
    }
}

TEST(AppShell, StoredWindowBoundsOpenOnADisplay)
{
    using Areas = std::vector<juce::Rectangle<int>>;
    const Areas screen{{0, 0, 1280, 1024}};
    const Areas panel{{0, 24, 1280, 1000}}; // a desktop panel above the user area
    const Areas twoScreens{{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};
    const Areas smallScreen{{0, 0, 400, 300}};
    const struct
    {
        const char* stored;
        const Areas& displays;
        const char* restored; // what JUCE is given to restore
    } cases[] = {
        // Too large: the whole user area, however large the numbers.
        {"-5000 -5000 100000 100000", screen, "0 0 1280 1024"},
        {"0 0 7680 4320", screen, "0 0 1280 1024"},
        {"0 0 7680 4320", panel, "0 24 1280 1000"},
        {"2147483647 2147483647 2147483647 2147483647", screen, "0 0 1280 1024"},
        {"-2147483648 -2147483648 2147483647 2147483647", screen, "0 0 1280 1024"},
        {"fs -5000 -5000 100000 100000", screen, "fs 0 0 1280 1024"},
        // Off the screen, or partly: moved just within it, its size kept.
        {"3000 2000 800 600", screen, "480 424 800 600"},
        {"-9000 100 800 600", screen, "0 100 800 600"},
        {"1000 900 800 600", screen, "480 424 800 600"},
        {"100 0 800 600", panel, "100 24 800 600"},
        // Where it fits, as it was; below the least size, grown to it.
        {"100 80 800 640", screen, "100 80 800 640"},
        {"fs 100 80 800 640", screen, "fs 100 80 800 640"},
        {"10 20 300 200", screen, "10 20 500 500"},
        {"1200 1000 300 200", screen, "780 524 500 500"},
        // Never larger than a small screen, even below the least size.
        {"10 20 300 200", smallScreen, "0 0 400 300"},
        {"-5000 -5000 100000 100000", smallScreen, "0 0 400 300"},
        // A window manager's frame stays on the display with the window.
        {"100 80 800 640 frame 30 4 4 4", screen, "100 80 800 640 frame 30 4 4 4"},
        {"-5000 -5000 100000 100000 frame 30 4 4 4", screen, "4 30 1272 990 frame 30 4 4 4"},
        {"0 0 800 600 frame 30 4 4 4", screen, "4 30 800 600 frame 30 4 4 4"},
        {"0 0 800 600 frame 99999 4 4 4", screen, "4 200 800 600 frame 200 4 4 4"},
        // Several screens: the one it overlaps most, else the nearest.
        {"1500 100 800 600", twoScreens, "1500 100 800 600"},
        {"1100 100 800 600", twoScreens, "1280 100 800 600"},
        {"700 100 800 600", twoScreens, "480 100 800 600"},
        {"5000 5000 800 600", twoScreens, "2400 480 800 600"},
        {"-5000 -5000 100000 100000", twoScreens, "1280 0 1920 1080"},
        // What JUCE does not restore stays so (the window stays centred): zero or negative
        // sizes, too few numbers, text; and anything without a display.
        {"0 0 0 0", screen, "0 0 0 0"},
        {"10 20 0 500", screen, "10 20 0 500"},
        {"10 20 -800 600", screen, "10 20 -800 600"},
        {"10 20 800", screen, "10 20 800"},
        {"window", screen, "window"},
        {"", screen, ""},
        {"-5000 -5000 100000 100000", {}, "-5000 -5000 100000 100000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitWindowState(c.stored, c.displays, AppWindow::minimumSize), c.restored)
            << c.stored << " on " << c.displays.size() << " display(s)";
}

/** How many JUCE splashes the first window of a process carries. */
int splashesOnAFirstWindow()
{
    int splashes = 0;
    MessageThreadScope juce;
    juce::DocumentWindow window("Kestal Loudness Meter", juce::Colours::black, juce::DocumentWindow::allButtons,
                                false);
    window.setSize(720, 700);
    for (auto* child : window.getChildren())
        splashes += dynamic_cast<juce::JUCESplashScreen*>(child) != nullptr ? 1 : 0;
    return splashes;
}

// The program may go without JUCE's splash (it is GPL v3): its JUCE puts none on a window. JUCE
// with the splash switched on puts it on a process's first window, and later only within two
// seconds of the first splash painted: a window made after other tests tells nothing. So the
// window is made first thing in a process of its own, as the program's main window is.
TEST(AppShellDeathTest, NoSplashOnTheFirstWindowOfAProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a new process, run from its start
    EXPECT_EXIT(std::exit(splashesOnAFirstWindow()), testing::ExitedWithCode(0), "")
        << "JUCE's splash was put on the window";
}

TEST(AppShell, SponsorPageCards)
{
    TemporaryHome home;
    MessageThreadScope juce;
    KestalTab tab;
    const struct
    {
        int width, height;
    } views[] = {{700, 600}, {700, 6000}, {1600, 600}, {500, 900}};
    for (const auto& v : views)
    {
        SCOPED_TRACE(testing::Message() << v.width << "x" << v.height);
        tab.setSize(v.width, v.height);
        auto& content = tab.getContent();
        const int needed = content.getHeightForWidth(v.width);
        const bool scrolls = needed > v.height;
        EXPECT_EQ(content.getHeight(), std::max(needed, v.height)) << "never shorter than the view";
        EXPECT_EQ(content.getWidth(), scrolls ? v.width - tab.getScrollBarThickness() : v.width);
        EXPECT_EQ(tab.getVerticalScrollBar().isVisible(), scrolls);

        const int cardWidth = content.getCard(0).getWidth();
        EXPECT_LE(cardWidth, 910);
        for (int k = 0; k < KestalTabContent::numProducts; ++k)
        {
            auto& card = content.getCard(k);
            EXPECT_EQ(card.getHeight(), content.getCard(0).getHeight()) << "all as tall as the tallest";
            EXPECT_EQ(card.getX(), (content.getWidth() - cardWidth) / 2);
            EXPECT_EQ(card.getY(), 20 + k * (card.getHeight() + 20));
            EXPECT_LE(card.getLink().getBottom(), card.getHeight() - 20);
        }
    }
}

/** The program's engine on the private PulseAudio server, metering the null sink that plays a
    1 kHz sine, with the tab box over it. */
struct TabRig
{
    TemporaryHome home;
    MessageThreadScope juce;
    Settings settings;
    LogFile log{&settings};
    Processor processor{&log, &settings};
    AudioInputList inputs{&settings};
    juce::Component window;
    std::unique_ptr<TabBox> tabs;

    TabRig()
    {
        processor.setInputList(&inputs);
        processor.setNoticeHandler([](const juce::String& text) { ADD_FAILURE() << text; });
        inputs.selectDevice("NullA");
        tabs = std::make_unique<TabBox>(window, settings, processor, log, inputs);
    }
};

TEST(AppShell, FourPagesOpeningOnMeters)
{
    TemporaryHome home;
    MessageThreadScope juce;
    Settings settings;
    LogFile log{&settings};
    Processor processor{&log, &settings};
    AudioInputList inputs{&settings, {}};
    juce::Component window;
    TabBox tabs(window, settings, processor, log, inputs);
    EXPECT_EQ(tabs.getTabNames(), juce::StringArray({"Meters", "Analysis", "Settings", "Kestal"}));
    EXPECT_EQ(tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ(tabs.getTabbedButtonBar().getNumTabs(), 4);
    // Changing pages while audio is stopped leaves the engine alone.
    for (int page : {1, 2, 3, 0, 2})
    {
        tabs.setCurrentTabIndex(page);
        EXPECT_EQ(processor.getState(), Processor::stopped);
    }
}

TEST(TabBoxLive, PauseLeavesTheDeviceOpenAndResumeMetersAgain)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    TabRig rig;
    ASSERT_TRUE(rig.processor.startProcessing().wasOk());
    auto* input = rig.inputs.getCurrentInput();
    ASSERT_NE(input, nullptr);

    rig.tabs->setCurrentTabIndex(1);
    EXPECT_EQ(rig.processor.getState(), Processor::paused);
    EXPECT_FALSE(rig.processor.isThreadRunning());
    EXPECT_TRUE(input->isPlaying()) << "the device stays open while another page is shown";

    for (int page : {2, 3, 1})
    {
        rig.tabs->setCurrentTabIndex(page);
        EXPECT_EQ(rig.processor.getState(), Processor::paused) << page;
    }

    // Back on the meters: freshly reset filters, so the meter that fell silent reads the sine again.
    rig.processor.getMeter(vuMeter)->reset();
    rig.tabs->setCurrentTabIndex(0);
    EXPECT_EQ(rig.processor.getState(), Processor::running);
    EXPECT_TRUE(rig.processor.isThreadRunning());
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    float vu = kestal::noLevel;
    while (juce::Time::getMillisecondCounter() < end && vu < -25.0f)
    {
        juce::Thread::sleep(20);
        vu = rig.processor.getMeter(vuMeter)->getValue(0);
    }
    EXPECT_GT(vu, -25.0f) << "the sine of peak 0.5 reaches the meters again";
    rig.processor.stopProcessing();
}
} // namespace
