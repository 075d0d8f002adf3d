// The WASAPI input on the test PulseAudio server (tests/servers.d/pulse.sh): the device menu
// through the input list, loopback of the sinks playing a 1 kHz sine into the queue, a sink at
// a rate that cannot be converted, a sink that goes away while it is metered, and metering of a
// loopback started again and again into the live log.

#include "common/Poll.h"
#include "AudioInputWASAPIFixture.h"
#include "LogBlocks.h"
#include "ProcessorDoubles.h"
#include "TestMaps.h"

#include "engine/input/AudioInputList.h"
#include "engine/input/AudioInputWASAPI.h"
#include "engine/livelog/LogFile.h"
#include "platform/coreaudio/PulseConnection.h"
#include "platform/PulseTestServer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
double blockLevelDb(const AudioBlock& block, int channel)
{
    return pulsetest::rmsDb(block.buffer.getReadPointer(channel), block.buffer.getNumSamples());
}
} // namespace

TEST(AudioInputWASAPIPulse, TheMenuListsLoopbackThenCaptureEndpointsFirst)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    WasapiInputFixture f;
    f.settings.waveInDevice = "NullA (2)";
    AudioInputList list(&f.settings);
    ASSERT_NE(list.getCurrentInput(), nullptr);
    EXPECT_EQ(list.getCurrentInput()->getTypeName(), "WASAPI");
    EXPECT_EQ(list.getNumSourceChannels(), 2);

    juce::StringArray names;
    juce::Array<juce::var> values;
    list.fillDeviceList(names, values);

    // Playback endpoints (their loopback) under their heading, the default sink first and the
    // second sink described "NullA" numbered; then the capture endpoints, the default source
    // first, without the sinks' monitors (those are the loopback entries above).
    ASSERT_GE(names.size(), 8);
    EXPECT_EQ(names[0], "Output loopback");
    EXPECT_EQ(names[1], " ");
    EXPECT_EQ(names[2], "NullA");
    EXPECT_EQ(values[2].toString(), "NullA");
    const int separator = names.indexOf("");
    ASSERT_GT(separator, 2);
    juce::StringArray loopbacks;
    for (int i = 2; i < separator; ++i)
        loopbacks.add(names[i]);
    for (const char* sink : {"NullA (2)", "Null6", "Null32"})
        EXPECT_TRUE(loopbacks.contains(sink)) << sink;

    ASSERT_GT(names.size(), separator + 3);
    EXPECT_EQ(names[separator + 1], "Input");
    EXPECT_EQ(values[separator + 1].toString(), "");
    EXPECT_EQ(names[separator + 2], " ");
    EXPECT_EQ(names[separator + 3], "Sine source at 440 Hz");
    for (const auto& name : names)
        EXPECT_FALSE(name.startsWith("Monitor of")) << name;
}

TEST(AudioInputWASAPIPulse, LoopbackQueuesTheSinesLevelAt48kHz)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    struct Case
    {
        const char* sink;
        int rate;
        int channels;
        int toneChannel; // -1: every channel
        int skipBlocks;  // the converter's start
    };
    const Case cases[] = {
        {"NullA", 48000, 2, -1, 3},
        {"Null6", 44100, 6, 2, 3}, // the tone is on the centre channel, third in WAVE order
    };
    WasapiInputFixture f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sink);
        AudioInputWASAPI input;
        input.setNoticeHandler(f.notices.handler());
        const juce::StringArray names = input.getChannelNames(c.sink);
        ASSERT_EQ(names.size(), c.channels);
        EXPECT_EQ(names[c.channels - 1], "Output channel " + juce::String(c.channels));

        input.setChannelMap(ChannelMap(c.sink, c.channels, c.channels));
        input.setProcessor(&f.processor);
        ASSERT_TRUE(input.open(c.sink, 10.0f).wasOk());
        EXPECT_EQ(input.getSampleRate(), c.rate);
        EXPECT_TRUE(input.isPlaying());
        ASSERT_TRUE(f.waitForBlocks(input, 30, testwait::guardMs));
        input.setProcessor(nullptr);
        const auto blocks = f.takeBlocks(input);
        input.stop();

        // Every block is 10 ms at 48 kHz: ten whole cycles of the tone.
        ASSERT_GE(blocks.size(), 30u);
        for (std::size_t b = 0; b < blocks.size(); ++b)
        {
            ASSERT_EQ(blocks[b]->buffer.getNumSamples(), AudioInputJuce::framesPerBlock);
            ASSERT_EQ(blocks[b]->buffer.getNumChannels(), c.channels);
            if (b < std::size_t(c.skipBlocks))
                continue;
            for (int ch = 0; ch < c.channels; ++ch)
            {
                if (c.toneChannel < 0 || ch == c.toneChannel)
                    ASSERT_NEAR(blockLevelDb(*blocks[b], ch), pulsetest::sineLevelDb(), 0.1) << "block " << b << " channel " << ch;
                else
                    ASSERT_LT(blockLevelDb(*blocks[b], ch), -120.0) << "block " << b << " channel " << ch;
            }
        }
        EXPECT_TRUE(f.notices.all().empty());
    }
}

TEST(AudioInputWASAPIPulse, ASinkAt32kHzIsRefused)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    WasapiInputFixture f;
    AudioInputWASAPI input;
    input.setProcessor(&f.processor);
    const juce::Result result = input.open("Null32", 10.0f);
    EXPECT_EQ(result.getErrorMessage(),
              "Sample rate 32000 Hz not supported.\n\nPlease set your audio device to 44.1 kHz or 48 kHz sampling in "
              "the sound server's settings (default-sample-rate in PulseAudio's daemon.conf).");
    EXPECT_FALSE(input.isPlaying());
    EXPECT_EQ(input.getSampleRate(), 32000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(input.getQueue().getFilledCount(), 0);
    input.setProcessor(nullptr);
}

TEST(AudioInputWASAPIPulse, ASinkUnloadedWhileMeteringIsReportedAndStops)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    WasapiInputFixture f;
    pulsetest::ScopedNullSink sink("kestalInputGone", 48000, 2, "InputGoneSoon");
    ASSERT_TRUE(sink.loaded());
    AudioInputWASAPI input;
    ASSERT_TRUE(f.meter(input, "InputGoneSoon"));

    sink.unload();
    ASSERT_TRUE(f.notices.waitForAny(testwait::guardMs));
    EXPECT_EQ(f.notices.all(), std::vector<juce::String>{"Audio device \"InputGoneSoon\" has stopped. It was removed, "
                                                         "or the sound server has stopped."});
    testwait::pollUntil([&] { return !input.isPlaying(); });
    EXPECT_FALSE(input.isPlaying());

    // Not moved to another sink, and nothing repeated: the queue stops growing.
    const int queued = input.getQueue().getFilledCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(input.getQueue().getFilledCount(), queued);

    const auto before = std::chrono::steady_clock::now();
    input.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
    input.setProcessor(nullptr);
    EXPECT_EQ(f.notices.all().size(), 1u);

    // The endpoint is gone: opening it again says so.
    EXPECT_EQ(input.open("InputGoneSoon", 10.0f).getErrorMessage(), "Audio device \"InputGoneSoon\" not found.");
}

TEST(AudioInputWASAPIPulse, WithoutTheServerOpeningSaysSoAndOnceItAnswersTheDeviceIsFound)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    WasapiInputFixture f;
    f.settings.waveInDevice = "NullA";
    const juce::String unreachable = "The sound server cannot be reached (PulseAudio). Please start it and try again.";
    std::unique_ptr<AudioInputList> list;
    {
        // Started while no sound server runs: nothing is listed, so nothing is selected.
        pulsetest::ScopedNoServer noServer;
        list = std::make_unique<AudioInputList>(&f.settings);
        EXPECT_EQ(list->getCurrentInput(), nullptr);
        EXPECT_EQ(list->openCurrentInput().getErrorMessage(), "Audio device \"NullA\" not found. " + unreachable);
    }
    // The server answers: the next open finds the stored device and records it.
    ASSERT_TRUE(list->openCurrentInput().wasOk());
    AudioInput& input = *list->getCurrentInput();
    EXPECT_EQ(input.getTypeName(), "WASAPI");
    EXPECT_EQ(list->getDeviceName(), "NullA");
    input.setProcessor(&f.processor);
    EXPECT_TRUE(f.waitForBlocks(input, 3, testwait::guardMs));
    input.setProcessor(nullptr);
    input.stop();

    // Gone again, with the device selected: the same words.
    pulsetest::ScopedNoServer noServer;
    EXPECT_EQ(list->openCurrentInput().getErrorMessage(), unreachable);
}

TEST(AudioInputWASAPIPulse, AnEndpointBackUnderAnotherIdIsFoundByTheNextOpen)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    WasapiInputFixture f;
    const std::string description = "KestalBack" + std::to_string(::getpid());
    auto first = std::make_unique<pulsetest::ScopedNullSink>("kestalBackA", 48000, 2, description);
    ASSERT_TRUE(first->loaded());
    AudioInputWASAPI input;
    ASSERT_TRUE(input.getDeviceList(false).contains(description));

    // The same device under a new name on the server (as one plugged into another port).
    first.reset();
    pulsetest::ScopedNullSink second("kestalBackB", 48000, 2, description);
    ASSERT_TRUE(second.loaded());
    input.setProcessor(&f.processor);
    ASSERT_TRUE(input.open(description, 10.0f).wasOk());
    EXPECT_TRUE(f.waitForBlocks(input, 3, testwait::guardMs));
    input.setProcessor(nullptr);
    input.stop();
}

TEST(AudioInputWASAPIPulse, AServerThatStopsAnsweringHoldsUpNeitherStopNorOpen)
{
    KESTAL_REQUIRE_PULSE_SERVER();
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    constexpr long answerWaitMs = kestal::coreaudio::pulse::Connection::answerTimeoutMs;
    constexpr long slackMs = 1500; // a loaded machine; the server's own limit is 30 s per request
    const juce::String silent = "The sound server does not answer (PulseAudio).";

    pulsetest::PrivateServer server;
    ASSERT_TRUE(server.isRunning());
    WasapiInputFixture f;
    AudioInputWASAPI input;
    ASSERT_TRUE(f.meter(input, "NullA"));

    // Stopped while metering, as a server that hangs: the stop waits for it once, briefly.
    server.pause();
    auto start = Clock::now();
    input.stop();
    EXPECT_LT(msSince(start), answerWaitMs + slackMs);
    EXPECT_FALSE(input.isPlaying());

    // Opening says which server does not answer, and waits for it once at most.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        start = Clock::now();
        EXPECT_EQ(input.open("NullA", 10.0f).getErrorMessage(), silent);
        EXPECT_LT(msSince(start), answerWaitMs + slackMs);
        EXPECT_FALSE(input.isRunning());
    }
    EXPECT_EQ(input.serverStateText(), silent);
    EXPECT_TRUE(input.getDeviceList(false).contains("NullA")) << "what the server listed stays";

    // Running again: once it answers, one open meters the sink.
    server.resume();
    bool opened = false;
    for (int tries = 0; tries < 20 && !opened; ++tries)
        opened = input.open("NullA", 10.0f).wasOk();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(f.waitForBlocks(input, 3, testwait::guardMs));
    EXPECT_EQ(input.serverStateText(), "");
    input.setProcessor(nullptr);
    input.stop();
    EXPECT_TRUE(f.notices.all().empty());
}

namespace
{
/** The WASAPI input with one device selected, as the input list hands it to the Processor. */
class OneDeviceList : public CurrentInputSource
{
public:
    explicit OneDeviceList(const juce::String& deviceName) : device(deviceName)
    {
        input.setChannelMap(ChannelMap(device, 2, 2));
    }

    AudioInput* getCurrentInput() override { return &input; }
    juce::Result openCurrentInput() override { return input.open(device, 10.0f); }

    AudioInputWASAPI input;

private:
    juce::String device;
};
} // namespace

TEST(AudioInputWASAPIPulse, EveryStartOfMeteringLogsTheSinesTruePeak)
{
    // Metering of the loopback of NullA (its 1 kHz sine of peak 0.5, -6.02 dBTP) started and
    // stopped six times, into one live log of 1 s rows. Each start meets the tone in the middle
    // of a cycle: the rows that hold the starts read its true peak as the others do, with no
    // ringing from the starts, and never below their own sample peaks.
    KESTAL_REQUIRE_PULSE_SERVER();
    TemporaryHome home;
    MessageThreadScope messages;
    Settings settings;
    settings.loggingInterval = 1.0;
    LogFile log(&settings);
    OneDeviceList inputs("NullA");
    CountingDisplay display;
    Processor processor(&log, &settings);
    processor.setInputList(&inputs);
    processor.setMeterDisplay(&display);
    log.start();
    ASSERT_TRUE(log.isActive());

    constexpr int runs = 6, blocksPerRun = 60;
    for (int run = 0; run < runs; ++run)
    {
        const int before = display.count.load();
        ASSERT_TRUE(processor.startProcessing().wasOk()) << run;
        ASSERT_TRUE(display.waitFor(before + blocksPerRun, std::chrono::seconds(5))) << run;
        processor.stopProcessing();
    }
    processor.removeMeterDisplay(&display);
    log.stop();

    const auto blocks = readLogBlocks(log.getLogFilePath());
    ASSERT_EQ(blocks.size(), 1u);
    const juce::StringArray& rows = blocks.front().rows;
    ASSERT_GE(rows.size(), 3);
    const float truePeak = static_cast<float>(20.0 * std::log10(0.5));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row);
        const auto fields = juce::StringArray::fromTokens(row, ",", {});
        ASSERT_EQ(fields.size(), 16);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float samplePeak = fields[7 + 2 * ch].getFloatValue();
            const float reconstructed = fields[10 + ch].getFloatValue();
            EXPECT_NEAR(reconstructed, truePeak, 0.2f) << "channel " << ch;
            EXPECT_GE(reconstructed, samplePeak) << "channel " << ch;
        }
    }
}
