// The meters page in the program's real window on the test script's X server, driven with the
// mouse as a user would: metering the private PulseAudio server's sine, the live log (also
// across changes made on the settings page), and the display's own window following the page.

#include "engine/LogBlocks.h"
#include "engine/MessageLoop.h"
#include "engine/TemporaryHome.h"
#include "platform/PulseTestServer.h"

#include "engine/input/AudioInputList.h"
#include "engine/livelog/LogFile.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "platform/display/XErrorCount.h"
#include "ui/app/AppWindow.h"
#include "ui/lookandfeel/MeterLookAndFeel.h"
#include "ui/meters/MeterTab.h"
#include "ui/settingstab/SliderWithUnitsPropertyComponent.h"

#include <gtest/gtest.h>

#include "SettingsTabKit.h"
#include "XClient.h"

namespace
{
struct WindowRig
{
    TemporaryHome home;
    MessageThreadScope juce;
    MeterLookAndFeel lookAndFeel;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<LogFile> log;
    std::unique_ptr<Processor> processor;
    std::unique_ptr<AudioInputList> inputs;
    std::unique_ptr<AppWindow> window;
    XClient x{std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ""};

    explicit WindowRig(const std::function<void(Settings&)>& prepare = {})
    {
        if (x.isOpen())
            x.internWindowManagerAtoms(); // before JUCE opens the display: handleEventsSentSoFar needs them
        dropXErrorsOfOtherConnections(); // as the program's JUCE does: no window manager here
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        settings = std::make_unique<Settings>();
        settings->waveInDevice = "NullA";
        settings->loggingInterval = 1.0;
        if (prepare)
            prepare(*settings);
        log = std::make_unique<LogFile>(settings.get());
        processor = std::make_unique<Processor>(log.get(), settings.get());
        inputs = std::make_unique<AudioInputList>(settings.get());
        processor->setInputList(inputs.get());
        processor->setNoticeHandler([](const juce::String& text) { ADD_FAILURE() << text; });
        window = std::make_unique<AppWindow>(*processor, *log, *settings, *inputs);
        window->setVisible(true);
    }

    ~WindowRig()
    {
        processor->stopProcessing();
        window.reset();
        log.reset();
        processor.reset();
        inputs.reset();
        settings.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    MeterTab& page() { return *dynamic_cast<MeterTab*>(window->getTabBox().getTabContentComponent(0)); }

    bool runUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return runMessageLoopUntil(condition, timeoutMs, 20);
    }

    /** A real click at the centre of a component, through the X server, once the window has
        handled it. */
    void click(juce::Component& component)
    {
        const auto centre = component.getScreenBounds().getCentre();
        ASSERT_TRUE(x.click(centre.x, centre.y));
        ASSERT_TRUE(handleEventsSentSoFar(*window));
    }

    bool displayMapped()
    {
        const unsigned long id = page().getDisplay().getWindowId();
        XWindowAttributes attributes;
        return id != 0 && XGetWindowAttributes(x.get(), (Window) id, &attributes) && attributes.map_state == IsViewable;
    }
};

TEST(MeterTabWindowLive, MeteringByMouseWithLogAndPageChanges)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    WindowRig rig;
    ASSERT_TRUE(rig.x.isOpen()) << "needs the test script's X server";
    MeterTab& page = rig.page();
    ASSERT_TRUE(rig.runUntil([&] { return rig.displayMapped(); })) << "the display's window shows with the page";

    rig.click(page.getPowerButton());
    ASSERT_EQ(rig.processor->getState(), Processor::running);
    EXPECT_TRUE(rig.runUntil([&] { return page.getLongTermReadout().getText() == "-6.0"; }))
        << page.getLongTermReadout().getText();

    // The log: a header, then a row a second.
    rig.click(page.getLogToggle());
    ASSERT_TRUE(rig.log->isActive());
    const juce::File csv = rig.log->getLogFilePath();
    const auto lines = [&] {
        juce::StringArray l;
        l.addLines(csv.loadFileAsString());
        l.removeEmptyStrings();
        return l;
    };
    const int headerLines = lines().size();
    EXPECT_GT(headerLines, 1);
    EXPECT_TRUE(rig.runUntil([&] { return lines().size() >= headerLines + 2; })) << csv.loadFileAsString();
    rig.click(page.getLogToggle());
    EXPECT_FALSE(rig.log->isActive());

    const juce::File shots(KESTAL_SCREENSHOT_DIR);
    XClient::savePng(rig.x.grabScreen().getClippedImage(rig.window->getScreenBounds()),
                     shots.getChildFile("meters-page-metering.png"));

    // Another page: the display's window goes, the engine pauses with the device open.
    auto& tabs = rig.window->getTabBox();
    rig.click(*tabs.getTabbedButtonBar().getTabButton(1));
    EXPECT_EQ(tabs.getCurrentTabIndex(), 1);
    EXPECT_EQ(rig.processor->getState(), Processor::paused);
    EXPECT_TRUE(rig.runUntil([&] { return !rig.displayMapped(); }));

    rig.click(*tabs.getTabbedButtonBar().getTabButton(0));
    EXPECT_EQ(rig.processor->getState(), Processor::running);
    EXPECT_TRUE(rig.runUntil([&] { return rig.displayMapped(); }));
    EXPECT_TRUE(page.getPowerButton().getToggleState());
}

// By hand on the settings page while the meters are paused: a new channel format, then a gain
// dragged through many values. Each time the meters are shown again their rows go to a new file,
// whose header names the settings they are measured with: one file per change, however many
// values a drag passes through.
TEST(MeterTabWindowLive, EveryLogFileHoldsTheRowsOfItsOwnHeader)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    WindowRig rig([](Settings& settings) { settings.loggingEnabled = true; });
    ASSERT_TRUE(rig.x.isOpen()) << "needs the test script's X server";
    MeterTab& page = rig.page();
    auto& tabs = rig.window->getTabBox();
    auto& panel = dynamic_cast<PropertiesTab*>(tabs.getTabContentComponent(TabBox::settingsPage))->getPanel();
    const auto show = [&](int tab) {
        rig.click(*tabs.getTabbedButtonBar().getTabButton(tab));
        return tabs.getCurrentTabIndex() == tab;
    };
    const auto openSection = [&](const char* name) {
        panel.setSectionOpen(panel.getSectionNames().indexOf(name), true);
    };
    const auto metering = [&] { return rig.processor->getState() == Processor::running; };
    ASSERT_TRUE(rig.runUntil([&] { return rig.displayMapped(); }));

    rig.click(page.getPowerButton());
    ASSERT_TRUE(metering());
    const juce::File stereo = rig.log->getLogFilePath();
    ASSERT_TRUE(rig.runUntil([&] { return countRows(stereo) >= 1; }));

    ASSERT_TRUE(show(TabBox::settingsPage));
    openSection("Audio");
    auto* channels = findDescendant<juce::ComboBox>(*row(panel, "Audio", "Channels"));
    ASSERT_TRUE(rig.runUntil([&] { return channels->isShowing(); }));
    ASSERT_TRUE(chooseFromMenu(*channels, "5.1 Surround (6 Channels)",
                               [&] { return rig.processor->getState() == Processor::restartPending; }));
    ASSERT_TRUE(show(TabBox::metersPage));
    ASSERT_TRUE(metering());
    const juce::File surround = rig.log->getLogFilePath();
    ASSERT_NE(surround, stereo);
    ASSERT_TRUE(rig.runUntil([&] { return countRows(surround) >= 1; }));

    ASSERT_TRUE(show(TabBox::settingsPage));
    openSection("CBS Loudness");
    auto& gain = dynamic_cast<SliderWithUnitsPropertyComponent*>(row(panel, "CBS Loudness", "Gain"))->getSlider();
    ASSERT_TRUE(rig.runUntil([&] { return gain.isShowing(); }));
    ValueSpy steps(rig.settings->cbsMeterGain);
    const auto thumb = gain.getScreenPosition() + juce::Point<int>((int) gain.getPositionOfValue(0.0), gain.getHeight() / 2);
    ASSERT_EQ(runWhilePumping({"xdotool", "mousemove", "--sync", "1279", "1023", "mousemove", "--sync",
                               juce::String(thumb.x), juce::String(thumb.y), "mousedown", "1"}),
              0);
    // A value tells its listeners asynchronously, so changes made before they are told are told
    // once: each step of the drag waits until its own change has been told.
    for (int dx = 8; dx <= 64; dx += 8)
    {
        ASSERT_EQ(runWhilePumping({"xdotool", "mousemove", "--sync", juce::String(thumb.x + dx), juce::String(thumb.y)}), 0);
        steps.waitForNext();
    }
    ASSERT_EQ(runWhilePumping({"xdotool", "mouseup", "1"}), 0);
    ASSERT_TRUE(handleEventsSentSoFar(*rig.window));
    ASSERT_TRUE(deliverPostedMessages());
    EXPECT_GE(steps.count, 3) << "the drag passes through several values";
    ASSERT_GT(rig.settings->getCbsMeterGain(), 0.0);
    ASSERT_TRUE(show(TabBox::metersPage));
    ASSERT_TRUE(metering());
    const juce::File gained = rig.log->getLogFilePath();
    ASSERT_NE(gained, surround);
    ASSERT_TRUE(rig.runUntil([&] { return countRows(gained) >= 1; }));
    rig.click(page.getPowerButton());
    ASSERT_FALSE(rig.log->isActive());

    EXPECT_EQ(LogFile::getLogFolder().getNumberOfChildFiles(juce::File::findFiles), 3);
    for (const auto& file : {stereo, surround, gained})
    {
        EXPECT_EQ(readLogBlocks(file).size(), 1u) << file.getFileName();
        EXPECT_EQ(rowsNotMatchingTheirHeader(file), "");
    }
    EXPECT_TRUE(readLogBlocks(surround)[0].header.contains("Channel format,5.1"));
    EXPECT_EQ(fieldsOf(readLogBlocks(surround)[0].rows[0]), 28);
    EXPECT_FALSE(readLogBlocks(gained)[0].header.contains("CBS loudness gain,0 dB"));
    EXPECT_TRUE(readLogBlocks(gained)[0].header.contains("Channel format,5.1"));
}

TEST(MeterTabWindowLive, AutostartMetersAtLaunch)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    WindowRig rig([](Settings& settings) { settings.autostart = 1; });
    EXPECT_EQ(rig.processor->getState(), Processor::running);
    EXPECT_TRUE(rig.page().getPowerButton().getToggleState());
    EXPECT_TRUE(rig.page().isTimerRunning(MeterTab::readoutTimer));
}
} // namespace
