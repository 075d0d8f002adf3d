// The WASAPI device classes over scripted endpoints: the cases a real server cannot produce
// on demand (packet sizes, refused formats, a failed start, a stall, a lost stream).

#include "common/Poll.h"
#include "WasapiRecordingCallback.h"
#include "WasapiScriptedEndpoints.h"
#include "engine/input/WasapiDeviceType.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace WasapiLoopbackClasses;
using scripted::positionValue;

juce::BigInteger channelRange(int count)
{
    juce::BigInteger bits;
    bits.setRange(0, count, true);
    return bits;
}

scripted::EndpointScript mic()
{
    scripted::EndpointScript e;
    e.id = "{mic}";
    e.name = "Mic";
    return e;
}

scripted::EndpointScript speakers()
{
    auto e = mic();
    e.id = "{speakers}";
    e.name = "Speakers";
    e.flow = kestal::coreaudio::DataFlow::render;
    return e;
}

/** A scripted system with the given endpoints, and a device type over it. */
struct Rig
{
    std::shared_ptr<scripted::System> system = std::make_shared<scripted::System>();
    std::unique_ptr<WASAPIAudioIODeviceType> type;

    explicit Rig(std::vector<scripted::EndpointScript> endpoints)
    {
        system->endpoints = std::move(endpoints);
        type = std::make_unique<WASAPIAudioIODeviceType>(system->factory());
        type->scanForDevices();
    }

    std::unique_ptr<juce::AudioIODevice> capture(const juce::String& name) { return std::unique_ptr<juce::AudioIODevice>(type->createDevice("", name)); }
    std::unique_ptr<juce::AudioIODevice> loopback(const juce::String& name) { return std::unique_ptr<juce::AudioIODevice>(type->createDevice(name, name)); }
};

/** Every sample of every channel holds its own position, starting at `firstFrame`. */
void expectPositions(const std::vector<std::vector<float>>& channels, long firstFrame, std::size_t frames)
{
    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        ASSERT_GE(channels[c].size(), frames);
        for (std::size_t f = 0; f < frames; ++f)
            ASSERT_EQ(channels[c][f], positionValue(firstFrame + long(f), int(c))) << "channel " << c << " frame " << f;
    }
}

struct IdleThread : juce::Thread
{
    IdleThread() : juce::Thread("idle") {}
    void run() override {}
};

/** A capture device on the scripted "Mic", open on both channels and started. */
class WasapiScriptedMic : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = rig.capture("Mic");
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->open(channelRange(2), {}, 0, 0), "");
        device->start(&callback);
    }

    Rig rig{{mic()}};
    WasapiRecordingCallback callback; // outlives the device, which tells it when it stops
    std::unique_ptr<juce::AudioIODevice> device;
};

TEST(WasapiScripted, ReservoirKeepsTheRestOfAPacketForTheNextBuffers)
{
    auto system = std::make_shared<scripted::System>();
    system->endpoints = {mic()};
    auto endpoint = system->factory()()->enumerateAudioEndpoints().front();
    WASAPIInputDevice stream(endpoint, 0, std::make_shared<kestal::coreaudio::ClientEvent>());
    ASSERT_TRUE(stream.open(48000, channelRange(2)));

    IdleThread thread;
    juce::AudioBuffer<float> buffer(2, 480);
    system->push({1056, 1056});
    // 1056 fills 480 and keeps 576; the next buffer takes 480 of them; the one after starts
    // with the last 96 and reads 384 of a new packet, keeping its other 672.
    const int reservoirAfter[] = {576, 96, 672};
    long frame = 0;
    for (const int expected : reservoirAfter)
    {
        ASSERT_EQ(stream.copyBuffers(buffer.getArrayOfWritePointers(), 2, 480, thread), StreamResult::done);
        EXPECT_EQ(stream.reservoirSize, expected);
        std::vector<std::vector<float>> channels{{buffer.getReadPointer(0), buffer.getReadPointer(0) + 480},
                                                 {buffer.getReadPointer(1), buffer.getReadPointer(1) + 480}};
        expectPositions(channels, frame, 480);
        frame += 480;
    }
}

TEST_F(WasapiScriptedMic, PacketsOfAnySizeArriveWholeAndInOrder)
{
    // The last packet is larger than the client said any would be: still nothing is lost.
    rig.system->push({1056, 7, 480, 1, 1056, 20000});
    const std::size_t frames = 1056 + 7 + 480 + 1 + 1056 + 20000;
    ASSERT_TRUE(callback.waitForBlocks(frames / 480, testwait::guardMs));
    device->close();

    for (const int size : callback.sizes())
        EXPECT_EQ(size, 480);
    expectPositions(callback.samples(), 0, (frames / 480) * 480);
}

TEST(WasapiScripted, SampleFormatsAreTriedFloatFirstThenIntegersWideToNarrow)
{
    struct Case
    {
        int acceptedBits;
        bool acceptedFloat;
        std::size_t attempts;
        bool checkSamples;
    };
    const Case cases[] = {
        {32, true, 1, true},
        {32, false, 2, true},
        {24, false, 3, true},
        {16, false, 4, false},
        {8, false, 4, false}, // nothing the device asks for: the open fails
    };
    const struct
    {
        std::uint16_t tag;
        bool isFloat;
        std::uint16_t bits;
    } order[] = {{0xFFFE, true, 32}, {0xFFFE, false, 32}, {0xFFFE, false, 24}, {1, false, 16}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.acceptedBits);
        auto endpoint = mic();
        endpoint.accepts = [c](const kestal::coreaudio::WaveFormat& f)
        { return f.bitsPerSample == c.acceptedBits && f.isFloat() == c.acceptedFloat && f.channels == 2; };
        Rig rig({endpoint});
        auto device = rig.capture("Mic");
        ASSERT_NE(device, nullptr);
        const auto error = device->open(channelRange(2), {}, 0, 0);

        const auto attempts = rig.system->initializeAttempts();
        ASSERT_EQ(attempts.size(), c.attempts);
        for (std::size_t i = 0; i < attempts.size(); ++i)
        {
            EXPECT_EQ(attempts[i].formatTag, order[i].tag);
            EXPECT_EQ(attempts[i].isFloat(), order[i].isFloat);
            EXPECT_EQ(attempts[i].bitsPerSample, order[i].bits);
            EXPECT_EQ(attempts[i].samplesPerSec, 48000u);
            if (attempts[i].formatTag == 0xFFFE)
            {
                EXPECT_EQ(attempts[i].channelMask, 0x3u);
            }
        }
        if (c.acceptedBits == 8)
        {
            EXPECT_EQ(error, "Couldn't open the input device!");
            continue;
        }
        ASSERT_EQ(error, "");
        if (!c.checkSamples)
            continue;
        WasapiRecordingCallback callback;
        device->start(&callback);
        rig.system->push({480});
        ASSERT_TRUE(callback.waitForBlocks(1, testwait::guardMs));
        device->close();
        expectPositions(callback.samples(), 0, 480);
    }
}

TEST(WasapiScripted, ChannelsBeyondTheEndpointAreDroppedAndTheMaskIsTheMixFormats)
{
    auto stereo = mic();
    auto surround = mic();
    surround.id = "{surround}";
    surround.name = "Surround";
    surround.mix = scripted::floatFormat(48000, 6, 0x60F); // 5.1 with side instead of back
    Rig rig({stereo, surround});

    auto device = rig.capture("Mic");
    ASSERT_EQ(device->open(channelRange(8), {}, 0, 0), "");
    EXPECT_EQ(device->getActiveInputChannels(), channelRange(2));
    EXPECT_EQ(device->getInputChannelNames(), juce::StringArray("Input channel 1", "Input channel 2"));
    device->close();

    device = rig.capture("Surround");
    ASSERT_EQ(device->open(channelRange(6), {}, 0, 0), "");
    const auto attempts = rig.system->initializeAttempts();
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.back().channelMask, 0x60Fu);
}

TEST(WasapiScripted, RatesAreTheMixRateAndTheProbeRatesTheEndpointTakes)
{
    auto endpoint = mic();
    endpoint.mix = scripted::floatFormat(44100, 2, 0x3);
    endpoint.otherRates = {96000, 48000, 22050};
    Rig rig({endpoint});
    auto device = rig.capture("Mic");
    EXPECT_EQ(device->getAvailableSampleRates(), juce::Array<double>(44100.0, 48000.0, 96000.0));
    EXPECT_EQ(device->getDefaultBufferSize(), 441);
}

TEST(WasapiScripted, AStreamThatDoesNotStartFailsTheOpen)
{
    auto endpoint = mic();
    endpoint.startFails = true;
    Rig rig({endpoint});
    auto device = rig.capture("Mic");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->open(channelRange(2), {}, 0, 0), "Couldn't open the input device!");
    EXPECT_EQ(device->getLastError(), "Couldn't open the input device!");
    EXPECT_FALSE(device->isOpen());
}

TEST_F(WasapiScriptedMic, AStallDeliversNoBlockUntilAudioComesAgain)
{

    rig.system->push({480});
    ASSERT_TRUE(callback.waitForBlocks(1, testwait::guardMs));
    // Past the 1000 ms wait for the client event: no block may repeat the old samples.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(callback.blockCount(), 1u);

    rig.system->push({480});
    ASSERT_TRUE(callback.waitForBlocks(2, testwait::guardMs));
    device->close();
    expectPositions(callback.samples(), 0, 960);
}

TEST_F(WasapiScriptedMic, ALostStreamIsReportedOnceAndTheThreadStops)
{
    rig.system->push({480});
    ASSERT_TRUE(callback.waitForBlocks(1, testwait::guardMs));

    rig.system->loseStreams();
    ASSERT_TRUE(callback.waitForError(testwait::guardMs));
    testwait::pollUntil([&] { return !device->isPlaying(); });
    EXPECT_FALSE(device->isPlaying());

    // The thread has ended: no more calls into the stream, no more blocks.
    const int calls = rig.system->packetSizeCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.system->packetSizeCalls(), calls);
    EXPECT_EQ(callback.blockCount(), 1u);
    EXPECT_EQ(callback.errorTexts(), std::vector<std::string>{WASAPIAudioIODevice::deviceLostText});

    device->close();
    EXPECT_EQ(callback.calls(), (std::vector<std::string>{"start", "block", "error", "stopped"}));
}

TEST(WasapiScripted, AStreamLostBeforeStartIsReportedToTheCallback)
{
    Rig rig({mic()});
    auto device = rig.capture("Mic");
    ASSERT_EQ(device->open(channelRange(2), {}, 0, 0), "");
    rig.system->loseStreams();
    testwait::pollUntil([&] { return !device->isOpen(); });
    ASSERT_FALSE(device->isOpen());

    WasapiRecordingCallback callback;
    device->start(&callback);
    EXPECT_FALSE(device->isPlaying());
    EXPECT_EQ(callback.calls(), std::vector<std::string>{"error"});
}

TEST_F(WasapiScriptedMic, CloseWakesAThreadThatWaitsForAudio)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto before = std::chrono::steady_clock::now();
    device->close();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(900)) << "close waited for the 1000 ms wait to run out";
    EXPECT_EQ(callback.calls(), (std::vector<std::string>{"start", "stopped"}));
}

TEST(WasapiScripted, LoopbackRunsASilentRenderSideOnTheSameEndpoint)
{
    Rig rig({speakers()});
    auto device = rig.loopback("Speakers");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->open(channelRange(2), channelRange(2), 0, 0), "");
    EXPECT_EQ(device->getOutputChannelNames().size(), 2);
    WasapiRecordingCallback callback;
    device->start(&callback);
    rig.system->push({480, 480});
    ASSERT_TRUE(callback.waitForBlocks(2, testwait::guardMs));
    device->close();

    EXPECT_GE(rig.system->renderedFrames(), 480);
    EXPECT_EQ(rig.system->loudestRenderedSample(), 0.0f);
    expectPositions(callback.samples(), 0, 960);
}
} // namespace
