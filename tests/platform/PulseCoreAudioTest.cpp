/*
 * Tests the sound layer built on a PulseAudio server: sinks listed as render endpoints and
 * non-monitor sources as capture endpoints, the defaults, a server that stops answering, mix
 * formats, loopback capture, render streams and a sink that disappears. Most tests need a running
 * test server and begin with KESTAL_REQUIRE_PULSE_SERVER. The shared path is findEndpoint, then
 * OpenStream to activate, initialize and attach an event, then start and OpenStream::read to pull
 * packets. The last test checks joinProAudioThreadClass on throw-away threads.
 */
#include "common/Poll.h"
#include "platform/PulseTestServer.h"
#include "platform/coreaudio/CoreAudio.h"
#include "platform/coreaudio/PulseConnection.h"
#include "platform/coreaudio/PulseEndpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
using namespace kestal::coreaudio;

std::shared_ptr<Endpoint> findEndpoint(const std::string& id)
{
    // A fresh enumerator on each call; null when no server can be reached, and null again when no
    // endpoint has the id.
    auto enumerator = createDeviceEnumerator();
    if (enumerator == nullptr)
        return nullptr;
    for (auto& endpoint : enumerator->enumerateAudioEndpoints())
        if (endpoint->getId() == id)
            return endpoint;
    return nullptr;
}

/** A started stream on an endpoint, with its event. */
struct OpenStream
{
    // Left null when the endpoint is missing or any setup step fails, so tests check it before
    // use.
    std::unique_ptr<AudioClient> client;
    // Given to the client by setEventHandle; read waits on it when no packet is ready.
    std::shared_ptr<ClientEvent> event = std::make_shared<ClientEvent>();
    // Filled by getMixFormat and passed to initialize unchanged, since only the mix format is
    // accepted; read uses its channel count to size packets.
    WaveFormat format;

    OpenStream(const std::string& id, std::uint32_t flags)
    {
        auto endpoint = findEndpoint(id);
        if (endpoint == nullptr)
            return;
        client = endpoint->activate();
        // The event-callback flag is always added, as read depends on the event being signalled.
        if (client == nullptr || client->getMixFormat(format) != Status::ok
            || client->initialize(flags | streamFlagEventCallback, format) != Status::ok
            || client->setEventHandle(event) != Status::ok)
            client.reset();
    }

    /** Reads whole packets until `frames` frames have come; false on a loss, or after 3 s
        without data (a new null sink first ends the long block it is rendering). */
    bool read(std::vector<float>& samples, std::size_t frames, std::vector<std::uint32_t>* packetSizes = nullptr)
    {
        // Failed waits are counted over the whole call and never reset when data comes.
        int timeOuts = 0;
        // The target counts samples already in the vector, so `frames` is a total; a caller
        // wanting 480 more passes the current frame count plus 480.
        while (samples.size() < frames * format.channels)
        {
            std::uint32_t size = 0;
            if (client->getNextPacketSize(size) != Status::ok)
                return false;
            // A size of zero means no packet is ready yet, so wait up to a second on the event and
            // look again.
            if (size == 0)
            {
                if (!event->wait(1000) && ++timeOuts == 3)
                    return false;
                continue;
            }
            const std::uint8_t* data = nullptr;
            std::uint32_t flags = 0;
            if (client->getBuffer(data, size, flags) != Status::ok)
                return false;
            const auto* first = reinterpret_cast<const float*>(data);
            // The mix format is 32-bit float, so a packet is `size` interleaved frames; a whole
            // packet is appended, which can overshoot the target.
            samples.insert(samples.end(), first, first + std::size_t(size) * format.channels);
            if (packetSizes != nullptr)
                packetSizes->push_back(size);
            // Each packet is released before the next size is asked for.
            client->releaseBuffer(size);
        }
        return true;
    }
};

TEST(PulseCoreAudio, SinksAreRenderEndpointsAndMonitorsAreNoCaptureEndpoints)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    auto enumerator = createDeviceEnumerator();
    ASSERT_NE(enumerator, nullptr);

    struct Expected
    {
        const char* id;
        const char* name;
        DataFlow flow;
    };
    const Expected expected[] = {
        {"nullA", "NullA", DataFlow::render},
        {"nullA2", "NullA", DataFlow::render},
        {"null6", "Null6", DataFlow::render},
        {"null32", "Null32", DataFlow::render},
        {"sineSource", "Sine source at 440 Hz", DataFlow::capture},
    };
    const auto endpoints = enumerator->enumerateAudioEndpoints();
    for (const auto& e : expected)
    {
        const auto found = std::find_if(endpoints.begin(), endpoints.end(), [&](auto& p) { return p->getId() == e.id; });
        ASSERT_NE(found, endpoints.end()) << e.id;
        EXPECT_EQ((*found)->getFriendlyName(), e.name);
        EXPECT_EQ((*found)->getDataFlow(), e.flow);
    }
    // No monitor source may appear as an endpoint of either flow.
    for (const auto& endpoint : endpoints)
        EXPECT_EQ(endpoint->getId().find(".monitor"), std::string::npos) << endpoint->getId();

    EXPECT_EQ(enumerator->getDefaultAudioEndpoint(DataFlow::render), "nullA");
    EXPECT_EQ(enumerator->getDefaultAudioEndpoint(DataFlow::capture), "sineSource");
}

TEST(PulseCoreAudio, AMonitorAsDefaultSourceLeavesNoDefaultCaptureEndpoint)
{
    pulse::ServerDevices devices;
    devices.defaultSink = "speakers";
    devices.defaultSource = "speakers.monitor";
    devices.sinks = {{"speakers", "Speakers", "speakers.monitor", false, {}, {}}};
    devices.sources = {{"speakers.monitor", "Monitor of Speakers", "", true, {}, {}},
                       {"mic", "Microphone", "", false, {}, {}}};

    // defaultEndpointId works on a plain ServerDevices snapshot, with no server needed: a monitor
    // as default source gives "", a real source gives its name, and a default sink missing from
    // the list gives "".
    EXPECT_EQ(pulse::defaultEndpointId(devices, DataFlow::render), "speakers");
    EXPECT_EQ(pulse::defaultEndpointId(devices, DataFlow::capture), "");
    devices.defaultSource = "mic";
    EXPECT_EQ(pulse::defaultEndpointId(devices, DataFlow::capture), "mic");
    devices.defaultSink = "gone";
    EXPECT_EQ(pulse::defaultEndpointId(devices, DataFlow::render), "");
}

TEST(PulseCoreAudio, NoServerMeansNoEndpoints)
{
    // While this object lives, no server can be reached, so no enumerator is made.
    pulsetest::ScopedNoServer noServer;
    EXPECT_EQ(createDeviceEnumerator(), nullptr);
}

namespace
{
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start)
{
    // Elapsed whole milliseconds since `start`, on the monotonic clock.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What a wait for a server that does not answer may cost: the time-out, and some slack for a
// loaded machine.
constexpr long answerWaitMs = pulse::Connection::answerTimeoutMs;
// Headroom for a loaded machine; a request refused at once must finish within it.
constexpr long slackMs = 1000;
} // namespace

TEST(PulseCoreAudio, AServerThatStopsAnsweringIsWaitedForOnlyOnce)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    pulsetest::PrivateServer server;
    ASSERT_TRUE(server.isRunning());
    ASSERT_EQ(querySoundServer(), ServerState::answers);
    auto enumerator = createDeviceEnumerator();
    ASSERT_NE(enumerator, nullptr);
    ASSERT_FALSE(enumerator->enumerateAudioEndpoints().empty());
    // A started loopback stream is held across the pause to show its calls also fail at once.
    auto stream = std::make_unique<OpenStream>("nullA", streamFlagLoopback);
    ASSERT_NE(stream->client, nullptr);
    ASSERT_EQ(stream->client->start(), Status::ok);

    server.pause();
    // The connection is up, but nothing comes back: one wait runs out, and every later request
    // (of the same connection, or of a new one) is refused at once.
    auto start = Clock::now();
    // The first request after the pause is the one that waits the full answer time-out before
    // giving up.
    EXPECT_TRUE(enumerator->enumerateAudioEndpoints().empty());
    EXPECT_GE(msSince(start), answerWaitMs);
    EXPECT_LT(msSince(start), answerWaitMs + slackMs);
    start = Clock::now();
    EXPECT_EQ(querySoundServer(), ServerState::notAnswering);
    EXPECT_NE(stream->client->stop(), Status::ok);
    // With the server marked as not answering, the default endpoint comes back empty instead of
    // waiting.
    EXPECT_EQ(enumerator->getDefaultAudioEndpoint(DataFlow::render), "");
    EXPECT_LT(msSince(start), slackMs);

    // Let go, the connection goes; a new one is not accepted in time, and is not waited for again.
    stream.reset();
    enumerator.reset();
    start = Clock::now();
    // A new connection waits at most one time-out, and then the next query is refused at once.
    EXPECT_EQ(createDeviceEnumerator(), nullptr);
    EXPECT_LT(msSince(start), answerWaitMs + slackMs);
    start = Clock::now();
    EXPECT_EQ(querySoundServer(), ServerState::notAnswering);
    EXPECT_LT(msSince(start), slackMs);

    // Running again, the server accepts that connection, and everything works as before.
    server.resume();
    // Polls until the server answers again, giving up after testwait::guardMs.
    EXPECT_TRUE(testwait::pollUntil([] { return querySoundServer() == ServerState::answers; }, testwait::guardMs, 20));
    stream = std::make_unique<OpenStream>("nullA", streamFlagLoopback);
    ASSERT_NE(stream->client, nullptr);
    EXPECT_EQ(stream->client->start(), Status::ok);
}

TEST(PulseCoreAudio, MixFormatIsFloatAtTheEndpointsRateChannelsAndMask)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    struct Case
    {
        const char* id;
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {"nullA", 48000, 2, 0x3},
        {"null6", 44100, 6, 0x3F},
        {"null32", 32000, 2, 0x3},
        {"sineSource", 48000, 1, 0x4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto endpoint = findEndpoint(c.id);
        ASSERT_NE(endpoint, nullptr);
        auto client = endpoint->activate();
        ASSERT_NE(client, nullptr);

        WaveFormat mix;
        ASSERT_EQ(client->getMixFormat(mix), Status::ok);
        EXPECT_TRUE(mix.isFloat());
        EXPECT_EQ(mix.bitsPerSample, 32);
        EXPECT_EQ(mix.samplesPerSec, c.rate);
        EXPECT_EQ(mix.channels, c.channels);
        EXPECT_EQ(mix.channelMask, c.mask);

        ReferenceTime defaultPeriod = 0, minimumPeriod = 0;
        ASSERT_EQ(client->getDevicePeriod(defaultPeriod, minimumPeriod), Status::ok);
        // The period is in 100 ns units, so 100000 is 10 ms, the packet length the loopback test
        // expects.
        EXPECT_EQ(defaultPeriod, 100000);

        EXPECT_EQ(client->isFormatSupported(mix, nullptr), Status::ok);
        auto otherRate = mix;
        // Always a rate other than the endpoint's: 48000 becomes 44100, and any other rate becomes
        // 48000.
        otherRate.samplesPerSec = c.rate == 48000 ? 44100 : 48000;
        EXPECT_EQ(client->isFormatSupported(otherRate, nullptr), Status::unsupportedFormat);
        auto stereo16 = mix;
        stereo16.formatTag = waveFormatPcm;
        stereo16.channels = 2;
        stereo16.bitsPerSample = 16;
        WaveFormat closest;
        // A 16-bit stereo request is not taken as it is; the closest match keeps the endpoint's
        // channel count, and initialize with that request is refused.
        EXPECT_EQ(client->isFormatSupported(stereo16, &closest), Status::closestMatch);
        EXPECT_EQ(closest.channels, c.channels);
        EXPECT_EQ(client->initialize(streamFlagEventCallback, stereo16), Status::unsupportedFormat);
    }
}

TEST(PulseCoreAudio, LoopbackRecordsTheSinkInTenMillisecondPackets)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    OpenStream loopback("nullA", streamFlagLoopback);
    ASSERT_NE(loopback.client, nullptr);
    std::uint32_t bufferFrames = 0;
    ASSERT_EQ(loopback.client->getBufferSize(bufferFrames), Status::ok);
    ASSERT_EQ(loopback.client->start(), Status::ok);

    std::vector<float> samples;
    std::vector<std::uint32_t> sizes;
    // Half a second at 48000 Hz, 24,000 frames, with each packet's size kept.
    ASSERT_TRUE(loopback.read(samples, 48000 / 2, &sizes));
    // Whole 10 ms fragments; the sink's timer may split one (more often on a busy machine),
    // but never hands over more. Without the fragment size they would be seconds long.
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), 480u);
    EXPECT_LE(480u, bufferFrames);

    // The last 200 ms (200 whole cycles), each channel.
    const int frames = 9600;
    // The last 9600 frames, 200 ms at 48000 Hz, start 9600 × 2 floats from the end; rmsDb reads
    // every second float, so `tail` is the left channel and `tail + 1` the right.
    const float* tail = samples.data() + samples.size() - std::size_t(frames) * 2;
    EXPECT_NEAR(pulsetest::rmsDb(tail, frames, 2), pulsetest::sineLevelDb(), 0.1);
    EXPECT_NEAR(pulsetest::rmsDb(tail + 1, frames, 2), pulsetest::sineLevelDb(), 0.1);
    EXPECT_EQ(loopback.client->stop(), Status::ok);
}

TEST(PulseCoreAudio, SurroundLoopbackComesInWaveChannelOrder)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    // Null6 plays its tone on the centre channel only; in WAVE order that is channel 2.
    OpenStream loopback("null6", streamFlagLoopback);
    ASSERT_NE(loopback.client, nullptr);
    ASSERT_EQ(loopback.client->start(), Status::ok);
    std::vector<float> samples;
    // Half a second at 44100 Hz, 22,050 frames.
    ASSERT_TRUE(loopback.read(samples, 44100 / 2));

    const int frames = 8820; // 200 ms
    // 8820 frames is 200 ms at 44100 Hz; with six interleaved channels the stride is 6.
    const float* tail = samples.data() + samples.size() - std::size_t(frames) * 6;
    for (int channel = 0; channel < 6; ++channel)
    {
        const double level = pulsetest::rmsDb(tail + channel, frames, 6);
        if (channel == 2)
            EXPECT_NEAR(level, pulsetest::sineLevelDb(), 0.1);
        else
            EXPECT_LT(level, -120.0) << "channel " << channel;
    }
}

TEST(PulseCoreAudio, RenderStreamsRunButAreNeverHeard)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    pulsetest::ScopedNullSink sink("kestalRender", 48000, 2, "RenderTest");
    ASSERT_TRUE(sink.loaded());
    // Flags 0 make a render stream; the loopback on the same sink shows what the sink actually
    // plays.
    OpenStream render(sink.name, 0);
    OpenStream loopback(sink.name, streamFlagLoopback);
    ASSERT_NE(render.client, nullptr);
    ASSERT_NE(loopback.client, nullptr);
    std::uint32_t size = 0;
    ASSERT_EQ(render.client->getBufferSize(size), Status::ok);
    ASSERT_EQ(render.client->start(), Status::ok);
    ASSERT_EQ(loopback.client->start(), Status::ok);

    // Keep the render buffer full of a loud constant while the loopback records the sink.
    std::vector<float> heard;
    std::uint32_t mostQueued = 0;
    while (heard.size() < 9600 * 2)
    {
        std::uint32_t padding = 0;
        ASSERT_EQ(render.client->getCurrentPadding(padding), Status::ok);
        // Padding is what is still queued; only the free part of the buffer, size minus padding,
        // is asked for and filled with 0.5.
        if (padding < size)
        {
            std::uint8_t* data = nullptr;
            ASSERT_EQ(render.client->getRenderBuffer(size - padding, data), Status::ok);
            auto* out = reinterpret_cast<float*>(data);
            std::fill(out, out + std::size_t(size - padding) * 2, 0.5f);
            ASSERT_EQ(render.client->releaseRenderBuffer(size - padding, 0), Status::ok);
            // Padding is read again after the write, so mostQueued sees the fuller queue.
            ASSERT_EQ(render.client->getCurrentPadding(padding), Status::ok);
        }
        mostQueued = std::max(mostQueued, padding);
        // Half the float count is the frames heard so far, so each pass waits for 480 more, one 10
        // ms packet.
        ASSERT_TRUE(loopback.read(heard, heard.size() / 2 + 480));
    }
    // Frames were queued on the render side, yet the sink carried only zeros.
    EXPECT_GT(mostQueued, 0u);
    EXPECT_EQ(*std::max_element(heard.begin(), heard.end()), 0.0f);
    EXPECT_EQ(*std::min_element(heard.begin(), heard.end()), 0.0f);
}

TEST(PulseCoreAudio, UnloadedSinkEndsItsStreamsInsteadOfMovingThem)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    pulsetest::ScopedNullSink sink("kestalLost", 48000, 2, "LossTest");
    ASSERT_TRUE(sink.loaded());
    OpenStream loopback(sink.name, streamFlagLoopback);
    ASSERT_NE(loopback.client, nullptr);

    struct Sink : AudioSessionEvents
    {
        // Atomic because the count is changed inside the disconnect callback.
        std::atomic<int> removals{0};
        void onSessionDisconnected(DisconnectReason reason) override
        {
            if (reason == DisconnectReason::deviceRemoval)
                ++removals;
        }
    } session;
    ASSERT_EQ(loopback.client->registerSessionNotification(&session), Status::ok);
    ASSERT_EQ(loopback.client->start(), Status::ok);
    std::vector<float> samples;
    // One packet confirms the stream runs before the sink goes.
    ASSERT_TRUE(loopback.read(samples, 480));

    sink.unload();
    Status status = Status::ok;
    const auto end = Clock::now() + std::chrono::milliseconds(testwait::guardMs);
    // Drains packets, or waits up to 100 ms when none is ready, until a call fails or
    // testwait::guardMs runs out.
    while (status == Status::ok && Clock::now() < end)
    {
        std::uint32_t size = 0;
        status = loopback.client->getNextPacketSize(size);
        if (status == Status::ok && size == 0)
            loopback.event->wait(100);
        else if (status == Status::ok)
        {
            const std::uint8_t* data = nullptr;
            std::uint32_t flags = 0;
            loopback.client->getBuffer(data, size, flags);
            loopback.client->releaseBuffer(size);
        }
    }
    EXPECT_EQ(status, Status::deviceInvalidated);
    // Unloading the sink must be reported exactly once, as a device removal.
    EXPECT_EQ(session.removals.load(), 1);
    std::uint32_t size = 0;
    // Once invalidated, the stream stays so: later packet queries and start also fail with
    // deviceInvalidated.
    EXPECT_EQ(loopback.client->getNextPacketSize(size), Status::deviceInvalidated);
    EXPECT_EQ(loopback.client->start(), Status::deviceInvalidated);
    // Unregistering still succeeds on a stream that is invalidated.
    EXPECT_EQ(loopback.client->unregisterSessionNotification(&session), Status::ok);
}
TEST(ProAudioThreadClass, OrdersLikeTheFrameworksRealTimeScale)
{
    struct Seen
    {
        bool joined = false;
        int policy = 0;
        int priority = 0;
    };
    auto join = [](int priority)
    {
        Seen seen;
        // Each request runs on a new thread joined at once, so the test thread's own scheduling is
        // never changed and `seen` is complete before it is returned.
        std::thread([&] {
            seen.joined = joinProAudioThreadClass(priority);
            sched_param param{};
            pthread_getschedparam(pthread_self(), &seen.policy, &param);
            seen.priority = param.sched_priority;
        }).join();
        return seen;
    };
    const auto eight = join(8);
    // A false result from joinProAudioThreadClass means the system refused real-time scheduling,
    // so the test is skipped rather than failed.
    if (!eight.joined)
        GTEST_SKIP() << "real-time scheduling not permitted here";
    const auto seven = join(7);
    EXPECT_EQ(eight.policy, SCHED_RR);
    EXPECT_EQ(eight.priority, 79); // 1 + 98 * 8 / 10, as JUCE maps 8 of 10
    // A higher level must give a higher thread priority.
    EXPECT_GT(eight.priority, seven.priority);
}
} // namespace
