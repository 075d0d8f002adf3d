// The settings page in a real window on an X server of the test process's own, driven by real
// mouse and key events (xdotool): sections open and scroll and stay so across a restart, a
// device chosen from the menu on the test PulseAudio server while metering, the channel-map
// dialog's keys, and the folder dialog. Pictures of the screen go to the screenshot folder.
// The suite is one of the test script's "Live" ones, run one at a time: what a test sends
// through the X server must reach the page while it is still looking, which a machine loaded
// with other sanitizer builds does not promise.

#include "SettingsTabKit.h"
#include "X11TestTools.h"
#include "PrivateXServer.h"

#include "engine/processor/Meter.h"
#include "platform/PulseTestServer.h"
#include "platform/display/XEventWake.h"
#include "ui/settingstab/ButtonPropertyComponents.h"
#include "ui/settingstab/ChannelMapDialog.h"
#include "ui/settingstab/FolderPropertyComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "XClient.h" // after JUCE: Xlib's macros

namespace
{
/** An X server for this process alone, started at the first call and kept until the process
    ends: the tests place windows at fixed points and move the one pointer, so they must not
    share a server with tests running beside them. JUCE and xdotool find it through DISPLAY. */
bool usePrivateDisplay()
{
    static PrivateXServer server;
    static const bool ready = server.ok() && ::setenv("DISPLAY", server.displayName().c_str(), 1) == 0;
    if (ready)
    {
        ignoreXErrors(); // JUCE asks for atoms that only a window manager defines
        internWindowManagerAtoms(); // before JUCE opens the display: handleEventsSentSoFar needs them
    }
    return ready;
}

#define KESTAL_REQUIRE_PRIVATE_DISPLAY() \
    if (!usePrivateDisplay())            \
    GTEST_SKIP() << "Xvfb could not be started"

/** Runs a tool (no shell) and lets the message loop run until it ends; true when it succeeded. */
bool runTool(const juce::StringArray& arguments)
{
    return runWhilePumping(arguments, 60000) == 0;
}

/** Starts a tool and returns at once: for key presses meant for a modal loop that the test's
    own code runs inside. */
struct BackgroundTool
{
    juce::ChildProcess process;
    void start(const juce::StringArray& arguments) { process.start(arguments, 0); }
    ~BackgroundTool() { process.waitForProcessToFinish(60000); }
};

/** The screen as a PNG in the screenshot folder, read through a second X connection. */
void screenshot(const juce::String& name)
{
    pumpUntil([] { return false; }, 300); // painted
    XClient x(std::getenv("DISPLAY"));
    if (x.isOpen())
        XClient::savePng(x.grabScreen(), juce::File(KESTAL_SCREENSHOT_DIR).getChildFile("settings-page-" + name + ".png"));
}

/** The page as a window of its own at the screen's top left (no window manager: no frame). */
struct Shown
{
    juce::Component& page;
    XEventWake eventWake;

    explicit Shown(juce::Component& c) : page(c)
    {
        page.setName("Kestal settings test");
        page.setTopLeftPosition(0, 0);
        page.addToDesktop(0);
        page.setVisible(true);
        page.toFront(true);
        pumpUntil([&] { return page.isShowing(); });
        EXPECT_TRUE(handleEventsSentSoFar(page)) << "mapped";
    }
    ~Shown() { page.removeFromDesktop(); }
};

juce::Component* sectionComponent(PropertiesTab& tab, const juce::String& name)
{
    for (auto* s : tab.getPanel().getViewport().getViewedComponent()->getChildren())
        if (s->getName() == name)
            return s;
    return nullptr;
}

/** Clicks a section's +/- box, as a user opens or closes it. */
bool clickSectionHeader(PropertiesTab& tab, const juce::String& name)
{
    auto* section = sectionComponent(tab, name);
    return section != nullptr && handClick(section->getScreenPosition() + juce::Point<int>(11, 11));
}

int sectionIndex(PropertiesTab& tab, const juce::String& name)
{
    return tab.getPanel().getSectionNames().indexOf(name);
}

/** Acts once on the component that is modal, from inside its loop. */
template <class T>
class ModalDriver : private juce::Timer
{
public:
    explicit ModalDriver(std::function<void(T&)> act) : action(std::move(act)) { startTimer(10); }
    ~ModalDriver() override { stopTimer(); }
    bool acted = false;

private:
    void timerCallback() override
    {
        if (auto* modal = dynamic_cast<T*>(juce::Component::getCurrentlyModalComponent()); modal != nullptr && !acted)
        {
            acted = true;
            action(*modal);
        }
    }
    std::function<void(T&)> action;
};
} // namespace

TEST(PropertiesTabLive, SectionsOpenCollapsedAndAnOpenedScrolledPanelSurvivesARestart)
{
    KESTAL_REQUIRE_PRIVATE_DISPLAY();
    SettingsTabFixture f;
    f.tabSize = {900, 500};
    f.tab->setSize(900, 500);
    const juce::StringArray opened{"Audio", "Display", "ITU BS.1770", "Analysis"};
    int scrolled = 0;
    {
        Shown shown(*f.tab);
        auto& panel = f.tab->getPanel();
        for (int i = 0; i < panel.getSectionNames().size(); ++i)
            EXPECT_FALSE(panel.isSectionOpen(i));
        screenshot("collapsed");

        for (const auto& name : opened)
        {
            ASSERT_TRUE(clickSectionHeader(*f.tab, name)) << name;
            ASSERT_TRUE(pumpUntil([&] { return panel.isSectionOpen(sectionIndex(*f.tab, name)); })) << name;
        }
        // The wheel over the rows scrolls the page and moves no slider it passes.
        auto& store = *f.settings;
        const juce::Value* sliders[] = {&store.bs1770IntegrationSeconds, &store.lraIntegrationTime,
                                        &store.loudnessAlarmLevel, &store.peakAlarmLevel, &f.tab->referenceLevelValue};
        std::vector<juce::var> before;
        for (auto* v : sliders)
            before.push_back(v->getValue());
        const auto centre = panel.getScreenBounds().getCentre();
        // Under ThreadSanitizer the window now and then misses a turn of the wheel altogether
        // (about one run in three): the hand turns it again, as a user would.
        bool scrolledDown = false;
        for (int turn = 0; turn < 3 && !scrolledDown; ++turn)
        {
            ASSERT_TRUE(runTool({"xdotool", "mousemove", "--sync", juce::String(centre.x), juce::String(centre.y),
                                 "click", "--repeat", "3", "--delay", "50", "5"}));
            scrolledDown = handleEventsSentSoFar(*f.tab)
                           && pumpUntil([&] { return panel.getViewport().getViewPositionY() > 0; }, 4000);
            if (!scrolledDown) // the next move must be a move for --sync to return
            {
                ASSERT_TRUE(runTool({"xdotool", "mousemove", "--sync", "1279", "1023"}));
            }
        }
        ASSERT_TRUE(scrolledDown);
        ASSERT_TRUE(deliverPostedMessages());
        scrolled = panel.getViewport().getViewPositionY();
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(sliders[i]->getValue(), before[i]) << i;
        screenshot("sections-open");
    }

    f.restart();
    Shown shown(*f.tab);
    auto& panel = f.tab->getPanel();
    const auto names = panel.getSectionNames();
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(panel.isSectionOpen(i), opened.contains(names[i])) << names[i];
    EXPECT_EQ(panel.getViewport().getViewPositionY(), scrolled);
    screenshot("after-restart");
}

TEST(PropertiesTabLive, ChoosingAnotherDeviceWhileMeteringRestartsMeteringOnIt)
{
    KESTAL_REQUIRE_PRIVATE_DISPLAY();
    KESTAL_REQUIRE_PULSE_SERVER();
    const juce::String sineSource = "Sine source at 440 Hz";
    SettingsTabFixture f("NullA", SettingsTabFixture::systemInputs);
    ASSERT_NE(f.inputs->getCurrentInput(), nullptr);
    auto* ppm = f.processor->getMeter(ppmMeter);

    // Metering NullA (its 1 kHz sine at -6 dBFS in both channels); then the meters are hidden
    // while the settings are shown, which pauses the engine with the device left open.
    ASSERT_TRUE(f.processor->startProcessing().wasOk());
    ASSERT_TRUE(f.display.waitFor(30));
    EXPECT_NEAR(ppm->getValue(1), -6.0f, 1.0f);
    f.processor->pause();

    Shown shown(*f.tab);
    ASSERT_TRUE(clickSectionHeader(*f.tab, "Audio"));
    auto* combo = findDescendant<juce::ComboBox>(*f.row("Audio", "Audio Device"));
    ASSERT_TRUE(pumpUntil([&] { return combo->isShowing(); }));
    ASSERT_TRUE(chooseFromMenu(
        *combo, sineSource, [&] { return f.inputs->getDeviceName() == sineSource; }, [] { screenshot("device-menu"); }));
    EXPECT_EQ(f.processor->getState(), Processor::restartPending);
    EXPECT_EQ(f.settings->waveInDevice.toString(), sineSource);

    // The meters are shown again: metering restarts on the mono source, mapped to the left.
    f.display.count = 0;
    f.processor->resume();
    EXPECT_EQ(f.processor->getState(), Processor::running);
    ASSERT_TRUE(f.display.waitFor(30));
    EXPECT_TRUE(f.inputs->getCurrentInput()->isPlaying());
    EXPECT_GT(ppm->getValue(0), -40.0f);
    EXPECT_LT(ppm->getValue(1), -100.0f);
    f.processor->stopProcessing();
}

TEST(PropertiesTabLive, ReturnAndEscapeAnswerTheChannelMapDialog)
{
    KESTAL_REQUIRE_PRIVATE_DISPLAY();
    struct Case
    {
        const char* key;
        bool stored;
    };
    for (const Case c : {Case{"Escape", false}, Case{"Return", true}})
    {
        SCOPED_TRACE(c.key);
        SettingsTabFixture f;
        Shown shown(*f.tab);
        f.tab->getPanel().setSectionOpen(sectionIndex(*f.tab, "Audio"), true);
        auto* button = findDescendant<juce::TextButton>(*findDescendant<ChannelMapPropertyComponent>(*f.tab));
        ASSERT_TRUE(pumpUntil([&] { return button->isShowing(); }));

        BackgroundTool keys;
        ModalDriver<ChannelMapDialog> driver([&](ChannelMapDialog& dialog) {
            dialog.getChoice(0) = 2; // a pick; "Right" becomes "None"
            screenshot(juce::String("channel-map-dialog-") + c.key);
            keys.start({"xdotool", "key", c.key});
        });
        ASSERT_TRUE(handClick(button->getScreenBounds().getCentre()));
        ASSERT_TRUE(pumpUntil([&] { return driver.acted && juce::Component::getCurrentlyModalComponent() == nullptr; }));
        if (c.stored)
        {
            EXPECT_EQ(f.settings->getChannelMap("Test A").getSource(0), 1);
            EXPECT_EQ(f.settings->getChannelMap("Test A").getSource(1), -1);
        }
        else
        {
            EXPECT_TRUE(f.settings->channelMaps.empty());
        }
    }
}

TEST(PropertiesTabLive, TheFolderDialogStartsAtTheTypedFolderAndWritesThePick)
{
    KESTAL_REQUIRE_PRIVATE_DISPLAY();
    SettingsTabFixture f;
    const auto typed = f.home.getFolder().getChildFile("Sounds");
    const auto picked = f.home.getFolder().getChildFile("Recordings");
    ASSERT_TRUE(typed.createDirectory());
    ASSERT_TRUE(picked.createDirectory());
    auto* folderRow = dynamic_cast<FolderPropertyComponent*>(f.row("Analysis", "Folder"));
    ASSERT_NE(folderRow, nullptr);
    folderRow->setText(typed.getFullPathName());

    Shown shown(*f.tab);
    f.tab->getPanel().setSectionOpen(sectionIndex(*f.tab, "Analysis"), true);
    auto& browse = folderRow->getBrowseButton();
    ASSERT_TRUE(pumpUntil([&] { return browse.isShowing(); }));

    struct Case
    {
        const char* button;
        juce::File result;
    };
    for (const Case& c : {Case{"Cancel", typed}, Case{"Open", picked}})
    {
        SCOPED_TRACE(c.button);
        juce::File startedAt;
        ModalDriver<juce::FileChooserDialogBox> driver([&](juce::FileChooserDialogBox& dialog) {
            auto* browser = findDescendant<juce::FileBrowserComponent>(dialog);
            startedAt = browser->getRoot();
            browser->setRoot(picked);
            screenshot(juce::String("folder-dialog-") + c.button);
            std::function<juce::TextButton*(juce::Component&)> find = [&](juce::Component& parent) -> juce::TextButton* {
                for (auto* child : parent.getChildren())
                {
                    if (auto* b = dynamic_cast<juce::TextButton*>(child); b != nullptr && b->getButtonText() == c.button)
                        return b;
                    if (auto* found = find(*child))
                        return found;
                }
                return nullptr;
            };
            if (auto* answer = find(dialog))
                answer->triggerClick();
        });
        ASSERT_TRUE(handClick(browse.getScreenBounds().getCentre()));
        ASSERT_TRUE(pumpUntil([&] { return driver.acted && juce::Component::getCurrentlyModalComponent() == nullptr; }));
        EXPECT_EQ(startedAt, typed);
        // The pick is in the bound value at once, without Return.
        EXPECT_EQ(f.settings->folderWatch.toString(), c.result.getFullPathName());
        EXPECT_EQ(folderRow->getProblemText(), "");
    }
}
