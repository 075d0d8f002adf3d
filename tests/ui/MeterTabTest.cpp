// The meters page: its layout from the page's size, its readouts, and its buttons against the
// real engine metering the test PulseAudio server's sine (1 kHz, peak 0.5: -6.0 LKFS).

#include "engine/AudioInputWASAPIFixture.h"
#include "engine/LogBlocks.h"
#include "engine/MessageLoop.h"
#include "engine/TemporaryHome.h"
#include "platform/PulseTestServer.h"

#include "engine/input/AudioInputList.h"
#include "engine/livelog/LogFile.h"
#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "ui/app/TabBox.h"
#include "ui/meters/MeterTab.h"
#include "ui/meters/MeterTabLayout.h"
#include "ui/scale/MeterLayout.h"
#include "ui/settingstab/PropertiesTab.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace
{
using Rect = juce::Rectangle<int>;

/** The display's own layout: the bounding box of each meter's bars, relative to the area. */
std::array<Rect, numMeters> barsOf(Rect area)
{
    std::array<Rect, numMeters> bars{};
    if (area.getWidth() < 1 || area.getHeight() < 1)
        return bars; // the display ignores such a box and keeps no bars
    MeterRectSet set = layoutStackedRows(area.getWidth(), area.getHeight(), 2);
    makeChannelsRelativeToArea(set);
    for (int i = 0; i < numMeters; ++i)
        bars[(size_t) i] = set.channels[(size_t) i].getBounds();
    return bars;
}

TEST(MeterTab, LayoutFromThePageSize)
{
    const struct
    {
        int width, height;
        bool visible;
        Rect meterArea, power, longTerm, reset0, lraReadout, logToggle, lraReset;
    } cases[] = {
        // The page of a 720 × 700 window: margins 30 and 13, the power button under the meters.
        {720, 626, true, {30, 13, 630, 565}, {344, 578, 32, 32}, {660, 180, 50, 20}, {8, 25, 30, 30},
         {108, 582, 90, 25}, {526, 579, 100, 30}, {83, 582, 25, 25}},
        // Wide and short: the side margin grows with the width.
        {2000, 300, true, {40, 6, 1880, 249}, {984, 255, 32, 32}, {1920, 74, 50, 20}, {18, 3, 30, 30},
         {300, 259, 90, 25}, {1550, 256, 100, 30}, {275, 259, 25, 25}},
        // Too small for the formulas: negative sizes, which the display ignores, and positions
        // that follow the formulas off the page.
        {40, 20, true, {30, 0, -50, -22}, {4, -22, 32, 32}, {-20, -10, 50, 20}, {8, -15, 30, 30},
         {6, -18, 90, 25}, {-18, -21, 100, 30}, {-19, -18, 25, 25}},
        // Hidden: only the row of the power button moves, by the button's old place.
        {720, 626, false, {}, {344, 578, 32, 32}, {}, {}, {108, 582, 90, 25}, {526, 579, 100, 30}, {83, 582, 25, 25}},
        // No height: nothing divides by it.
        {720, 0, false, {}, {0, 0, 32, 32}, {}, {}, {108, -12, 90, 25}, {526, -15, 100, 30}, {83, -12, 25, 25}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.visible ? " shown" : " hidden"));
        MeterTabInputs in;
        in.width = c.width;
        in.height = c.height;
        in.visible = c.visible;
        in.powerButton = c.visible ? Rect(0, 0, 32, 32) : (c.height > 0 ? Rect(344, 578, 32, 32) : Rect(0, 0, 32, 32));
        in.longTermReadout = {-20, -10, 0, 0};
        in.lraLabelWidth = 26;
        in.logToggleSize = {100, 30};
        in.placeMeters = barsOf;
        const MeterTabLayout out = layoutMeterTab(in);

        EXPECT_EQ(out.metersPlaced, c.visible);
        if (c.visible)
        {
            EXPECT_EQ(out.meterArea, c.meterArea);
            EXPECT_EQ(out.longTermReadout, c.longTerm);
            EXPECT_EQ(out.resetButtons[0], c.reset0);
        }
        EXPECT_EQ(out.powerButton, c.power);
        EXPECT_EQ(out.lraReadout, c.lraReadout);
        EXPECT_EQ(out.lraLabel, Rect(c.lraReadout.getRight() + 10, c.lraReadout.getY(), 26, 25));
        EXPECT_EQ(out.logToggle, c.logToggle);
        EXPECT_EQ(out.lraReset, c.lraReset);
    }
}

TEST(MeterTab, ReadoutTexts)
{
    const struct
    {
        float value;
        const char* longTerm;
        const char* lra;
    } cases[] = {
        {-6.04f, "-6.0", ""},   {-70.0f, "-70.0", ""}, {-70.05f, "", ""}, {-200.0f, "", ""},
        {-FLT_MAX, "", ""},     {0.0f, "0.0", "0.0"},  {0.25f, "0.3", "0.3"}, {-23.25f, "-23.3", ""},
        {12.34f, "12.3", "12.3"}, {std::nanf(""), "", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(MeterTab::longTermText(c.value), c.longTerm) << c.value;
        EXPECT_EQ(MeterTab::lraText(c.value), c.lra) << c.value;
    }
}

/** The program's engine on the private PulseAudio server, and the meters page in a tab box. */
struct PageRig
{
    TemporaryHome home;
    MessageThreadScope juce;
    Settings settings;
    LogFile log{&settings};
    Processor processor{&log, &settings};
    AudioInputList inputs{&settings};
    juce::StringArray notices;
    NoticeLog inputNotices; // what the inputs say from their devices' threads
    juce::Component window;
    std::unique_ptr<TabBox> tabs;

    explicit PageRig(const juce::String& device = "NullA", int autostart = 0, bool logging = false)
    {
        inputs.setNoticeHandler(inputNotices.handler());
        processor.setInputList(&inputs);
        processor.setNoticeHandler([this](const juce::String& text) { notices.add(text); });
        log.setNoticeHandler([this](const juce::String& text) { notices.add(text); });
        settings.autostart = autostart;
        settings.loggingEnabled = logging;
        settings.loggingInterval = 1.0; // a row a second
        settings.waveInDevice = device;
        inputs.selectDevice(device);
        tabs = std::make_unique<TabBox>(window, settings, processor, log, inputs);
        tabs->setSize(720, 656);
    }

    ~PageRig()
    {
        tabs.reset();
        processor.stopProcessing();
    }

    MeterTab& page() { return *dynamic_cast<MeterTab*>(tabs->getTabContentComponent(0)); }

    /** Runs the message loop (the readout timer) until the condition holds. */
    bool runUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return runMessageLoopUntil(condition, timeoutMs, 20);
    }

    /** A click, delivered as JUCE delivers one (by a message), with what it set off. */
    void click(juce::Button& button)
    {
        button.triggerClick();
        ASSERT_TRUE(deliverPostedMessages());
    }
};

TEST(MeterTabLive, PowerButtonMetersTheSineAndStopsAgain)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    PageRig rig;
    MeterTab& page = rig.page();
    EXPECT_EQ(page.getLongTermReadout().getText(), "");

    rig.click(page.getPowerButton());
    EXPECT_TRUE(page.getPowerButton().getToggleState());
    EXPECT_TRUE(page.isTimerRunning(MeterTab::readoutTimer));
    // The integrated loudness of a 1 kHz sine of peak 0.5 is -6.0 LKFS.
    EXPECT_TRUE(rig.runUntil([&] { return page.getLongTermReadout().getText() == "-6.0"; }))
        << page.getLongTermReadout().getText();
    EXPECT_TRUE(rig.runUntil([&] { return page.getLraReadout().getText() == "0.0"; }));

    rig.click(page.getPowerButton());
    EXPECT_FALSE(page.getPowerButton().getToggleState());
    EXPECT_FALSE(page.isTimerRunning(MeterTab::readoutTimer));
    EXPECT_EQ(rig.processor.getState(), Processor::stopped);
    EXPECT_EQ(page.getLongTermReadout().getText(), "") << "a stop empties the long-term readout";
    EXPECT_TRUE(rig.notices.isEmpty()) << rig.notices.joinIntoString("\n");
}

TEST(MeterTabLive, FailedStartsShowTheTruth)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    // A device that is not there, and one at a rate the meter refuses (32 kHz).
    for (const char* device : {"No Such Device", "Null32"})
    {
        SCOPED_TRACE(device);
        {
            PageRig rig(device, 0, true);
            MeterTab& page = rig.page();
            rig.click(page.getPowerButton());
            EXPECT_FALSE(page.getPowerButton().getToggleState());
            EXPECT_FALSE(page.isTimerRunning(MeterTab::readoutTimer));
            EXPECT_FALSE(rig.log.isActive()) << "a start that failed leaves no log open";
            EXPECT_EQ(rig.notices.size(), 1);
            EXPECT_FALSE(LogFile::getLogFolder().exists()) << "nor a log file holding only its header";
        }
        {
            // The same by "Autostart", which starts audio when the page is shown.
            PageRig rig(device, 1, true);
            MeterTab& page = rig.page();
            EXPECT_FALSE(page.getPowerButton().getToggleState());
            EXPECT_FALSE(page.isTimerRunning(MeterTab::readoutTimer));
            EXPECT_FALSE(rig.log.isActive());
            EXPECT_EQ(rig.processor.getState(), Processor::stopped);
            EXPECT_FALSE(LogFile::getLogFolder().exists());
        }
    }
}

TEST(MeterTabLive, FailedResumeAfterAChangeWhilePaused)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    PageRig rig("NullA", 0, true);
    MeterTab& page = rig.page();
    rig.click(page.getPowerButton());
    ASSERT_EQ(rig.processor.getState(), Processor::running);
    ASSERT_TRUE(rig.log.isActive());

    // Another page pauses; a setting changed there asks for a restart, and the device chosen
    // meanwhile cannot be opened.
    rig.tabs->setCurrentTabIndex(TabBox::settingsPage);
    EXPECT_EQ(rig.processor.getState(), Processor::paused);
    EXPECT_TRUE(rig.log.isActive()) << "leaving the page keeps the log";
    rig.inputs.selectDevice("Null32");
    rig.processor.stopForReconfigure();
    ASSERT_EQ(rig.processor.getState(), Processor::restartPending);

    rig.tabs->setCurrentTabIndex(TabBox::metersPage);
    EXPECT_EQ(rig.processor.getState(), Processor::stopped);
    EXPECT_FALSE(page.getPowerButton().getToggleState());
    EXPECT_FALSE(page.isTimerRunning(MeterTab::readoutTimer));
    EXPECT_FALSE(rig.log.isActive());
}

/** A sink of the test's own with a sine playing into it, and the page set to meter its
    loopback: a device that can be taken away and brought back. */
struct GoneSink
{
    const std::string description = "KestalPageGone" + std::to_string(::getpid());
    pulsetest::ScopedNullSink sink{"kestalPageGone", 48000, 2, description};
    pulsetest::ScopedSine sine{sink.name};

    /** Unplugged, as it were (the sine first: the server would move it to another sink). */
    void remove()
    {
        sine.unload();
        sink.unload();
    }
};

/** Audio stopped as by the power button: the button off, the meters reset, no readout, no
    timer, no log, the engine stopped with its thread. */
void expectAudioStopped(PageRig& rig)
{
    MeterTab& page = rig.page();
    EXPECT_FALSE(page.getPowerButton().getToggleState());
    EXPECT_FALSE(page.isTimerRunning(MeterTab::readoutTimer));
    EXPECT_FALSE(rig.log.isActive()) << "the log file is closed";
    EXPECT_EQ(rig.processor.getState(), Processor::stopped);
    EXPECT_FALSE(rig.processor.isThreadRunning());
    EXPECT_EQ(page.getLongTermReadout().getText(), "");
    for (int m = 0; m < numMeters; ++m)
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ(rig.processor.getMeter(m)->getValue(c), kestal::noLevel) << "meter " << m << " channel " << c;
            EXPECT_EQ(rig.processor.getMeter(m)->getPeak(c), kestal::noLevel) << "meter " << m << " channel " << c;
        }
}

/** The device back: one press of the power button meters it, with its log. */
void expectOnePressMetersItWhenBack(PageRig& rig, GoneSink& gone)
{
    ASSERT_TRUE(gone.sink.load());
    MeterTab& page = rig.page();
    rig.click(page.getPowerButton());
    EXPECT_TRUE(page.getPowerButton().getToggleState());
    EXPECT_EQ(rig.processor.getState(), Processor::running);
    EXPECT_TRUE(rig.inputs.getCurrentInput()->isPlaying());
    EXPECT_TRUE(rig.log.isActive());
}

TEST(MeterTabLive, ADeviceThatGoesAwayStopsAudioAndOnePressMetersItAgain)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    GoneSink gone;
    ASSERT_TRUE(gone.sink.loaded());
    PageRig rig(gone.description, 0, true);
    MeterTab& page = rig.page();
    rig.click(page.getPowerButton());
    ASSERT_EQ(rig.processor.getState(), Processor::running);
    ASSERT_TRUE(rig.runUntil([&] { return page.getLongTermReadout().getText() == "-6.0"; }));
    ASSERT_TRUE(rig.log.isActive());

    gone.remove();
    ASSERT_TRUE(rig.runUntil([&] { return !page.getPowerButton().getToggleState(); }));
    expectAudioStopped(rig);
    EXPECT_EQ(rig.inputNotices.all(),
              std::vector<juce::String>{"Audio device \"" + gone.description
                                        + "\" has stopped. It was removed, or the sound server has stopped."});
    EXPECT_TRUE(rig.notices.isEmpty()) << rig.notices.joinIntoString("\n");

    expectOnePressMetersItWhenBack(rig, gone);
}

TEST(MeterTabLive, ADeviceGoneWhileAnotherPageShowsIsNeitherResumedNorLeftShowing)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    // Back on the meters at once, before a tick of the readout timer could notice: with
    // "Autostart" the page's start fails, without it the tab box's resume finds the device gone.
    for (const int autostart : {0, 1})
    {
        SCOPED_TRACE(autostart == 1 ? "Autostart" : "no Autostart");
        GoneSink gone;
        ASSERT_TRUE(gone.sink.loaded());
        PageRig rig(gone.description, autostart, true);
        MeterTab& page = rig.page();
        if (autostart == 0)
            rig.click(page.getPowerButton());
        ASSERT_EQ(rig.processor.getState(), Processor::running);
        ASSERT_TRUE(rig.runUntil([&] { return page.getLongTermReadout().getText() == "-6.0"; }));

        rig.tabs->setCurrentTabIndex(TabBox::settingsPage);
        ASSERT_EQ(rig.processor.getState(), Processor::paused);
        gone.remove();
        ASSERT_TRUE(rig.inputNotices.waitForAny(60000));
        rig.tabs->setCurrentTabIndex(TabBox::metersPage);
        expectAudioStopped(rig);
        if (autostart == 1)
            EXPECT_EQ(rig.notices, juce::StringArray("Audio device \"" + gone.description + "\" not found."));
        else
            EXPECT_TRUE(rig.notices.isEmpty()) << rig.notices.joinIntoString("\n");
        expectOnePressMetersItWhenBack(rig, gone);
    }
}

TEST(MeterTabLive, LogToggleOpensAndClosesTheLiveLog)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    PageRig rig;
    MeterTab& page = rig.page();

    // While audio is stopped the toggle only decides what the next start does.
    rig.click(page.getLogToggle());
    EXPECT_TRUE(rig.settings.loggingEnabled.load());
    EXPECT_FALSE(rig.log.isActive());

    rig.click(page.getPowerButton());
    ASSERT_TRUE(rig.log.isActive());
    const juce::File file = rig.log.getLogFilePath();
    EXPECT_TRUE(file.existsAsFile());

    rig.click(page.getLogToggle());
    EXPECT_FALSE(rig.log.isActive());
    EXPECT_FALSE(rig.settings.loggingEnabled.load());
    rig.click(page.getLogToggle());
    EXPECT_TRUE(rig.log.isActive()) << "switched on again while metering: logging again at once";
    EXPECT_TRUE(rig.log.getLogFilePath().existsAsFile());
}

// With "Autostart", showing the meters starts audio afresh while the log file stays open: a
// device chosen meanwhile (a microphone after a loopback) is metered into a new file whose header
// names it.
TEST(MeterTabLive, AnotherDeviceChosenWhilePausedIsLoggedUnderItsOwnHeader)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    PageRig rig("NullA", 1, true);
    ASSERT_EQ(rig.processor.getState(), Processor::running);
    ASSERT_TRUE(rig.log.isActive());
    const juce::File first = rig.log.getLogFilePath();
    ASSERT_TRUE(rig.runUntil([&] { return countRows(first) >= 1; }));

    rig.tabs->setCurrentTabIndex(TabBox::settingsPage);
    auto* settingsPage = dynamic_cast<PropertiesTab*>(rig.tabs->getTabContentComponent(TabBox::settingsPage));
    settingsPage->deviceValue = "Sine source at 440 Hz";
    ASSERT_TRUE(rig.runUntil([&] { return rig.processor.getState() == Processor::restartPending; }));
    rig.tabs->setCurrentTabIndex(TabBox::metersPage);
    ASSERT_EQ(rig.processor.getState(), Processor::running) << rig.notices.joinIntoString("\n");

    const juce::File second = rig.log.getLogFilePath();
    ASSERT_NE(second, first);
    ASSERT_TRUE(rig.runUntil([&] { return countRows(second) >= 2; }));
    EXPECT_TRUE(readLogBlocks(first)[0].header.contains("Audio input,NullA"));
    EXPECT_TRUE(readLogBlocks(second)[0].header.contains("Audio input,Sine source at 440 Hz"));
    rig.page().stopAudio();
    for (const auto& file : {first, second})
    {
        EXPECT_EQ(readLogBlocks(file).size(), 1u) << file.getFileName();
        EXPECT_EQ(rowsNotMatchingTheirHeader(file), "");
    }
    EXPECT_EQ(LogFile::getLogFolder().getNumberOfChildFiles(juce::File::findFiles), 2);
}

TEST(MeterTabLive, ModesAndResets)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    PageRig rig;
    rig.settings.bs1770Mode = 0;
    rig.tabs->setCurrentTabIndex(TabBox::sponsorPage);
    rig.tabs->setCurrentTabIndex(TabBox::metersPage);
    MeterTab& page = rig.page();
    EXPECT_FALSE(page.getLraReadout().isVisible());
    EXPECT_FALSE(page.getLraLabel().isVisible());
    EXPECT_FALSE(page.getLraResetButton().isVisible());
    EXPECT_EQ(page.getLongTermReadout().findColour(juce::Label::textColourId), juce::Colour(0xffdaa520));

    rig.settings.bs1770Mode = 1;
    rig.tabs->setCurrentTabIndex(TabBox::sponsorPage);
    rig.tabs->setCurrentTabIndex(TabBox::metersPage);
    EXPECT_TRUE(page.getLraReadout().isVisible());
    EXPECT_EQ(page.getLongTermReadout().findColour(juce::Label::textColourId), juce::Colour(0xff00ffff));

    rig.click(page.getPowerButton());
    ASSERT_TRUE(rig.runUntil([&] { return page.getLraReadout().getText() == "0.0"; }));
    // A reset of the loudness meter shows "0" at once; the next tick writes the filter's value.
    rig.click(page.getResetButton(bs1770Meter));
    EXPECT_TRUE(page.getLraReadout().getText() == "0" || page.getLraReadout().getText() == "0.0");
    rig.click(page.getLraResetButton());
    EXPECT_EQ(page.getLraReadout().getText(), "0");
}
} // namespace
