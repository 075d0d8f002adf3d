// The settings page without a display: what each watched setting does to the live engine, the
// device menu, the mirrored numbers, the remembered layout, the sliders, the folder row and the
// About group.

#include "SettingsTabKit.h"

#include "common/TestShare.h"

#include "engine/ProcessorSignals.h"
#include "filters/CbsPeakHistory.h"
#include "platform/version/Version.h"
#include "ui/settingstab/FolderPropertyComponent.h"
#include "ui/settingstab/SliderWithUnitsPropertyComponent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace
{
/** Feeds the live CBS peak history, on the test's thread, one block whose envelope has peaks
    of the given height, and returns the average. Only while no Processor thread runs. */
float feedCbsPeaks(float height)
{
    float envelope[480];
    for (int i = 0; i < 480; ++i)
        envelope[i] = (i % 2 == 1) ? height : 0.0f;
    return updateCbsPeakAverage(envelope, 480, -1.0f);
}

void bringTo(SettingsTabFixture& f, int state)
{
    if (state == Processor::stopped)
        return;
    ASSERT_TRUE(f.processor->startProcessing().wasOk());
    if (state == Processor::paused)
        f.processor->pause();
    ASSERT_EQ(f.processor->getState(), state);
}

/** One change the user makes on the page, and what must follow in the engine. */
struct Reaction
{
    const char* change;
    int before; // the Processor's state when the change is made
    std::function<void(SettingsTabFixture&)> prepare;
    std::function<juce::Value&(SettingsTabFixture&)> value;
    juce::var to;
    int after; // its state once the page has reacted
    std::function<void(SettingsTabFixture&)> check;
};

/** Between two changes: the engine stopped on "Test A" in stereo, absolute scale, no resets
    asked for. */
void backToStart(SettingsTabFixture& f)
{
    f.processor->stopProcessing();
    if ((int) f.settings->channelCount.getValue() != 2)
    {
        ASSERT_TRUE(setAndDeliver(f.settings->channelCount, 2));
    }
    if (f.tab->deviceValue.toString() != "Test A")
    {
        ASSERT_TRUE(setAndDeliver(f.tab->deviceValue, "Test A"));
    }
    if ((int) f.tab->scaleModeValue.getValue() != 0)
    {
        ASSERT_TRUE(setAndDeliver(f.tab->scaleModeValue, 0));
    }
    for (int m = 0; m < numMeters; ++m)
        f.processor->testAndClearReset(m);
    ASSERT_EQ(f.inputs->getDeviceName(), "Test A");
}

juce::Value& device(SettingsTabFixture& f) { return f.tab->deviceValue; }
juce::Value& channelCount(SettingsTabFixture& f) { return f.settings->channelCount; }

// After a reconfiguring change: the device the list holds, the name stored, and, once the meters
// are shown again (resume), the state and the device opened.
std::function<void(SettingsTabFixture&)> selected(const char* name, const char* stored, int dests, int afterResume)
{
    return [=](SettingsTabFixture& f) {
        EXPECT_EQ(f.inputs->getDeviceName(), name);
        EXPECT_EQ(f.settings->waveInDevice.toString(), stored);
        EXPECT_EQ(f.input->getChannelMap()->getNumDests(), dests);
        EXPECT_EQ(f.settings->getChannelMap(name).getNumDests(), dests);
        f.processor->resume();
        EXPECT_EQ(f.processor->getState(), afterResume);
        if (afterResume == Processor::running)
        {
            EXPECT_EQ(f.input->opened[f.input->opened.size() - 1], name);
        }
    };
}
} // namespace

TEST(PropertiesTab, EachWatchedSettingReachesTheEngine)
{
    using P = Processor;
    const Reaction reactions[] = {
        {"device while metering", P::running, {}, device, "Test B", P::stopped,
         selected("Test B", "Test B", 2, P::stopped)},
        {"device while paused", P::paused, {}, device, "Test B", P::restartPending,
         selected("Test B", "Test B", 2, P::running)},
        {"device while stopped", P::stopped, {}, device, "Test B", P::stopped,
         selected("Test B", "Test B", 2, P::stopped)},
        {"channel format while paused", P::paused, {}, channelCount, 6, P::restartPending,
         [](SettingsTabFixture& f) {
             selected("Test A", "Test A", 6, P::running)(f);
             EXPECT_EQ(sourcesOf(f.settings->getChannelMap("Test A")), (std::vector<int>{0, 1, -1, -1, -1, -1}));
         }},
        {"no device name", P::running, {}, device, "", P::stopped,
         [](SettingsTabFixture& f) {
             // The empty name comes back as "invalid", which no input lists.
             ASSERT_TRUE(pumpUntil([&] { return f.settings->waveInDevice.toString() == "invalid"; }));
             EXPECT_EQ(f.tab->deviceValue.toString(), "invalid");
             EXPECT_EQ(f.inputs->getDeviceName(), "Test A");
         }},
        {"meter scale relative", P::running, {},
         [](SettingsTabFixture& f) -> juce::Value& { return f.tab->scaleModeValue; }, 1, P::running,
         [](SettingsTabFixture& f) {
             EXPECT_EQ(f.settings->scaleMode.load(), 1);
             EXPECT_EQ(f.settings->referenceOffset.load(), -20.0f);
             EXPECT_TRUE(f.row("Display", "Reference Level")->isEnabled());
         }},
        {"reference level", P::running,
         [](SettingsTabFixture& f) { ASSERT_TRUE(setAndDeliver(f.tab->scaleModeValue, 1)); },
         [](SettingsTabFixture& f) -> juce::Value& { return f.tab->referenceLevelValue; }, -23.0, P::running,
         [](SettingsTabFixture& f) {
             EXPECT_EQ(f.settings->referenceLevel.load(), -23.0f);
             EXPECT_EQ(f.settings->referenceOffset.load(), -23.0f);
         }},
        {"BS.1770-1", P::stopped,
         [](SettingsTabFixture& f) { f.settings->metersEnabled = 59; },
         [](SettingsTabFixture& f) -> juce::Value& { return f.settings->bs1770Mode; }, 0, P::stopped,
         [](SettingsTabFixture& f) {
             EXPECT_EQ(f.settings->metersEnabled.load(), 59);
             for (int m = 0; m < numMeters; ++m)
                 EXPECT_EQ(f.processor->testAndClearReset(m), m == bs1770Meter) << m;
         }},
        {"BS.1770-2+", P::stopped,
         [](SettingsTabFixture& f) {
             if ((int) f.settings->bs1770Mode.getValue() != 0)
             {
                 ASSERT_TRUE(setAndDeliver(f.settings->bs1770Mode, 0));
             }
             f.processor->testAndClearReset(bs1770Meter);
             f.settings->metersEnabled = 59;
         },
         [](SettingsTabFixture& f) -> juce::Value& { return f.settings->bs1770Mode; }, 1, P::stopped,
         [](SettingsTabFixture& f) {
             EXPECT_EQ(f.settings->metersEnabled.load(), 63);
             for (int m = 0; m < numMeters; ++m)
                 EXPECT_EQ(f.processor->testAndClearReset(m), m == bs1770Meter) << m;
         }},
        {"CBS peak averaging time", P::stopped,
         [](SettingsTabFixture&) {
             resetCbsPeakAverage(4.0f, 10.0f);
             for (int b = 0; b < 5; ++b)
                 feedCbsPeaks(1.0f);
         },
         [](SettingsTabFixture& f) -> juce::Value& { return f.settings->cbsPeakAveragingSeconds; }, 2.5, P::stopped,
         [](SettingsTabFixture&) {
             // The loud peaks before the change are gone from the average.
             EXPECT_NEAR(feedCbsPeaks(0.2f), 0.2f, 1e-6f);
         }},
    };

    SettingsTabFixture f;
    for (const auto& r : reactions)
    {
        SCOPED_TRACE(r.change);
        backToStart(f);
        bringTo(f, r.before);
        if (r.prepare)
            r.prepare(f);
        ASSERT_TRUE(setAndDeliver(r.value(f), r.to));
        // An empty name takes a second round before it reaches the engine.
        pumpUntil([&] { return f.processor->getState() == r.after; }, 1000);
        EXPECT_EQ(f.processor->getState(), r.after);
        r.check(f);
    }
    f.processor->stopProcessing();
}

TEST(PropertiesTab, PpmAttackTimeReachesTheRunningEngine)
{
    // The same tone burst after silence, measured once at the stored 10 ms and once after the
    // page switched a running engine to 5 ms: the faster attack reads the burst higher.
    SettingsTabFixture f;
    auto burst = [&](bool switchToFive) {
        std::vector<float> readings;
        EXPECT_TRUE(f.processor->startProcessing().wasOk());
        f.display.count = 0;
        Tones tones({{1000.0, 0.0}, {1000.0, 0.0}});
        for (int b = 0; b < 10; ++b)
        {
            if (b == 6 && switchToFive)
            {
                EXPECT_TRUE(setAndDeliver(f.settings->ppmAttackTime, 5));
            }
            tones.setAmplitude(b < 6 ? 0.0 : 0.5);
            tones.next(480);
            f.input->deliver(tones.channelPointers(), 2, 480);
            EXPECT_TRUE(f.display.waitFor(b + 1));
            if (b >= 6)
                readings.push_back(f.processor->getMeter(ppmMeter)->getValue(0));
        }
        f.processor->stopProcessing();
        return readings;
    };
    const auto slow = burst(false);
    const auto fast = burst(true);
    float largestGap = 0.0f;
    for (size_t i = 0; i < slow.size(); ++i)
        largestGap = std::max(largestGap, fast[i] - slow[i]);
    EXPECT_GT(largestGap, 1.0f);
}

TEST(PropertiesTab, DeviceMenuShowsHeadingsThatCannotBeChosen)
{
    SettingsTabFixture f;
    auto* combo = findDescendant<juce::ComboBox>(*f.row("Audio", "Audio Device"));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->getNumItems(), 4);
    const bool enabled[] = {false, false, true, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(combo->isItemEnabled(i + 1), enabled[i]) << combo->getItemText(i);
    EXPECT_EQ(combo->getText(), "Test A");

    // The keyboard skips the headings as well.
    combo->setSelectedId(4);
    combo->keyPressed(juce::KeyPress(juce::KeyPress::upKey));
    combo->keyPressed(juce::KeyPress(juce::KeyPress::upKey));
    EXPECT_EQ(combo->getText(), "Test A");
}

TEST(PropertiesTab, FirstRunWithoutADeviceShowsNoneAndDisablesTheControlPanel)
{
    SettingsTabFixture f("");
    EXPECT_EQ(f.tab->deviceValue.toString(), "invalid");
    EXPECT_EQ(findDescendant<juce::ComboBox>(*f.row("Audio", "Audio Device"))->getSelectedId(), 0);
    EXPECT_FALSE(f.row("Audio", "JACK")->isEnabled());
    EXPECT_EQ(f.settings->waveInDevice.toString(), "");

    // An input with a control panel enables the row once its device is chosen.
    f.input->controlPanel = true;
    ASSERT_TRUE(setAndDeliver(f.tab->deviceValue, "Test B"));
    EXPECT_TRUE(f.row("Audio", "JACK")->isEnabled());
    EXPECT_EQ(f.tab->getPanel().getSectionNames().indexOf("Display"), 2);
    EXPECT_EQ(f.row("Display", "Refresh Rate"), nullptr);
}

TEST(PropertiesTab, MirroredNumbersRefuseWhatIsNotFiniteAndShowTheClamp)
{
    TemporaryHome home;
    MessageThreadScope messages;
    Settings settings;
    struct Case
    {
        const char* what;
        bool refreshRate;
        double typed;
        float stored;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"rate in range", true, 60.0, 60.0f},   {"rate too high", true, 250.0, 100.0f},
        {"rate too low", true, 5.0, 20.0f},     {"rate not a number", true, nan, 20.0f},
        {"rate infinite", true, -inf, 20.0f},   {"level in range", false, -23.0, -23.0f},
        {"level too low", false, -40.0, -31.0f}, {"level not a number", false, nan, -31.0f},
        {"level infinite", false, inf, -31.0f},
    };
    juce::Value mirror;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        mirror = c.typed;
        if (c.refreshRate)
            storeMirroredNumber(mirror, [&](float x) { settings.setRefreshRate(x); },
                                [&] { return settings.refreshRate.load(); });
        else
            storeMirroredNumber(mirror, [&](float x) { settings.setReferenceLevel(x); },
                                [&] { return settings.referenceLevel.load(); });
        const float stored = c.refreshRate ? settings.refreshRate.load() : settings.referenceLevel.load();
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ((double) mirror.getValue(), (double) c.stored);
    }
    EXPECT_EQ(settings.refreshIntervalMs.load(), 50.0f);
}

TEST(PropertiesTab, ReferenceLevelRowFollowsTheMeterScale)
{
    SettingsTabFixture f;
    auto* reference = dynamic_cast<SliderWithUnitsPropertyComponent*>(f.row("Display", "Reference Level"));
    ASSERT_NE(reference, nullptr);
    EXPECT_FALSE(reference->isEnabled());
    EXPECT_FALSE(reference->getSlider().isTextBoxEditable());
    EXPECT_EQ(reference->getSlider().getTextFromValue(-20.0), "-20.0 LKFS");

    ASSERT_TRUE(setAndDeliver(f.tab->scaleModeValue, 1));
    EXPECT_TRUE(reference->isEnabled());
    EXPECT_TRUE(reference->getSlider().isTextBoxEditable());
    ASSERT_TRUE(setAndDeliver(f.tab->scaleModeValue, 0));
    EXPECT_FALSE(reference->getSlider().isTextBoxEditable());
    EXPECT_EQ(f.settings->referenceOffset.load(), 0.0f);
}

// The row's label is drawn greyed while the row is disabled. A row kept as an image, as the
// screen keeps what was drawn until part of it is marked for drawing again, must show what a
// fresh drawing shows as soon as the scale changes, not once something else redraws it.
TEST(PropertiesTab, ReferenceLevelLabelIsRedrawnWhenTheScaleChanges)
{
    SettingsTabFixture f;
    auto& panel = f.tab->getPanel();
    panel.setSectionOpen(panel.getSectionNames().indexOf("Display"), true);
    auto* reference = f.row("Display", "Reference Level");
    ASSERT_NE(reference, nullptr);
    ASSERT_TRUE(reference->isVisible() && reference->getParentComponent()->getHeight() >= reference->getBottom());
    const int labelWidth = reference->getLookAndFeel().getPropertyComponentContentPosition(*reference).getX();
    const auto label = f.tab->getLocalArea(reference, juce::Rectangle<int>(0, 0, labelWidth, reference->getHeight()));

    // The row keeps what it drew in an image, and draws again only what was marked.
    reference->setBufferedToImage(true);
    const auto kept = [&] { return f.tab->createComponentSnapshot(label); };
    const auto fresh = [&] {
        reference->repaint();
        return kept();
    };
    const auto same = [](const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return a.getBounds() == b.getBounds();
    };

    const auto greyed = fresh();
    for (const int mode : {1, 0})
    {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(setAndDeliver(f.tab->scaleModeValue, mode));
        EXPECT_EQ(reference->isEnabled(), mode == 1);
        const auto shown = kept();
        const auto drawn = fresh();
        EXPECT_TRUE(same(shown, drawn)) << "the label still shows its earlier shade";
        EXPECT_EQ(same(drawn, greyed), mode == 0);
    }
}

TEST(PropertiesTab, SlidersReturnToTheStoresDefaultsOnDoubleClick)
{
    SettingsTabFixture f;
    // Each slider's double-click value is what a store without a file holds, and lies in range.
    const std::pair<const char*, const char*> sliders[] = {
        {"Display", "Reference Level"},
        {"CBS Loudness", "Gain"},
        {"CBS Loudness", "Peak Averaging Time"},
        {"ITU BS.1770", "Integration Time"},
        {"ITU BS.1770", "LRA Integration Time"},
        {"VU", "Gain"},
        {"Audio Monitor Log File", "Logging Interval"},
        {"Analysis", "Loudness Alarm Level"},
        {"Analysis", "Peak Alarm Level"},
    };
    for (const auto& [section, name] : sliders)
    {
        SCOPED_TRACE(juce::String(section) + " / " + name);
        auto* row = dynamic_cast<SliderWithUnitsPropertyComponent*>(f.row(section, name));
        ASSERT_NE(row, nullptr);
        auto& slider = row->getSlider();
        EXPECT_EQ(slider.getDoubleClickReturnValue(), slider.getValue());
        EXPECT_GE(slider.getValue(), slider.getMinimum());
        EXPECT_LE(slider.getValue(), slider.getMaximum());
    }

    // A double click on Peak Averaging Time sets 4 s at once, and the page resets the CBS
    // peak history for it.
    auto& averaging = dynamic_cast<SliderWithUnitsPropertyComponent*>(f.row("CBS Loudness", "Peak Averaging Time"))->getSlider();
    ASSERT_TRUE(setAndDeliver(f.settings->cbsPeakAveragingSeconds, 7.5));
    EXPECT_EQ(averaging.getValue(), 7.5);
    EXPECT_EQ(averaging.getTextFromValue(7.5), "7.5 sec");
    for (int b = 0; b < 5; ++b)
        feedCbsPeaks(1.0f);
    ValueSpy spy(f.settings->cbsPeakAveragingSeconds);
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &averaging, &averaging, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(),
                                 2, false);
    averaging.mouseDoubleClick(click);
    EXPECT_EQ(f.settings->getCbsPeakAveragingSeconds(), 4.0);
    ASSERT_TRUE(spy.waitForNext());
    EXPECT_NEAR(feedCbsPeaks(0.2f), 0.2f, 1e-6f);
}

TEST(PropertiesTab, OpenSectionsAndScrollSurviveARestart)
{
    SettingsTabFixture f;
    f.tabSize = {1000, 400};
    f.tab->setSize(1000, 400);
    auto& panel = f.tab->getPanel();
    const auto names = panel.getSectionNames();
    ASSERT_EQ(names.size(), 9);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_FALSE(panel.isSectionOpen(i)) << names[i];

    for (const char* open : {"Audio", "Display", "ITU BS.1770", "Analysis"})
        panel.setSectionOpen(names.indexOf(open), true);
    ASSERT_GT(panel.getTotalContentHeight(), panel.getHeight() + 40);
    panel.getViewport().setViewPosition(0, 40);

    f.restart();
    auto& again = f.tab->getPanel();
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(again.isSectionOpen(i), names[i] == "Audio" || names[i] == "Display" || names[i] == "ITU BS.1770"
                                              || names[i] == "Analysis")
            << names[i];
    EXPECT_EQ(again.getViewport().getViewPositionY(), 40);
}

TEST(PropertiesTab, ADamagedLayoutIsIgnored)
{
    struct Case
    {
        const char* what;
        const char* stored;
        const char* openSection; // nullptr: every section stays collapsed
    };
    const Case cases[] = {
        {"not XML", "<PROPERTYPANELSTATE scrollPos=", nullptr},
        {"another element", "<Map Device=\"x\"><SECTION name=\"Audio\" open=\"1\"/></Map>", nullptr},
        {"unknown section and a scroll that is no number",
         "<PROPERTYPANELSTATE scrollPos=\"lots\"><SECTION name=\"Nowhere\" open=\"1\"/></PROPERTYPANELSTATE>", nullptr},
        {"negative scroll", "<PROPERTYPANELSTATE scrollPos=\"-500\"><SECTION name=\"VU\" open=\"1\"/></PROPERTYPANELSTATE>",
         "VU"},
        {"scroll past the end",
         "<PROPERTYPANELSTATE scrollPos=\"99999\"><SECTION name=\"PPM\" open=\"1\"/></PROPERTYPANELSTATE>", "PPM"},
    };
    SettingsTabFixture f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        f.tab.reset();
        f.settings->propertiesFile->setValue(PropertiesTab::layoutKey, c.stored);
        f.buildTab();
        auto& panel = f.tab->getPanel();
        const auto names = panel.getSectionNames();
        for (int i = 0; i < names.size(); ++i)
            EXPECT_EQ(panel.isSectionOpen(i), c.openSection != nullptr && names[i] == c.openSection) << names[i];
        // Everything fits the page: there is nothing to scroll.
        EXPECT_EQ(panel.getViewport().getViewPositionY(), 0);
    }
}

TEST(PropertiesTab, PanelAndAboutGroupPlacement)
{
    SettingsTabFixture f;
    struct Case
    {
        int w, h;
        juce::Rectangle<int> panel, about;
    };
    const Case cases[] = {
        {1000, 700, {10, 35, 540, 630}, {635, 125, 290, 450}},
        {600, 500, {6, 25, 324, 450}, {348, 25, 240, 450}},
    };
    for (const auto& c : cases)
    {
        f.tab->setSize(c.w, c.h);
        EXPECT_EQ(f.tab->getPanel().getBounds(), c.panel);
        EXPECT_EQ(f.tab->getAboutGroup().getBounds(), c.about);
        // The group's children keep their widths: a narrow group clips them.
        EXPECT_EQ(f.tab->getAboutGroup().getText().getWidth(), 270);
    }
}

TEST(PropertiesTab, AboutGroupShowsTheVersionAndOpensItsLinks)
{
    SettingsTabFixture f;
    auto& about = f.tab->getAboutGroup();
    EXPECT_EQ(about.getName(), "mAboutGrp");
    EXPECT_EQ(about.getText().getText(), AboutGroup::aboutText(getVersionString()));
    EXPECT_TRUE(about.getText().getText().startsWith("Version 1.0\n\n"));
    EXPECT_TRUE(AboutGroup::aboutText("").startsWith("Version \n\n"));
    EXPECT_TRUE(about.getTitle().getFont().isBold());
    for (auto* link : {&about.getWebLink(), &about.getMailLink()})
    {
        EXPECT_TRUE(juce::URL(link->getAddress()).getDomain().endsWith("example.org")
                    || link->getAddress().endsWith("@kestal.example.org"));
        EXPECT_EQ(link->findColour(juce::HyperlinkButton::textColourId), juce::Colour(0xcc1111eeu));
        EXPECT_EQ(link->getBounds().getHeight(), 20);
    }
    EXPECT_EQ(about.getMailLink().getY(), about.getWebLink().getBottom());
    // The acknowledgements name the libraries the program links.
    for (const char* library : {"JUCE", "libsoxr", "libpulse", "JACK", "libavformat", "libavcodec", "libswresample",
                                "libavutil", "libFLAC", "libvorbis", "libogg"})
        EXPECT_TRUE(about.getText().getText().contains(library)) << library;

    // The version text is made as the executable's file version is read.
    EXPECT_EQ(formatFileVersion({2, 9, 6, 0}), "2.9.6");
    EXPECT_EQ(formatFileVersion({1, 2, 0, 7}), "1.2.7");
}

TEST(PropertiesTab, FolderRowSaysWhyNothingIsWatched)
{
    SettingsTabFixture f;
    const auto home = f.home.getFolder();
    const auto music = home.getChildFile("Music");
    const auto file = home.getChildFile("notes.txt");
    ASSERT_TRUE(music.createDirectory());
    ASSERT_TRUE(file.replaceWithText("x"));
    struct Case
    {
        juce::String text;
        const char* problem; // "" when the folder is watched
        juce::File start;
    };
    const Case cases[] = {
        {"Music", "Not a full path: folder watching is off.", music},
        {music.getFullPathName(), "", music},
        {"~/Music", "", music},
        {"", "No folder given: folder watching is off.", music},
        {home.getChildFile("gone").getFullPathName(), "No such folder yet: watching for it.", music},
        {file.getFullPathName(), "Not a folder: watching for one there.", music},
        {home.getFullPathName(), "", home},
    };

    auto* folderRow = dynamic_cast<FolderPropertyComponent*>(f.row("Analysis", "Folder"));
    ASSERT_NE(folderRow, nullptr);
    ASSERT_TRUE(setAndDeliver(f.settings->analysisFiles.watchEnabled, 1));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FolderPropertyComponent::problemWith(c.text), c.problem);
        EXPECT_EQ(FolderPropertyComponent::startFolderFor(c.text), c.start);

        // Typed into the row: the list watches only a full path to a folder, and the row says
        // why not on a second line.
        ValueSpy spy(f.settings->analysisFiles.watchFolder);
        folderRow->setText(c.text);
        if (f.settings->folderWatch.toString() != c.text)
            FAIL() << "the row did not write the bound value";
        spy.waitForNext(500);
        EXPECT_EQ(folderRow->getProblemText(), c.problem);
        EXPECT_EQ(folderRow->getPreferredHeight(), juce::String(c.problem).isEmpty() ? 25 : 43);
        EXPECT_EQ(f.settings->analysisFiles.isWatchingFolder(), juce::String(c.problem).isEmpty());
    }
    // A folder that is not there yet, then made, then gone again (a disk mounted and pulled):
    // the row follows it without being typed into.
    const auto later = home.getChildFile("later");
    folderRow->setText(later.getFullPathName());
    EXPECT_TRUE(pumpUntil([&] { return folderRow->getProblemText() == "No such folder yet: watching for it."; }));
    ASSERT_TRUE(later.createDirectory());
    EXPECT_TRUE(pumpUntil([&] { return folderRow->getProblemText().isEmpty(); }));
    EXPECT_EQ(folderRow->getPreferredHeight(), 25);
    ASSERT_TRUE(later.deleteRecursively());
    EXPECT_TRUE(pumpUntil([&] { return folderRow->getProblemText() == "No such folder yet: watching for it."; }));
    EXPECT_EQ(folderRow->getPreferredHeight(), 43);

    // Without a music folder the dialog opens at home.
    ASSERT_TRUE(music.deleteRecursively());
    EXPECT_EQ(FolderPropertyComponent::startFolderFor("relative"), juce::File::getSpecialLocation(juce::File::userHomeDirectory));
}

// What the row says of the folder it names follows what was found there and whether watching is
// on: watching looks for a folder that is not there yet and at a path that names a file, and
// a folder that is there but cannot be read is said to be so, in the system's words, until a
// listing reads it.
TEST(PropertiesTab, FolderRowSaysWhatIsTrueOfTheFolderAndOfWatching)
{
    const auto lookOf = [](FolderLook::Kind kind, int error = 0) {
        FolderLook look;
        look.kind = kind;
        look.error = error;
        return std::optional<FolderLook>(look);
    };
    using Kind = FolderLook::Kind;
    const struct
    {
        std::optional<FolderLook> look;
        bool watching;
        const char* listingFailure;
        const char* problem;
    } cases[] = {
        {lookOf(Kind::missing), true, "", "No such folder yet: watching for it."},
        {lookOf(Kind::missing), false, "", "No such folder: folder watching is off."},
        {lookOf(Kind::notAFolder), true, "", "Not a folder: watching for one there."},
        {lookOf(Kind::notAFolder), false, "", "Not a folder: folder watching is off."},
        {lookOf(Kind::unreachable, EACCES), true, "", "Cannot be reached: Permission denied."},
        {lookOf(Kind::folder, EACCES), true, "", "Cannot be read: Permission denied."},
        {lookOf(Kind::folder, EACCES), false, "", "Cannot be read: Permission denied."},
        {lookOf(Kind::folder), true, "Input/output error", "Cannot be read: Input/output error."},
        {lookOf(Kind::folder), false, "Input/output error", ""}, // an old listing's, while nothing lists it
        {lookOf(Kind::folder), true, "", ""},
        {std::nullopt, true, "", ""}, // not looked at yet
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.problem);
        EXPECT_EQ(FolderPropertyComponent::problemWith("/some/folder", c.look, c.watching, c.listingFailure), c.problem);
    }

    // On the page: the row follows "Folder Watch" as well as the path.
    SettingsTabFixture f;
    auto* folderRow = dynamic_cast<FolderPropertyComponent*>(f.row("Analysis", "Folder"));
    ASSERT_NE(folderRow, nullptr);
    const auto gone = f.home.getFolder().getChildFile("gone");
    ASSERT_EQ(static_cast<int>(f.settings->analysisFiles.watchEnabled.getValue()), 0); // off at a first start
    ASSERT_TRUE(setAndDeliver(f.settings->analysisFiles.watchFolder, gone.getFullPathName()));
    EXPECT_EQ(folderRow->getProblemText(), "No such folder: folder watching is off.");
    ASSERT_TRUE(setAndDeliver(f.settings->analysisFiles.watchEnabled, 1));
    EXPECT_EQ(folderRow->getProblemText(), "No such folder yet: watching for it.");
}

// The folder row over a real FUSE share: one that refuses its listing is said to be unreadable,
// in the system's words, until it may be read; one that stops answering is said not to answer,
// while the page goes on answering and a folder typed meanwhile is looked at at once.
TEST(PropertiesTab, FolderRowSaysWhenItsShareCannotBeReadOrDoesNotAnswer)
{
    SettingsTabFixture f;
    TestShare share(f.home.getFolder().getChildFile("nas"), f.home.getFolder().getChildFile("mnt"));
    KESTAL_REQUIRE_TEST_SHARE(share);
    auto* folderRow = dynamic_cast<FolderPropertyComponent*>(f.row("Analysis", "Folder"));
    ASSERT_NE(folderRow, nullptr);
    ASSERT_TRUE(setAndDeliver(f.settings->analysisFiles.watchEnabled, 1));
    ASSERT_TRUE(share.refuseListing());
    ASSERT_TRUE(setAndDeliver(f.settings->analysisFiles.watchFolder, share.mountPoint().getFullPathName()));
    EXPECT_EQ(folderRow->getProblemText(), "Cannot be read: Permission denied.");
    ASSERT_TRUE(share.allowListing());
    EXPECT_TRUE(pumpUntil([&] { return folderRow->getProblemText().isEmpty(); }));

    ASSERT_TRUE(share.stopAnswering(30000));
    EXPECT_TRUE(pumpUntil([&] {
        return folderRow->getProblemText() == FolderPropertyComponent::notAnsweringText || share.guardFired();
    }));
    EXPECT_FALSE(share.guardFired());
    const auto gone = f.home.getFolder().getChildFile("gone");
    ASSERT_TRUE(setAndDeliver(f.settings->analysisFiles.watchFolder, gone.getFullPathName()));
    EXPECT_EQ(folderRow->getProblemText(), "No such folder yet: watching for it.");
    EXPECT_FALSE(share.guardFired());
    ASSERT_TRUE(share.answerAgain());
}

TEST(PropertiesTab, TheStoreOutlivesThePageAndItsRows)
{
    // The page and its rows leave no listener behind on the store's values: after the page has
    // gone, changing each of them must reach no part of it (AddressSanitizer sees any that does).
    SettingsTabFixture f;
    f.tab.reset();
    auto& s = *f.settings;
    const std::pair<juce::Value*, juce::var> changes[] = {
        {&s.channelCount, 6},
        {&s.cbsPeakAveragingSeconds, 2.0},
        {&s.bs1770Mode, 0},
        {&s.ppmAttackTime, 5},
        {&s.scaleRange, 2},
        {&s.autostart, 1},
        {&s.vuMeterGain, 3.0},
        {&s.analysisFiles.watchFolder, f.home.getFolder().getFullPathName()},
        {&s.analysisFiles.watchEnabled, 1},
    };
    for (const auto& [value, to] : changes)
        EXPECT_TRUE(setAndDeliver(*value, to));
    EXPECT_EQ(f.inputs->getDeviceName(), "Test A");
}
