// The device callback that the inputs share: whatever the device's period, the Processor gets
// 10 ms blocks through the map, with no sample lost or repeated.

#include "TemporaryHome.h"
#include "TestMaps.h"

#include "engine/input/AudioInputJuce.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
constexpr int deviceChannels = 3;

// Sample n of device channel c: distinct on every channel and position, and exact in float.
float deviceSample(int c, long n)
{
    return static_cast<float>((c + 1) * 100000 + n);
}

/** An AudioInputJuce without a device type: the test plays the device, calling the callback
    as a device's thread would. */
class CallbackInput : public AudioInputJuce
{
public:
    CallbackInput() : AudioInputJuce(nullptr) {}

    juce::String getTypeName() override { return "Callback"; }
    juce::StringArray getDeviceList(bool) override { return {}; }
    juce::Result open(juce::String, float) override { return juce::Result::fail("no device"); }
    juce::StringArray getChannelNames(const juce::String&) override { return {}; }

    /** What a device's start does before its first callback. */
    void start(const ChannelMap& newMap)
    {
        setChannelMap(newMap);
        audioDeviceAboutToStart(nullptr);
    }

    /** One callback of `frames` frames from stream position `position`. */
    void deliver(long position, int frames)
    {
        std::vector<std::vector<float>> channels(deviceChannels, std::vector<float>(static_cast<size_t>(frames)));
        const float* pointers[deviceChannels];
        for (int c = 0; c < deviceChannels; ++c)
        {
            for (int i = 0; i < frames; ++i)
                channels[static_cast<size_t>(c)][static_cast<size_t>(i)] = deviceSample(c, position + i);
            pointers[c] = channels[static_cast<size_t>(c)].data();
        }
        audioDeviceIOCallbackWithContext(pointers, deviceChannels, nullptr, 0, frames, {});
    }

    std::vector<std::unique_ptr<AudioBlock>> takeBlocks()
    {
        std::vector<std::unique_ptr<AudioBlock>> blocks;
        while (auto block = getQueue().pop())
            blocks.push_back(std::move(block));
        return blocks;
    }
};

struct Fixture
{
    TemporaryHome home;
    MessageThreadScope messages;
    Settings settings;
    Processor processor{nullptr, &settings};
    CallbackInput input;

    ~Fixture() { input.setProcessor(nullptr); }
};

// Block b holds stream positions from `first` + 480·b on, each destination from its source.
void expectStream(const std::vector<std::unique_ptr<AudioBlock>>& blocks, const std::vector<int>& sources, long first)
{
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const auto& buffer = blocks[b]->buffer;
        ASSERT_EQ(buffer.getNumSamples(), AudioInputJuce::framesPerBlock) << "block " << b;
        ASSERT_EQ(buffer.getNumChannels(), static_cast<int>(sources.size()));
        for (int d = 0; d < buffer.getNumChannels(); ++d)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const long n = first + static_cast<long>(b) * AudioInputJuce::framesPerBlock + i;
                const int source = sources[static_cast<size_t>(d)];
                const float expected = source >= 0 ? deviceSample(source, n) : 0.0f;
                ASSERT_EQ(buffer.getSample(d, i), expected) << "block " << b << " channel " << d << " frame " << i;
            }
    }
}

struct Periods
{
    const char* name;
    std::vector<int> callbacks; // frames of each callback, in order
};

const Periods periodCases[] = {
    {"10 ms periods", {480, 480, 480, 480}},
    {"JACK at 256 frames", std::vector<int>(19, 256)},
    {"64-frame periods", std::vector<int>(31, 64)},
    {"long fragments", {1024, 1024, 1024, 2048}},
    {"converted 44.1 kHz: 482 then 480", {482, 480, 480, 480, 480}},
    {"anything", {7, 1000, 13, 480, 2000, 1, 479, 1}},
};
} // namespace

TEST(AudioInputJuce, HandsOnTenMillisecondBlocksWhateverThePeriod)
{
    Fixture f;
    const std::vector<std::vector<int>> maps = {{0, 1}, {2, 0}, {1, -1, 0, -1, 2, -1}};
    for (const auto& sources : maps)
        for (const Periods& periods : periodCases)
        {
            SCOPED_TRACE(periods.name);
            f.input.start(mapWithSources(deviceChannels, sources));
            f.input.setProcessor(&f.processor);

            long position = 0;
            for (int frames : periods.callbacks)
            {
                f.input.deliver(position, frames);
                position += frames;
            }
            const auto blocks = f.input.takeBlocks();
            EXPECT_EQ(static_cast<long>(blocks.size()), position / AudioInputJuce::framesPerBlock);
            expectStream(blocks, sources, 0);
        }
}

TEST(AudioInputJuce, QueuesNothingWithoutDataFramesOrProcessor)
{
    Fixture f;
    f.input.start(mapWithSources(deviceChannels, {0, 1}));
    f.input.deliver(0, 960); // no Processor attached
    f.input.setProcessor(&f.processor);
    f.input.audioDeviceIOCallbackWithContext(nullptr, 0, nullptr, 0, 480, {});
    f.input.deliver(0, 0);
    EXPECT_TRUE(f.input.takeBlocks().empty());
}

TEST(AudioInputJuce, EachAttachOrStartBeginsANewStream)
{
    Fixture f;
    f.input.start(mapWithSources(deviceChannels, {0, 1}));
    f.input.setProcessor(&f.processor);

    // A part block from before a detach is dropped, not joined to the audio after it.
    f.input.deliver(0, 300);
    f.input.setProcessor(nullptr);
    f.input.setProcessor(&f.processor);
    f.input.deliver(300, 480);
    auto blocks = f.input.takeBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    expectStream(blocks, {0, 1}, 300);

    // So is one from before the device started again.
    f.input.deliver(780, 100);
    f.input.start(mapWithSources(deviceChannels, {1, 0}));
    f.input.deliver(880, 480);
    blocks = f.input.takeBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    expectStream(blocks, {1, 0}, 880);
}

TEST(AudioInputJuce, StartMakesFreshBlocksForTheMapsChannels)
{
    Fixture f;
    f.input.start(mapWithSources(deviceChannels, {0, 1, 2, -1, -1, -1}));
    EXPECT_EQ(f.input.getQueue().getFreeCount(), AudioBlockQueue::blocksPerReset);
    f.input.setProcessor(&f.processor);
    f.input.deliver(0, 480);
    f.input.audioDeviceStopped();
    EXPECT_EQ(f.input.getQueue().getFilledCount(), 0);
    EXPECT_EQ(f.input.getQueue().getFreeCount(), 0);
    EXPECT_FALSE(f.input.isPlaying());
    EXPECT_EQ(f.input.getSampleRate(), 0);
}

TEST(AudioInputJuce, ADeviceThatStopsByItselfIsReported)
{
    Fixture f;
    std::vector<juce::String> notices;
    f.input.setNoticeHandler([&notices](const juce::String& text) { notices.push_back(text); });
    f.input.start(mapWithSources(deviceChannels, {0, 1}));

    // Stopped on the message thread: the input's own doing, nothing to tell.
    f.input.audioDeviceStopped();
    EXPECT_TRUE(notices.empty());

    // Stopped on the device's side, as a JACK server that shuts down does it.
    std::thread([&f] { f.input.audioDeviceStopped(); }).join();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Audio device \"\" has stopped.");
}
