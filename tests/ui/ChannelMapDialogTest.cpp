// The channel-map dialog and the row that runs it, without a display: which rows a pick
// clears, OK refused while a channel is used twice, and what the row stores and applies.

#include "SettingsTabKit.h"

#include "ui/settingstab/ButtonPropertyComponents.h"
#include "ui/settingstab/ChannelMapDialog.h"

#include <gtest/gtest.h>

namespace
{
juce::StringArray channelNames(int n)
{
    juce::StringArray names;
    for (int c = 1; c <= n; ++c)
        names.add("Input " + juce::String(c));
    return names;
}

std::vector<int> choicesOf(ChannelMapDialog& dialog, int rows)
{
    std::vector<int> values;
    for (int d = 0; d < rows; ++d)
        values.push_back((int) dialog.getChoice(d).getValue());
    return values;
}

/** Shows the dialog modally without blocking the test; the result arrives through a callback. */
struct ModalRun
{
    int result = -2;

    explicit ModalRun(ChannelMapDialog& dialog)
    {
        dialog.enterModalState(false, juce::ModalCallbackFunction::create([this](int r) { result = r; }));
    }

    /** Clicks the button; true when the dialog ended with a result once the click and what it
        set off (the modal callback comes by a message of its own) have been delivered. */
    bool click(juce::Button& button)
    {
        button.triggerClick();
        EXPECT_TRUE(deliverPostedMessages());
        return result != -2;
    }
};

struct Pick
{
    int destination, choice;
};
} // namespace

TEST(ChannelMapDialog, APickMovesTheChannelAndOkReturnsTheMap)
{
    struct Case
    {
        const char* what;
        int deviceChannels, dests;
        std::vector<Pick> picks;
        std::vector<int> choices; // the rows once the other rows have been cleared
        std::vector<int> sources; // what OK returns, 0-based
    };
    const Case cases[] = {
        {"stereo: channel 2 for Left", 2, 2, {{0, 2}}, {2, -1}, {1, -1}},
        {"2 channels in 5.1: channel 1 for Center", 2, 6, {{2, 1}}, {-1, 2, 1, -1, -1, -1}, {-1, 1, 0, -1, -1, -1}},
        {"None for Left leaves the other rows", 2, 6, {{0, -1}}, {-1, 2, -1, -1, -1, -1}, {-1, 1, -1, -1, -1, -1}},
        {"two moves", 8, 8, {{7, 1}, {0, 8}}, {8, 2, 3, 4, 5, 6, 7, 1}, {7, 1, 2, 3, 4, 5, 6, 0}},
    };
    MessageThreadScope messages;
    LookScope look;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChannelMapDialog dialog(ChannelMap("Device", c.deviceChannels, c.dests), channelNames(c.deviceChannels));
        for (const auto& pick : c.picks)
        {
            ValueSpy spy(dialog.getChoice(pick.destination));
            dialog.getChoice(pick.destination) = pick.choice;
            ASSERT_TRUE(spy.waitForNext());
            ASSERT_TRUE(deliverPostedMessages()); // the cleared rows' own messages
        }
        EXPECT_EQ(choicesOf(dialog, c.dests), c.choices);

        ModalRun run(dialog);
        ASSERT_TRUE(run.click(dialog.getOkButton()));
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(sourcesOf(dialog.getMap()), c.sources);
        EXPECT_EQ(dialog.getMap().getDeviceName(), "Device");
    }
}

TEST(ChannelMapDialog, OkIsRefusedWhileAChannelIsUsedTwice)
{
    MessageThreadScope messages;
    LookScope look;
    ChannelMapDialog dialog(deviceMap("Device", 2, {0, 0}), channelNames(2));
    EXPECT_EQ(choicesOf(dialog, 2), (std::vector<int>{1, 1}));

    ModalRun run(dialog);
    EXPECT_FALSE(run.click(dialog.getOkButton()));
    EXPECT_TRUE(dialog.isCurrentlyModal());

    dialog.getChoice(1) = 2;
    EXPECT_TRUE(run.click(dialog.getOkButton()));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(sourcesOf(dialog.getMap()), (std::vector<int>{0, 1}));
}

TEST(ChannelMapDialog, CancelReturnsZeroAndDevicesWithoutChannelsOfferOnlyNone)
{
    MessageThreadScope messages;
    LookScope look;
    ChannelMapDialog dialog(ChannelMap("Device", 2, 2), {});
    auto* combo = findDescendant<juce::ComboBox>(dialog);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->getNumItems(), 1);
    EXPECT_EQ(combo->getItemText(0), "None");

    // Nothing can be used twice, so a pick clears nothing.
    ValueSpy spy(dialog.getChoice(0));
    dialog.getChoice(0) = -1;
    ASSERT_TRUE(spy.waitForNext());
    dialog.getChoice(1) = -1;
    ASSERT_TRUE(deliverPostedMessages());

    ModalRun run(dialog);
    ASSERT_TRUE(run.click(dialog.getCancelButton()));
    EXPECT_EQ(run.result, 0);
}

TEST(ChannelMapDialog, SizeTitleAndRows)
{
    MessageThreadScope messages;
    LookScope look;
    struct Case
    {
        int dests, w, h;
    };
    for (const Case c : {Case{2, 259, 160}, Case{6, 453, 280}, Case{8, 550, 340}})
    {
        ChannelMapDialog dialog(ChannelMap("Device", 8, c.dests), channelNames(8));
        EXPECT_EQ(dialog.getWidth(), c.w);
        EXPECT_EQ(dialog.getHeight(), c.h);
        auto* first = findDescendant<juce::ChoicePropertyComponent>(dialog, "Left");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->getY(), 45); // where the title band ends
        EXPECT_EQ(dialog.getOkButton().getBottom(), c.h - 15);
        EXPECT_EQ(dialog.getCancelButton().getBounds().getCentreX(), juce::roundToInt(0.7f * (float) c.w));
    }
    EXPECT_EQ(ChannelMapDialog::destinationName(7), "Right Back");
}

namespace
{
/** Acts on the channel-map dialog once it is running modally, from inside its loop. */
class DialogDriver : private juce::Timer
{
public:
    explicit DialogDriver(std::function<void(ChannelMapDialog&)> act) : action(std::move(act)) { startTimer(5); }
    ~DialogDriver() override { stopTimer(); }

    bool acted = false;
    juce::Point<int> centre;

private:
    void timerCallback() override
    {
        auto* dialog = dynamic_cast<ChannelMapDialog*>(juce::Component::getCurrentlyModalComponent());
        if (dialog == nullptr || acted)
            return;
        acted = true;
        centre = dialog->getBounds().getCentre();
        action(*dialog);
    }

    std::function<void(ChannelMapDialog&)> action;
};

/** Clicks the "Channels…" row, lets the driver act on the dialog and waits for it to close. */
bool runChannelMapRow(SettingsTabFixture& f, std::function<void(ChannelMapDialog&)> act, juce::Point<int>* centre = nullptr)
{
    DialogDriver driver(std::move(act));
    auto* row = findDescendant<ChannelMapPropertyComponent>(*f.tab); // the second "Channels" row
    auto* button = row != nullptr ? findDescendant<juce::TextButton>(*row) : nullptr;
    if (button == nullptr || button->getButtonText() != juce::String::fromUTF8("Channels\xe2\x80\xa6"))
        return false;
    button->triggerClick();
    const bool closed = pumpUntil([&] { return driver.acted && juce::Component::getCurrentlyModalComponent() == nullptr; });
    if (centre != nullptr)
        *centre = driver.centre;
    return closed;
}
} // namespace

TEST(ChannelMapRow, OkStoresTheMapAndReopensThePlayingInput)
{
    SettingsTabFixture f;
    ASSERT_TRUE(f.processor->startProcessing().wasOk());
    const int opens = f.input->opened.size();
    juce::Point<int> centre;
    ASSERT_TRUE(runChannelMapRow(
        f,
        [](ChannelMapDialog& d) {
            d.getChoice(0) = 2; // Right becomes "None"
            d.getOkButton().triggerClick();
        },
        &centre));
    // Centred at 35 % and 40 % of the window (here the page itself).
    EXPECT_EQ(centre, juce::Point<int>(350, 280));

    const std::vector<int> expected{1, -1};
    EXPECT_EQ(sourcesOf(f.settings->getChannelMap("Test A")), expected);
    EXPECT_EQ(sourcesOf(*f.input->getChannelMap()), expected);
    EXPECT_EQ(f.input->opened.size(), opens + 1);
    EXPECT_TRUE(f.input->isPlaying());
    EXPECT_TRUE(f.input->isAttached());
    EXPECT_EQ(f.processor->getState(), Processor::running);
    f.processor->stopProcessing();
}

TEST(ChannelMapRow, CancelLeavesTheStoredMapAndTheInput)
{
    SettingsTabFixture f;
    const ChannelMap stored = deviceMap("Test A", 2, {1, 0});
    f.settings->setChannelMap(stored);
    ASSERT_TRUE(f.processor->startProcessing().wasOk());
    const int opens = f.input->opened.size();
    ASSERT_TRUE(runChannelMapRow(f, [](ChannelMapDialog& d) {
        EXPECT_EQ((int) d.getChoice(0).getValue(), 2); // the stored map, not the identity
        d.getChoice(0) = 1;
        d.getCancelButton().triggerClick();
    }));
    EXPECT_EQ(f.settings->getChannelMap("Test A"), stored);
    EXPECT_EQ(sourcesOf(*f.input->getChannelMap()), (std::vector<int>{1, 0}));
    EXPECT_EQ(f.input->opened.size(), opens);
    f.processor->stopProcessing();
}

TEST(ChannelMapRow, AStoredMapForOtherCountsOpensAsTheIdentity)
{
    SettingsTabFixture f;
    f.settings->setChannelMap(deviceMap("Test A", 4, {3, 2}));
    std::vector<int> shown;
    ASSERT_TRUE(runChannelMapRow(f, [&](ChannelMapDialog& d) {
        shown = choicesOf(d, 2);
        d.getCancelButton().triggerClick();
    }));
    EXPECT_EQ(shown, (std::vector<int>{1, 2}));
}

TEST(ChannelMapRow, NothingHappensWithoutACurrentInput)
{
    SettingsTabFixture f("");
    bool dialogShown = false;
    DialogDriver driver([&](ChannelMapDialog& d) {
        dialogShown = true;
        d.getCancelButton().triggerClick();
    });
    findDescendant<juce::TextButton>(*findDescendant<ChannelMapPropertyComponent>(*f.tab))->triggerClick();
    ASSERT_TRUE(deliverPostedMessages());
    pumpUntil([] { return false; }, 100); // the driver's timer looks for a dialog
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(f.settings->channelMaps.empty());
}
