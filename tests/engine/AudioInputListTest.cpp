// The input list: the device menu, the selected device and its map, opening, and a new map for
// a running device. The inputs here are doubles that list what the test gives them, so that the
// list can be shown with the system's own devices next to JACK clients.

#include "TemporaryHome.h"
#include "TestMaps.h"

#include "engine/input/AudioInputList.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace
{
/** Lists the entries it is given (headings begin with "&") and opens by the test's script. */
class ListedInput : public AudioInput
{
public:
    ListedInput(juce::StringArray entries, int numChannels) : list(std::move(entries)), channels(numChannels) {}

    juce::String getTypeName() override { return "Listed"; }
    juce::StringArray getDeviceList(bool withHeadings) override
    {
        juce::StringArray result;
        for (const auto& entry : list)
            if (withHeadings || !entry.startsWithChar('&'))
                result.add(entry);
        return result;
    }
    void setProcessor(Processor* p) override { processor.store(p); }
    juce::Result open(juce::String name, float refreshIntervalMs) override
    {
        opened.add(name);
        openedWithInterval = refreshIntervalMs;
        openedWithMap = map;
        playing = openResult.wasOk();
        return openResult;
    }
    void stop() override { playing = false; }
    bool isPlaying() override { return playing; }
    int getSampleRate() override { return playing ? 48000 : 0; }
    juce::StringArray getChannelNames(const juce::String&) override
    {
        juce::StringArray names;
        for (int c = 1; c <= channels; ++c)
            names.add("Input channel " + juce::String(c));
        return names;
    }
    void rescan() override
    {
        ++rescans;
        list.addArray(comesLater);
        comesLater.clear();
    }
    juce::String serverStateText() override { return serverState; }

    juce::StringArray list;
    juce::StringArray comesLater; // listed from the next rescan on
    int rescans = 0;
    juce::String serverState; // what the input says of its server
    int channels;
    juce::Result openResult = juce::Result::ok();
    bool playing = false;
    juce::StringArray opened;
    float openedWithInterval = 0.0f;
    ChannelMap openedWithMap;
};

// The system's own devices as the menu shows them: render endpoints (their loopback), an empty
// entry, capture endpoints.
const juce::StringArray systemDevices{"&Output loopback", "&", "A", "B", "", "&Input", "&", "C"};

struct Fixture
{
    TemporaryHome home;
    MessageThreadScope messages;
    Settings settings;
    std::vector<juce::String> notices;
    std::unique_ptr<AudioInputList> list;
    std::vector<ListedInput*> inputs;

    /** One input per entry list, in menu order; the stored device selected. */
    void build(const std::vector<std::pair<juce::StringArray, int>>& lists)
    {
        std::vector<std::unique_ptr<AudioInput>> created;
        for (const auto& [entries, channels] : lists)
        {
            auto input = std::make_unique<ListedInput>(entries, channels);
            inputs.push_back(input.get());
            created.push_back(std::move(input));
        }
        list = std::make_unique<AudioInputList>(&settings, std::move(created));
        list->setNoticeHandler([this](const juce::String& text) { notices.push_back(text); });
    }

    std::vector<int> sourcesOf(const ChannelMap& map) const
    {
        std::vector<int> sources;
        for (int d = 0; d < map.getNumDests(); ++d)
            sources.push_back(map.getSource(d));
        return sources;
    }
};

struct MenuCase
{
    const char* name;
    std::vector<juce::StringArray> lists;
    std::vector<std::pair<const char*, const char*>> menu; // text, value
};

const MenuCase menuCases[] = {
    {"system devices and a JACK client",
     {systemDevices, {"&JACK", "D"}},
     {{"Output loopback", ""}, {" ", ""}, {"A", "A"}, {"B", "B"}, {"", ""}, {"Input", ""}, {" ", ""}, {"C", "C"},
      {"", ""}, {"JACK", ""}, {"D", "D"}}},
    {"no JACK clients",
     {systemDevices, {"&JACK"}},
     {{"Output loopback", ""}, {" ", ""}, {"A", "A"}, {"B", "B"}, {"", ""}, {"Input", ""}, {" ", ""}, {"C", "C"},
      {"", ""}}},
    {"JACK alone", {{"&JACK", "system", "kestal_tone"}}, {{"JACK", ""}, {"system", "system"}, {"kestal_tone", "kestal_tone"}}},
    {"JACK alone without clients", {{"&JACK"}}, {}},
    {"no inputs", {}, {}},
};
} // namespace

TEST(AudioInputList, DeviceMenuHeadingsAndSeparators)
{
    for (const MenuCase& c : menuCases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<std::pair<juce::StringArray, int>> lists;
        for (const auto& entries : c.lists)
            lists.emplace_back(entries, 2);
        f.build(lists);

        juce::StringArray names;
        juce::Array<juce::var> values;
        f.list->fillDeviceList(names, values);
        ASSERT_EQ(names.size(), static_cast<int>(c.menu.size())) << names.joinIntoString("|");
        ASSERT_EQ(values.size(), names.size());
        for (int i = 0; i < names.size(); ++i)
        {
            EXPECT_EQ(names[i], c.menu[static_cast<size_t>(i)].first) << i;
            EXPECT_EQ(values[i].toString(), c.menu[static_cast<size_t>(i)].second) << i;
            EXPECT_TRUE(values[i].isString()) << i;
        }
    }
}

TEST(AudioInputList, SelectsTheStoredDeviceWithItsInput)
{
    Fixture f;
    f.settings.waveInDevice = "B";
    f.build({{systemDevices, 2}, {{"&JACK", "D"}, 8}});
    EXPECT_EQ(f.list->getCurrentInput(), f.inputs[0]);
    EXPECT_EQ(f.list->getDeviceName(), "B");
    EXPECT_EQ(f.list->getNumSourceChannels(), 2);

    f.list->selectDevice("D");
    EXPECT_EQ(f.list->getCurrentInput(), f.inputs[1]);
    EXPECT_EQ(f.list->getNumSourceChannels(), 8);

    // Nothing that no input lists, and neither a heading nor an empty name, changes it.
    for (const char* name : {"", "invalid", "&JACK", "JACK", "d"})
    {
        f.list->selectDevice(name);
        EXPECT_EQ(f.list->getCurrentInput(), f.inputs[1]) << name;
        EXPECT_EQ(f.list->getDeviceName(), "D") << name;
    }
}

TEST(AudioInputList, TheLaterInputWinsAName)
{
    Fixture f;
    f.settings.waveInDevice = "same";
    f.build({{{"&First", "same"}, 2}, {{"&Second", "same"}, 6}});
    EXPECT_EQ(f.list->getCurrentInput(), f.inputs[1]);
    EXPECT_EQ(f.list->getNumSourceChannels(), 6);
}

TEST(AudioInputList, SelectingBuildsTheIdentityMapUnlessTheHeldOneFits)
{
    Fixture f;
    f.settings.channelCount = 6;
    f.build({{{"&JACK", "stereo"}, 2}});

    f.list->selectDevice("stereo");
    const std::vector<int> identity{0, 1, -1, -1, -1, -1};
    EXPECT_EQ(f.sourcesOf(*f.inputs[0]->getChannelMap()), identity);
    EXPECT_EQ(f.sourcesOf(f.settings.getChannelMap("stereo")), identity);

    // A map the user edited survives selecting the same device again with the same counts.
    ChannelMap edited("stereo", 2, 6);
    edited.setSource(2, 0);
    f.inputs[0]->setChannelMap(edited);
    f.list->selectDevice("stereo");
    EXPECT_EQ(*f.inputs[0]->getChannelMap(), edited);

    // A new channel format does not fit it.
    f.settings.channelCount = 2;
    f.list->selectDevice("stereo");
    EXPECT_EQ(f.sourcesOf(*f.inputs[0]->getChannelMap()), (std::vector<int>{0, 1}));
}

TEST(AudioInputList, OpensTheSelectedDeviceWithItsStoredMap)
{
    Fixture f;
    f.build({{{"&JACK", "quad"}, 4}});
    const juce::Result none = f.list->openCurrentInput();
    EXPECT_EQ(none.getErrorMessage(), "Audio device not selected.  Please select an audio device from the settings page.");
    EXPECT_TRUE(f.inputs[0]->opened.isEmpty());

    f.list->selectDevice("quad");
    ChannelMap stored("quad", 4, 2);
    stored.setSource(0, 3);
    stored.setSource(1, 2);
    f.settings.setChannelMap(stored);
    f.settings.setRefreshRate(50.0f);
    ASSERT_TRUE(f.list->openCurrentInput().wasOk());
    EXPECT_EQ(f.inputs[0]->opened, juce::StringArray("quad"));
    EXPECT_EQ(f.inputs[0]->openedWithInterval, 20.0f);
    EXPECT_EQ(f.sourcesOf(f.inputs[0]->openedWithMap), (std::vector<int>{3, 2}));

    f.inputs[0]->openResult = juce::Result::fail("Audio device \"quad\" not found.");
    EXPECT_EQ(f.list->openCurrentInput().getErrorMessage(), "Audio device \"quad\" not found.");
}

TEST(AudioInputList, AStoredDeviceThatWasNotListedIsLookedForAgainWhenOpened)
{
    const juce::String unreachable = "The sound server cannot be reached (PulseAudio). Please start it and try again.";
    const juce::String silent = "The sound server does not answer (JACK).";
    const struct
    {
        const char* name;
        const char* stored;
        const char* comesLater; // listed by the first input once it looks again
        juce::String servers[2]; // what each input says of its server
        juce::String failure;    // empty: opened
    } cases[] = {
        {"nothing selected", "", "quad", {}, "Audio device not selected.  Please select an audio device from the settings page."},
        {"it has come since", "quad", "quad", {}, ""},
        {"it has not come", "quad", "", {}, "Audio device \"quad\" not found."},
        // Whichever input's device it is, the user learns which servers to see to.
        {"the first input's server is away", "quad", "", {unreachable, ""}, "Audio device \"quad\" not found. " + unreachable},
        {"the second input's server does not answer", "quad", "", {"", silent}, "Audio device \"quad\" not found. " + silent},
        {"both", "quad", "", {unreachable, silent}, "Audio device \"quad\" not found. " + unreachable + " " + silent},
        {"a server away does not hide a device that has come", "quad", "quad", {"", silent}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.settings.waveInDevice = juce::String(c.stored);
        f.build({{systemDevices, 2}, {{"&JACK"}, 2}});
        ASSERT_EQ(f.list->getCurrentInput(), nullptr);
        if (*c.comesLater != '\0')
            f.inputs[0]->comesLater.add(c.comesLater);
        for (size_t i = 0; i < 2; ++i)
            f.inputs[i]->serverState = c.servers[i];

        const juce::Result result = f.list->openCurrentInput();
        EXPECT_EQ(result.getErrorMessage(), c.failure);
        // Looked for only when a device is stored, by every input.
        for (auto* input : f.inputs)
            EXPECT_EQ(input->rescans, *c.stored != '\0' ? 1 : 0);
        if (c.failure.isEmpty())
        {
            EXPECT_EQ(f.list->getCurrentInput(), f.inputs[0]);
            EXPECT_EQ(f.inputs[0]->opened, juce::StringArray(c.stored));
        }
        EXPECT_TRUE(f.notices.empty());
    }
}

TEST(AudioInputList, ANewMapReopensAPlayingDevice)
{
    Fixture f;
    f.settings.waveInDevice = "quad";
    f.build({{{"&JACK", "quad"}, 4}});
    ListedInput& input = *f.inputs[0];
    Processor processor(nullptr, &f.settings);
    ASSERT_TRUE(f.list->openCurrentInput().wasOk());
    input.setProcessor(&processor);

    const ChannelMap swapped = mapWithSources(4, {1, 0});
    f.list->setChannelMap(swapped);
    EXPECT_EQ(input.opened.size(), 2);
    EXPECT_EQ(input.openedWithMap, swapped);
    EXPECT_TRUE(input.isPlaying());
    EXPECT_EQ(input.getProcessor(), &processor);
    EXPECT_TRUE(f.notices.empty());

    // A failed reopen is said, not swallowed; the Processor stays attached for the next start.
    input.openResult = juce::Result::fail("Could not open audio device.");
    f.list->setChannelMap(mapWithSources(4, {2, 3}));
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0], "Could not open audio device.");
    EXPECT_FALSE(input.isPlaying());
    EXPECT_EQ(input.getProcessor(), &processor);

    // A stopped device only takes the map; the Processor stays detached until it starts.
    f.list->setChannelMap(mapWithSources(4, {3, 3}));
    EXPECT_EQ(input.opened.size(), 3);
    EXPECT_EQ(f.sourcesOf(*input.getChannelMap()), (std::vector<int>{3, 3}));
    EXPECT_EQ(input.getProcessor(), nullptr);
}

TEST(AudioInputList, WithoutACurrentInput)
{
    Fixture f;
    f.build({{{"&JACK"}, 2}});
    f.list->setChannelMap(mapWithSources(2, {1, 0}));
    f.list->showControlPanel();
    EXPECT_FALSE(f.list->hasControlPanel());
    EXPECT_FALSE(f.list->supportsRefreshRate());
    EXPECT_EQ(f.list->getCurrentInput(), nullptr);
    EXPECT_TRUE(f.notices.empty());
}
