// The device callback that the inputs share: whatever the device's period, the Processor gets
// 10 ms blocks through the map, with no sample lost or repeated.

#include "TemporaryHome.h"
#include "TestMaps.h"

#include "engine/input/AudioInputJuce.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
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

namespace
{
/** A device that behaves as JUCE's JACK device does when its server shuts down: on the
    server's thread it drops its callback and then tells the callback that it stopped. The
    test decides when, and can hold the shutdown between the two steps. */
class ShuttingDevice : public juce::AudioIODevice
{
public:
    ShuttingDevice(const juce::String& name, std::shared_ptr<std::atomic<int>> closeCount)
        : juce::AudioIODevice(name, "Scripted"), closes(std::move(closeCount))
    {
    }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {"out_1", "out_2"}; }
    juce::Array<double> getAvailableSampleRates() override { return {48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {480}; }
    int getDefaultBufferSize() override { return 480; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        isOpen_ = true;
        return {};
    }
    void close() override
    {
        stop();
        isOpen_ = false;
        closes->fetch_add(1);
    }
    bool isOpen() override { return isOpen_; }
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart(this);
        const std::lock_guard<std::mutex> hold(lock);
        callback = newCallback;
    }
    void stop() override { dropCallback(); }
    bool isPlaying() override
    {
        const std::lock_guard<std::mutex> hold(lock);
        return callback != nullptr;
    }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 480; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** The server's shutdown, on a thread of its own: the callback is dropped at once, and told
        once `tell` is released. */
    std::thread shutDown(std::shared_future<void> tell)
    {
        juce::AudioIODeviceCallback* dropped = nullptr;
        {
            const std::lock_guard<std::mutex> hold(lock);
            dropped = std::exchange(callback, nullptr);
        }
        return std::thread([dropped, tell] {
            tell.wait();
            if (dropped != nullptr)
                dropped->audioDeviceStopped();
        });
    }

private:
    void dropCallback()
    {
        juce::AudioIODeviceCallback* old = nullptr;
        {
            const std::lock_guard<std::mutex> hold(lock);
            old = std::exchange(callback, nullptr);
        }
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    std::shared_ptr<std::atomic<int>> closes;
    std::mutex lock;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool isOpen_ = false;
};

/** An input whose devices the test hands it. As the JACK input does, it keeps each device it
    lets go, closed, with its link: the server's thread may still be on its way to the link. */
class HandedInput : public CallbackInput
{
public:
    ~HandedInput() override { stop(); }

    juce::AudioIODevice* heldDevice() { return device.get(); }
    bool heldDeviceStoppedByItself() { return link != nullptr && link->stoppedByItself(); }

    void startWith(ShuttingDevice* created)
    {
        adoptDevice(created);
        device->open({}, {}, 48000.0, 480);
        running = true;
        startDevice();
    }

protected:
    void disposeDevice(std::unique_ptr<juce::AudioIODevice> stopped, std::unique_ptr<DeviceLink> cutLink) override
    {
        stopped->close();
        kept.push_back({std::move(cutLink), std::move(stopped)});
    }

private:
    struct Kept
    {
        std::unique_ptr<DeviceLink> link;
        std::unique_ptr<juce::AudioIODevice> device;
    };
    std::vector<Kept> kept;
};

std::shared_future<void> released(std::promise<void>& gate)
{
    return gate.get_future().share();
}

/** A handed input on a stereo map, with the notices it sends from any thread. */
struct HandedFixture : Fixture
{
    std::mutex noticeLock;
    std::vector<juce::String> notices;
    HandedInput handed; // goes first: nothing can tell it anything once the notices are gone

    HandedFixture()
    {
        handed.setNoticeHandler([this](const juce::String& text) {
            const std::lock_guard<std::mutex> hold(noticeLock);
            notices.push_back(text);
        });
        handed.setChannelMap(mapWithSources(2, {0, 1}));
    }

    std::vector<juce::String> noticesSoFar()
    {
        const std::lock_guard<std::mutex> hold(noticeLock);
        return notices;
    }
};
} // namespace

TEST(AudioInputJuce, AStopThatComesLateFromALetGoDeviceTouchesNothing)
{
    HandedFixture f;
    HandedInput& input = f.handed;

    // The server shuts the first device down while the user stops it: the shutdown has taken
    // the device's callback, but tells it only after the input has let the device go.
    auto firstCloses = std::make_shared<std::atomic<int>>(0);
    auto secondCloses = std::make_shared<std::atomic<int>>(0);
    auto* first = new ShuttingDevice("first", firstCloses);
    input.startWith(first);
    std::promise<void> gate;
    std::thread server = first->shutDown(released(gate));
    input.stop();

    // A healthy second device runs; then the first one's late news arrives.
    input.startWith(new ShuttingDevice("second", secondCloses));
    gate.set_value();
    server.join();
    EXPECT_TRUE(input.isRunning()) << "an old device's stop is no news of the new one";
    EXPECT_TRUE(input.isPlaying());
    EXPECT_TRUE(f.noticesSoFar().empty());

    // The second device is closed when let go, as any device is.
    input.stop();
    EXPECT_EQ(secondCloses->load(), 1);
    EXPECT_EQ(firstCloses->load(), 1);
}

TEST(AudioInputJuce, ADeviceThatStopsByItselfIsToldOnceAndRemembersIt)
{
    HandedFixture f;
    HandedInput& input = f.handed;
    input.startWith(new ShuttingDevice("gone", std::make_shared<std::atomic<int>>(0)));

    std::promise<void> gate;
    std::thread server = static_cast<ShuttingDevice*>(input.heldDevice())->shutDown(released(gate));
    gate.set_value();
    server.join();
    EXPECT_FALSE(input.isRunning());
    EXPECT_TRUE(input.heldDeviceStoppedByItself());
    EXPECT_EQ(f.noticesSoFar(), std::vector<juce::String>{"Audio device \"gone\" has stopped."});
}
