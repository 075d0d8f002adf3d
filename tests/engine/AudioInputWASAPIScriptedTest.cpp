// The WASAPI input over scripted endpoints, for what a sound server cannot be made to do on
// demand: every converted rate with its exact block stream, refusals and failed opens, and a
// stream lost while the device starts.

#include "common/Poll.h"
#include "AudioInputWASAPIFixture.h"
#include "TestMaps.h"
#include "WasapiScriptedEndpoints.h"

#include "engine/input/AudioInputWASAPI.h"
#include "engine/input/WasapiDeviceType.h"

#include <gtest/gtest.h>

namespace
{
using WasapiLoopbackClasses::WASAPIAudioIODeviceType;
namespace coreaudio = kestal::coreaudio;

scripted::EndpointScript endpoint(const char* id, const char* name, coreaudio::DataFlow flow, std::uint32_t rate = 48000,
                                  std::uint16_t channels = 2)
{
    scripted::EndpointScript e;
    e.id = id;
    e.name = name;
    e.flow = flow;
    e.mix = scripted::floatFormat(rate, channels, channels == 2 ? 0x3 : 0x3F);
    return e;
}

std::unique_ptr<AudioInputWASAPI> inputOver(const std::shared_ptr<scripted::System>& system)
{
    return std::make_unique<AudioInputWASAPI>(std::make_unique<WASAPIAudioIODeviceType>(system->factory()));
}

void pushPackets(scripted::System& system, int count, std::uint32_t frames)
{
    for (int i = 0; i < count; ++i)
        system.push({frames});
}

const auto render = coreaudio::DataFlow::render;
const auto capture = coreaudio::DataFlow::capture;
} // namespace

TEST(AudioInputWASAPIScripted, ListsLoopbackThenCaptureAndNamesTheirChannels)
{
    WasapiInputFixture f;
    auto system = std::make_shared<scripted::System>();
    system->endpoints = {endpoint("r1", "Speakers", render), endpoint("c1", "Mic", capture, 48000, 1),
                         endpoint("r2", "Both", render, 48000, 6), endpoint("c2", "Both", capture),
                         endpoint("c3", "Line", capture)};
    system->defaultRender = "r2";
    system->defaultCapture = "c3";
    auto input = inputOver(system);

    EXPECT_EQ(input->getTypeName(), "WASAPI");
    EXPECT_EQ(input->getDeviceList(true), juce::StringArray({"&Output loopback", "&", "Both", "Speakers", "", "&Input",
                                                              "&", "Line", "Mic", "Both"}));
    EXPECT_EQ(input->getDeviceList(false), juce::StringArray({"Both", "Speakers", "", "Line", "Mic", "Both"}));

    EXPECT_EQ(input->getChannelNames("Speakers"), juce::StringArray("Output channel 1", "Output channel 2"));
    EXPECT_EQ(input->getChannelNames("Mic"), juce::StringArray("Input channel 1"));
    EXPECT_TRUE(input->getChannelNames("Nowhere").isEmpty());
    EXPECT_TRUE(input->getChannelNames("").isEmpty());
    // A name that is both a playback and a capture endpoint means the loopback.
    EXPECT_EQ(input->getChannelNames("Both").size(), 6);
    EXPECT_TRUE(input->getChannelNames("Both")[0].startsWith("Output channel"));

    EXPECT_FALSE(input->hasControlPanel());
    EXPECT_FALSE(input->supportsRefreshRate());
    EXPECT_FALSE(input->isPlaying());
    EXPECT_EQ(input->getSampleRate(), 0);
}

TEST(AudioInputWASAPIScripted, LoopbackRunsThePlaybackSideSilently)
{
    WasapiInputFixture f;
    auto system = std::make_shared<scripted::System>();
    system->endpoints = {endpoint("r1", "Both", render), endpoint("c1", "Both", capture)};
    auto input = inputOver(system);
    input->setChannelMap(mapWithSources(2, {0, 1}));
    input->setProcessor(&f.processor);

    ASSERT_TRUE(input->open("Both", 10.0f).wasOk());
    pushPackets(*system, 5, 480);
    ASSERT_TRUE(f.waitForBlocks(*input, 5, testwait::guardMs));
    EXPECT_GT(system->renderedFrames(), 0);
    EXPECT_EQ(system->loudestRenderedSample(), 0.0f);
    input->stop();
    input->setProcessor(nullptr);
}

// Whatever the endpoint's rate, the queue holds 480-frame blocks of exactly what the converter
// makes of the device's callbacks: nothing lost, repeated or reordered between callbacks,
// pieces of a long callback and the 10 ms blocks. At 44.1 kHz the converter's first callback
// gives 482 frames and every later one 480; the two extra frames lead the next block.
TEST(AudioInputWASAPIScripted, ConvertsEveryRateToTheSameBlocksAsTheConverter)
{
    struct Case
    {
        const char* name;
        std::uint32_t rate;
        coreaudio::ReferenceTime period; // 100-ns units; sets the callback's frames
        int callbacks;
    };
    const Case cases[] = {
        {"48 kHz passes through", 48000, 100000, 10},
        {"44.1 kHz", 44100, 100000, 10},
        {"88.2 kHz", 88200, 100000, 10},
        {"96 kHz", 96000, 100000, 10},
        {"176.4 kHz", 176400, 100000, 10},
        {"192 kHz", 192000, 100000, 10},
        {"44.1 kHz, 100 ms callbacks in pieces", 44100, 1000000, 3},
    };
    const std::vector<int> sources{1, 0};

    WasapiInputFixture f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto system = std::make_shared<scripted::System>();
        auto mic = endpoint("c1", "Mic", capture, c.rate);
        mic.defaultPeriod = mic.minimumPeriod = c.period;
        const int callbackFrames = static_cast<int>(c.rate * c.period / 10000000);
        mic.bufferFrames = static_cast<std::uint32_t>(callbackFrames);
        system->endpoints = {mic};
        auto input = inputOver(system);
        input->setChannelMap(mapWithSources(2, sources));
        input->setProcessor(&f.processor);
        ASSERT_TRUE(input->open("Mic", 10.0f).wasOk());
        EXPECT_EQ(input->getSampleRate(), static_cast<int>(c.rate));

        // What the converter makes of the same callbacks, channel by channel.
        SampleRateConverter reference;
        ASSERT_TRUE(reference.setSampleRate(static_cast<int>(c.rate)));
        std::vector<std::vector<float>> expected(2);
        std::vector<float> in(static_cast<std::size_t>(callbackFrames));
        std::vector<int> framesPerCallback;
        for (int call = 0; call < c.callbacks; ++call)
            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < callbackFrames; ++i)
                    in[std::size_t(i)] = scripted::positionValue(long(call) * callbackFrames + i, ch);
                std::vector<float> out(static_cast<std::size_t>(reference.outputCapacity(callbackFrames)));
                const int n = reference.process(ch, callbackFrames, in.data(), int(out.size()), out.data());
                expected[std::size_t(ch)].insert(expected[std::size_t(ch)].end(), out.begin(), out.begin() + n);
                if (ch == 0)
                    framesPerCallback.push_back(n);
            }
        if (c.rate == 44100 && callbackFrames == 441)
        {
            EXPECT_EQ(framesPerCallback, (std::vector<int>{482, 480, 480, 480, 480, 480, 480, 480, 480, 480}));
        }

        const int wholeBlocks = static_cast<int>(expected[0].size()) / AudioInputJuce::framesPerBlock;
        pushPackets(*system, c.callbacks, static_cast<std::uint32_t>(callbackFrames));
        ASSERT_TRUE(f.waitForBlocks(*input, wholeBlocks, testwait::guardMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // nothing more may come
        input->setProcessor(nullptr);
        const auto blocks = f.takeBlocks(*input);
        input->stop();

        ASSERT_EQ(static_cast<int>(blocks.size()), wholeBlocks);
        for (std::size_t b = 0; b < blocks.size(); ++b)
        {
            const auto& buffer = blocks[b]->buffer;
            ASSERT_EQ(buffer.getNumSamples(), AudioInputJuce::framesPerBlock);
            ASSERT_EQ(buffer.getNumChannels(), 2);
            for (int d = 0; d < 2; ++d)
                for (int i = 0; i < AudioInputJuce::framesPerBlock; ++i)
                    ASSERT_EQ(buffer.getSample(d, i),
                              expected[std::size_t(sources[std::size_t(d)])][b * AudioInputJuce::framesPerBlock + std::size_t(i)])
                        << "block " << b << " channel " << d << " frame " << i;
        }
    }
}

TEST(AudioInputWASAPIScripted, RefusalsAndFailedOpensSayWhyAndQueueNothing)
{
    WasapiInputFixture f;
    auto system = std::make_shared<scripted::System>();
    auto mute = endpoint("c1", "Mute", capture);
    mute.accepts = [](const coreaudio::WaveFormat&) { return false; };
    auto stuck = endpoint("c2", "Stuck", capture);
    stuck.startFails = true;
    system->endpoints = {mute, stuck, endpoint("c3", "Slow", capture, 32000), endpoint("r1", "Slow loopback", render, 32000)};
    auto input = inputOver(system);
    input->setNoticeHandler(f.notices.handler());
    input->setProcessor(&f.processor);

    const juce::String rateText =
        "Sample rate 32000 Hz not supported.\n\nPlease set your audio device to 44.1 kHz or 48 kHz sampling in the "
        "sound server's settings (default-sample-rate in PulseAudio's daemon.conf).";
    const struct
    {
        const char* device;
        juce::String text;
        int sampleRate; // what the input reports afterwards
    } cases[] = {
        {"", "Please select an audio input on the Settings page.", 0},
        {"Nowhere", "Audio device \"Nowhere\" not found.", 0},
        {"Mute", "Could not open audio device.", 48000},
        {"Stuck", "Could not open audio device.", 48000},
        {"Slow", rateText, 32000},
        {"Slow loopback", rateText, 32000},
        // The device refused just before is not opened in place of one that is not listed.
        {"Nowhere", "Audio device \"Nowhere\" not found.", 32000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.device);
        const juce::Result result = input->open(c.device, 10.0f);
        EXPECT_EQ(result.getErrorMessage(), c.text);
        EXPECT_FALSE(input->isPlaying());
        EXPECT_EQ(input->getSampleRate(), c.sampleRate);
    }

    // A refused device is not left reading: audio that arrives reaches no callback.
    ASSERT_FALSE(input->open("Slow", 10.0f).wasOk());
    pushPackets(*system, 10, 320);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(input->getQueue().getFilledCount(), 0);
    EXPECT_TRUE(f.notices.all().empty());
    input->setProcessor(nullptr);
}

namespace
{
/** A client that loses every stream of its system as soon as it has started, so that the loss
    falls between the device's open and its start. */
class LosingClient final : public coreaudio::AudioClient
{
public:
    LosingClient(std::unique_ptr<coreaudio::AudioClient> c, std::shared_ptr<scripted::System> s)
        : inner(std::move(c)), system(std::move(s))
    {
    }

    using Status = coreaudio::Status;
    Status start() override
    {
        const Status status = inner->start();
        system->loseStreams();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the device's thread sees it
        return status;
    }

    Status getDevicePeriod(coreaudio::ReferenceTime& d, coreaudio::ReferenceTime& m) override { return inner->getDevicePeriod(d, m); }
    Status getMixFormat(coreaudio::WaveFormat& f) override { return inner->getMixFormat(f); }
    Status isFormatSupported(const coreaudio::WaveFormat& f, coreaudio::WaveFormat* c) override { return inner->isFormatSupported(f, c); }
    Status initialize(std::uint32_t flags, const coreaudio::WaveFormat& f) override { return inner->initialize(flags, f); }
    Status getStreamLatency(coreaudio::ReferenceTime& l) override { return inner->getStreamLatency(l); }
    Status getBufferSize(std::uint32_t& frames) override { return inner->getBufferSize(frames); }
    Status setEventHandle(std::shared_ptr<coreaudio::ClientEvent> e) override { return inner->setEventHandle(std::move(e)); }
    Status stop() override { return inner->stop(); }
    Status getCurrentPadding(std::uint32_t& frames) override { return inner->getCurrentPadding(frames); }
    Status getNextPacketSize(std::uint32_t& frames) override { return inner->getNextPacketSize(frames); }
    Status getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) override { return inner->getBuffer(data, frames, flags); }
    Status releaseBuffer(std::uint32_t frames) override { return inner->releaseBuffer(frames); }
    Status getRenderBuffer(std::uint32_t frames, std::uint8_t*& data) override { return inner->getRenderBuffer(frames, data); }
    Status releaseRenderBuffer(std::uint32_t frames, std::uint32_t flags) override { return inner->releaseRenderBuffer(frames, flags); }
    Status registerSessionNotification(coreaudio::AudioSessionEvents* s) override { return inner->registerSessionNotification(s); }
    Status unregisterSessionNotification(coreaudio::AudioSessionEvents* s) override { return inner->unregisterSessionNotification(s); }

private:
    std::unique_ptr<coreaudio::AudioClient> inner;
    std::shared_ptr<scripted::System> system;
};

class LosingEndpoint final : public coreaudio::Endpoint
{
public:
    LosingEndpoint(std::shared_ptr<coreaudio::Endpoint> e, std::shared_ptr<scripted::System> s)
        : inner(std::move(e)), system(std::move(s))
    {
    }
    std::string getId() const override { return inner->getId(); }
    std::string getFriendlyName() const override { return inner->getFriendlyName(); }
    coreaudio::DataFlow getDataFlow() const override { return inner->getDataFlow(); }
    std::unique_ptr<coreaudio::AudioClient> activate() override
    {
        return std::make_unique<LosingClient>(inner->activate(), system);
    }

private:
    std::shared_ptr<coreaudio::Endpoint> inner;
    std::shared_ptr<scripted::System> system;
};

class LosingEnumerator final : public coreaudio::DeviceEnumerator
{
public:
    explicit LosingEnumerator(std::shared_ptr<scripted::System> s) : system(std::move(s)), inner(system) {}
    std::string getDefaultAudioEndpoint(coreaudio::DataFlow flow) override { return inner.getDefaultAudioEndpoint(flow); }
    std::vector<std::shared_ptr<coreaudio::Endpoint>> enumerateAudioEndpoints() override
    {
        std::vector<std::shared_ptr<coreaudio::Endpoint>> wrapped;
        for (auto& e : inner.enumerateAudioEndpoints())
            wrapped.push_back(std::make_shared<LosingEndpoint>(e, system));
        return wrapped;
    }

private:
    std::shared_ptr<scripted::System> system;
    scripted::Enumerator inner;
};
} // namespace

// The device tells the loss from its own thread, or from its start on the message thread
// when the loss came first: either way the user hears of it exactly once, and the input is not
// left claiming to play.
TEST(AudioInputWASAPIScripted, AStreamLostWhileStartingIsToldOnce)
{
    WasapiInputFixture f;
    auto system = std::make_shared<scripted::System>();
    system->endpoints = {endpoint("c1", "Fragile", capture)};
    auto input = std::make_unique<AudioInputWASAPI>(std::make_unique<WASAPIAudioIODeviceType>(
        [system] { return std::make_unique<LosingEnumerator>(system); }));
    input->setNoticeHandler(f.notices.handler());
    input->setProcessor(&f.processor);

    const juce::String lossText =
        "Audio device \"Fragile\" has stopped. It was removed, or the sound server has stopped.";
    const juce::Result result = input->open("Fragile", 10.0f);
    if (result.wasOk())
    {
        ASSERT_TRUE(f.notices.waitForAny(testwait::guardMs));
    }
    testwait::pollUntil([&] { return !input->isPlaying(); });
    EXPECT_FALSE(input->isPlaying());
    input->stop();
    input->setProcessor(nullptr);

    std::vector<juce::String> told = f.notices.all();
    if (result.failed())
        told.push_back(result.getErrorMessage());
    EXPECT_EQ(told, std::vector<juce::String>{lossText});
    EXPECT_EQ(input->getQueue().getFilledCount(), 0);
}
