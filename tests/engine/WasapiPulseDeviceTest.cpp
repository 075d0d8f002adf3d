// The WASAPI device type and devices on the test PulseAudio server (tests/servers.d/pulse.sh):
// the device lists, loopback of the sinks playing tones, and a sink that goes away.

#include "common/Poll.h"
#include "WasapiRecordingCallback.h"
#include "engine/input/WasapiDeviceType.h"
#include "platform/PulseTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace WasapiLoopbackClasses;

juce::BigInteger channelRange(int count)
{
    juce::BigInteger bits;
    bits.setRange(0, count, true);
    return bits;
}

std::unique_ptr<WASAPIAudioIODeviceType> scannedType()
{
    auto type = std::make_unique<WASAPIAudioIODeviceType>();
    type->scanForDevices();
    return type;
}

std::unique_ptr<juce::AudioIODevice> create(WASAPIAudioIODeviceType& type, const juce::String& output, const juce::String& input)
{
    return std::unique_ptr<juce::AudioIODevice>(type.createDevice(output, input));
}

/** RMS level of one channel over whole blocks, skipping the first `skipBlocks`. */
std::vector<double> blockLevels(const std::vector<float>& channel, int blockSize, int skipBlocks)
{
    std::vector<double> levels;
    for (std::size_t start = std::size_t(skipBlocks) * blockSize; start + blockSize <= channel.size(); start += blockSize)
        levels.push_back(pulsetest::rmsDb(channel.data() + start, blockSize));
    return levels;
}

TEST(WasapiPulse, WithoutAServerTheListsAreEmpty)
{
    pulsetest::ScopedNoServer noServer;
    auto type = scannedType();
    EXPECT_TRUE(type->getDeviceNames(false).isEmpty());
    EXPECT_TRUE(type->getDeviceNames(true).isEmpty());
    EXPECT_EQ(create(*type, "NullA", "NullA"), nullptr);
}

TEST(WasapiPulse, DeviceListsPutTheDefaultFirstAndNumberRepeatedNames)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    auto type = scannedType();
    const auto outputs = type->getDeviceNames(false);
    const auto inputs = type->getDeviceNames(true);

    ASSERT_FALSE(outputs.isEmpty());
    EXPECT_EQ(outputs[0], "NullA"); // the default sink
    for (const char* name : {"NullA (2)", "Null6", "Null32"})
        EXPECT_TRUE(outputs.contains(name)) << name;
    EXPECT_FALSE(outputs.contains("NullA (3)"));

    ASSERT_FALSE(inputs.isEmpty());
    EXPECT_EQ(inputs[0], "Sine source at 440 Hz"); // the default source
    for (const auto& name : inputs)
        EXPECT_FALSE(name.startsWith("Monitor of")) << name;

    // Each of the two "NullA" names opens its own sink.
    auto first = create(*type, "NullA", "NullA");
    auto second = create(*type, "NullA (2)", "NullA (2)");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(type->getIndexOfDevice(first.get(), false), 0);
    EXPECT_EQ(type->getIndexOfDevice(second.get(), false), outputs.indexOf("NullA (2)"));
    EXPECT_EQ(type->getIndexOfDevice(second.get(), true), -1);
    EXPECT_EQ(type->getDefaultDeviceIndex(false), 0);
}

TEST(WasapiPulse, CreateDeviceChoosesLoopbackOrCaptureByTheNamesGiven)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    auto type = scannedType();
    const juce::String capture = "Sine source at 440 Hz";

    EXPECT_EQ(create(*type, capture, capture), nullptr);   // a capture endpoint has no loopback
    EXPECT_EQ(create(*type, "", "NullA"), nullptr);        // a render endpoint is no capture device
    EXPECT_EQ(create(*type, "Nowhere", "Nowhere"), nullptr);

    auto loopback = create(*type, "NullA", "NullA");
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(loopback->getName(), "NullA");
    EXPECT_EQ(loopback->getTypeName(), "Windows Audio");
    EXPECT_EQ(loopback->getOutputChannelNames(), juce::StringArray("Output channel 1", "Output channel 2"));
    EXPECT_EQ(loopback->getInputChannelNames(), juce::StringArray("Input channel 1", "Input channel 2"));

    auto mic = create(*type, "", capture);
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->getName(), capture);
    EXPECT_EQ(mic->getInputChannelNames(), juce::StringArray("Input channel 1"));
    EXPECT_TRUE(mic->getOutputChannelNames().isEmpty());
}

TEST(WasapiPulse, BufferSizesAndDefaultsComeFromTheTenMillisecondPeriod)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    auto type = scannedType();
    auto device = create(*type, "NullA", "NullA");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getAvailableSampleRates(), juce::Array<double>(48000.0));
    EXPECT_EQ(device->getDefaultBufferSize(), 480);
    const juce::Array<int> sizes{480, 512, 576, 640, 704, 768, 832, 896, 960, 1024, 1152, 1280, 1408, 1536, 1664, 1792, 1920, 2048};
    EXPECT_EQ(device->getAvailableBufferSizes(), sizes);

    ASSERT_EQ(device->open(channelRange(2), channelRange(2), 0, 0), "");
    EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 480);
    EXPECT_GT(device->getInputLatencyInSamples(), 480);
    ASSERT_EQ(device->open(channelRange(2), channelRange(2), 0, 100), "");
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 480); // never below the period
    ASSERT_EQ(device->open(channelRange(2), channelRange(2), 0, 960), "");
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 960);
    device->close();
}

TEST(WasapiPulse, LoopbackDeliversTheSinksSineAtItsLevel)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    struct Case
    {
        const char* sink;
        double rate;
        int channels;
        int blockSize;
        int toneChannel; // -1: every channel
    };
    const Case cases[] = {
        {"NullA", 48000.0, 2, 480, -1},
        {"Null6", 44100.0, 6, 441, 2}, // the tone is on the centre channel, third in WAVE order
        {"Null32", 32000.0, 2, 320, -1},
    };
    auto type = scannedType();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sink);
        auto device = create(*type, c.sink, c.sink);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->open(channelRange(8), channelRange(8), 0, 0), "");
        EXPECT_EQ(device->getCurrentSampleRate(), c.rate);
        EXPECT_EQ(device->getInputChannelNames().size(), c.channels);

        WasapiRecordingCallback callback;
        device->start(&callback);
        ASSERT_TRUE(callback.waitForBlocks(30, testwait::guardMs));
        device->close();

        EXPECT_EQ(callback.rateAtStart(), c.rate);
        for (const int size : callback.sizes())
            ASSERT_EQ(size, c.blockSize);
        for (const int count : callback.channelCounts())
            ASSERT_EQ(count, c.channels);
        // Every block holds exactly ten cycles of the 1 kHz tone.
        const auto samples = callback.samples();
        for (int channel = 0; channel < c.channels; ++channel)
            for (const double level : blockLevels(samples[std::size_t(channel)], c.blockSize, 5))
            {
                if (c.toneChannel < 0 || channel == c.toneChannel)
                    ASSERT_NEAR(level, pulsetest::sineLevelDb(), 0.1) << "channel " << channel;
                else
                    ASSERT_LT(level, -120.0) << "channel " << channel;
            }
    }
}

TEST(WasapiPulse, CaptureDeviceRecordsTheSource)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    auto type = scannedType();
    auto device = create(*type, "", "Sine source at 440 Hz");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->open(channelRange(1), {}, 0, 0), "");
    EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
    WasapiRecordingCallback callback;
    device->start(&callback);
    ASSERT_TRUE(callback.waitForBlocks(55, testwait::guardMs));
    device->close();

    // 24000 frames after the first five blocks: 220 whole cycles of 440 Hz.
    const auto samples = callback.samples();
    ASSERT_EQ(samples.size(), 1u);
    ASSERT_GE(samples[0].size(), 26400u);
    const double level = pulsetest::rmsDb(samples[0].data() + 2400, 24000);
    EXPECT_GT(level, -40.0);
    EXPECT_LT(level, 0.0);
}

TEST(WasapiPulse, StopWaitsForARunningCallback)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    struct SlowCallback : WasapiRecordingCallback
    {
        std::atomic<bool> inside{false}, stoppedWhileInside{false};
        void audioDeviceIOCallbackWithContext(const float* const* in, int numIn, float* const* out, int numOut, int n,
                                              const juce::AudioIODeviceCallbackContext& context) override
        {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            WasapiRecordingCallback::audioDeviceIOCallbackWithContext(in, numIn, out, numOut, n, context);
            inside = false;
        }
        void audioDeviceStopped() override
        {
            stoppedWhileInside = inside.load();
            WasapiRecordingCallback::audioDeviceStopped();
        }
    } callback;

    auto type = scannedType();
    auto device = create(*type, "NullA", "NullA");
    ASSERT_EQ(device->open(channelRange(2), channelRange(2), 0, 0), "");
    device->start(&callback);
    ASSERT_TRUE(callback.waitForBlocks(1, testwait::guardMs));
    while (!callback.inside)
        std::this_thread::yield();
    device->stop();
    EXPECT_FALSE(callback.inside.load());
    EXPECT_FALSE(callback.stoppedWhileInside.load());
    EXPECT_EQ(callback.calls().back(), "stopped");
    EXPECT_FALSE(device->isPlaying());
    EXPECT_TRUE(device->isOpen()); // stopped, not closed: the thread goes on reading
    device->close();
}

TEST(WasapiPulse, ASinkUnloadedWhileMeteringIsReportedAndNotReplaced)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    pulsetest::ScopedNullSink sink("kestalGone", 48000, 2, "GoneSoon");
    ASSERT_TRUE(sink.loaded());
    auto type = scannedType();
    auto device = create(*type, "GoneSoon", "GoneSoon");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->open(channelRange(2), channelRange(2), 0, 0), "");
    WasapiRecordingCallback callback;
    device->start(&callback);
    ASSERT_TRUE(callback.waitForBlocks(3, testwait::guardMs)); // a new null sink first ends a long block

    sink.unload();
    ASSERT_TRUE(callback.waitForError(testwait::guardMs));
    EXPECT_EQ(callback.errorTexts(), std::vector<std::string>{WASAPIAudioIODevice::deviceLostText});
    testwait::pollUntil([&] { return !device->isPlaying(); });
    EXPECT_FALSE(device->isPlaying());

    // Not moved to another sink: no block comes after the loss.
    const auto blocks = callback.blockCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(callback.blockCount(), blocks);

    const auto before = std::chrono::steady_clock::now();
    device->close();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
    EXPECT_EQ(callback.calls().back(), "stopped");

    // Opening it again fails plainly: the endpoint is gone.
    EXPECT_EQ(device->open(channelRange(2), channelRange(2), 0, 0), "Couldn't open the input device!");
}
} // namespace
