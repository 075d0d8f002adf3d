// The JACK input on real JACK servers: the test script's server with our test client, and
// servers a test starts for itself at another rate or period, or to stop while metering.

#include "common/Poll.h"
#include "JackTestServer.h"
#include "ProcessorDoubles.h"
#include "TemporaryHome.h"

#include "engine/input/AudioInputASIO.h"
#include "engine/input/AudioInputList.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "platform/PulseTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <sys/resource.h>

namespace
{
using Blocks = std::vector<std::unique_ptr<AudioBlock>>;

/** The list's current input opened, or why not. */
::testing::AssertionResult opens(AudioInputList& list)
{
    const auto opened = list.openCurrentInput();
    if (opened.wasOk())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not opened: " << opened.getErrorMessage();
}

/** Settings in a private home, with the device stored as the program's selection. */
struct Fixture
{
    explicit Fixture(const juce::String& device, int channelCount = 2)
    {
        settings.waveInDevice = device;
        settings.channelCount = channelCount;
    }

    /** The input list as the program builds it, with its notices captured. */
    AudioInputList& makeList()
    {
        list = std::make_unique<AudioInputList>(&settings);
        list->setNoticeHandler([this](const juce::String& text) {
            const std::lock_guard<std::mutex> hold(noticeLock);
            notices.push_back(text);
        });
        return *list;
    }

    std::vector<juce::String> takeNotices()
    {
        const std::lock_guard<std::mutex> hold(noticeLock);
        return std::exchange(notices, {});
    }

    bool waitForNotice(std::chrono::milliseconds timeout = std::chrono::milliseconds(testwait::guardMs))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> hold(noticeLock);
                if (!notices.empty())
                    return true;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    TemporaryHome home;
    MessageThreadScope messages;
    Settings settings;
    std::unique_ptr<AudioInputList> list;
    std::mutex noticeLock;
    std::vector<juce::String> notices;
};

/** The next `count` blocks the device queues. */
Blocks collect(AudioInput& input, int count)
{
    Blocks blocks;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testwait::guardMs);
    while (static_cast<int>(blocks.size()) < count && std::chrono::steady_clock::now() < end)
    {
        if (auto block = input.getQueue().pop())
            blocks.push_back(std::move(block));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return blocks;
}

bool isSilent(const AudioBlock& block)
{
    for (int c = 0; c < block.buffer.getNumChannels(); ++c)
        if (block.buffer.findMinMax(c, 0, block.buffer.getNumSamples()) != juce::Range<float>())
            return false;
    return true;
}

/** The whole number of periods (ahead or back) by which the tone client's ramp jumped, or 0
    when `steps` is no such jump. */
int wholePeriods(int steps, int period)
{
    for (int k = 1; k <= 8; ++k)
    {
        if (steps == (k * period) % jacktest::rampSteps)
            return k;
        if (steps == jacktest::rampSteps - (k * period) % jacktest::rampSteps)
            return k;
    }
    return 0;
}

/** Every block is 10 ms, and destination d carries the tone client's ramp of peak levels[d] (0
    for silence) and nothing else. The blocks before the ports' connection reaches the server's
    graph may be silent.

    The ramps run on from block to block, one step per sample, with two exceptions that come
    from the server, not from the input: a client that the server finds still busy misses a
    cycle (our client: the ramp jumps ahead by a period; the tone client: its last period comes
    again), which shows as a jump of whole periods exactly at the start of a device callback;
    and on a heavily loaded machine the server may let the tone client write a period while we
    read it, which leaves the ports out of step for up to a whole period. Missed cycles are
    allowed for up to half the callbacks, and callbacks with other breaks twice (a torn read is
    one callback, however many of its frames it spoils); a fault in cutting the callbacks into
    blocks breaks the ramp in every block it touches. */
void expectRamps(const Blocks& blocks, const std::vector<float>& levels, int period = 480)
{
    size_t first = 0;
    while (first < blocks.size() && first < 3 && isSilent(*blocks[first]))
        ++first;
    ASSERT_GT(blocks.size(), first + 10);

    int next = -1, missedCycles = 0, brokenCallbacks = 0;
    long lastBrokenCallback = -1;
    const auto breakAt = [&](long position) {
        const long callback = position / period;
        if (callback != lastBrokenCallback)
            ++brokenCallbacks;
        lastBrokenCallback = callback;
    };
    for (size_t b = first; b < blocks.size(); ++b)
    {
        const auto& buffer = blocks[b]->buffer;
        ASSERT_EQ(buffer.getNumSamples(), 480) << "block " << b;
        ASSERT_EQ(buffer.getNumChannels(), static_cast<int>(levels.size())) << "block " << b;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const long position = static_cast<long>(b) * 480 + i; // from the first callback's start
            int step = -1;
            for (int d = 0; d < buffer.getNumChannels(); ++d)
            {
                const float sample = buffer.getSample(d, i);
                const float level = levels[static_cast<size_t>(d)];
                if (level == 0.0f)
                {
                    ASSERT_EQ(sample, 0.0f) << "block " << b << " channel " << d << " frame " << i;
                    continue;
                }
                const int found = jacktest::rampStep(sample, level);
                ASSERT_GE(found, 0) << "block " << b << " channel " << d << " frame " << i << ": " << sample;
                if (step >= 0 && found != step)
                    breakAt(position); // channels out of step
                step = found;
            }
            if (next >= 0 && step != next)
            {
                const int jump = (step - next + jacktest::rampSteps) % jacktest::rampSteps;
                if (position % period == 0 && wholePeriods(jump, period) > 0)
                    missedCycles += wholePeriods(jump, period);
                else
                    breakAt(position);
            }
            next = (step + 1) % jacktest::rampSteps;
        }
    }
    const long callbacks = static_cast<long>(blocks.size()) * 480 / period;
    EXPECT_LE(brokenCallbacks, 2) << "the ramps broke off other than by whole server cycles";
    EXPECT_LE(missedCycles, callbacks / 2) << "the server ran too few of our cycles to judge the blocks";
}

ChannelMap mapOf(const juce::String& device, int numSources, const std::vector<int>& sources)
{
    ChannelMap map(device, numSources, static_cast<int>(sources.size()));
    for (int d = 0; d < static_cast<int>(sources.size()); ++d)
        map.setSource(d, sources[static_cast<size_t>(d)]);
    return map;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}
} // namespace

TEST(JackInput, ListsTheClientsThatPlayUnderOneHeading)
{
    KESTAL_REQUIRE_JACK();
    TemporaryHome home;
    MessageThreadScope messages;
    AudioInputASIO input;
    const juce::StringArray withHeadings = input.getDeviceList(true);
    ASSERT_FALSE(withHeadings.isEmpty());
    EXPECT_EQ(withHeadings[0], "&JACK");
    for (const char* client : {"system", "kestal_tone", "kestal_sine"})
        EXPECT_TRUE(withHeadings.contains(client)) << client << " in " << withHeadings.joinIntoString(", ");
    EXPECT_EQ(input.getDeviceList(false), juce::StringArray(withHeadings.begin() + 1, withHeadings.size() - 1));

    EXPECT_EQ(input.getTypeName(), "JACK");
    EXPECT_FALSE(input.hasControlPanel());
    EXPECT_FALSE(input.supportsRefreshRate());
    EXPECT_EQ(input.getChannelNames(jacktest::toneClient), juce::StringArray("out_1", "out_2"));
    EXPECT_EQ(input.getChannelNames("system").size(), 8);
    EXPECT_TRUE(input.getChannelNames("no such client").isEmpty());
}

TEST(JackInput, WithoutAServerThereIsNothingToChoose)
{
    KESTAL_REQUIRE_JACK();
    jacktest::ScopedEnvironment noServer("JACK_DEFAULT_SERVER", "kestal-none-" + std::to_string(::getpid()));
    Fixture f("system");
    testing::internal::CaptureStderr();
    AudioInputList& list = f.makeList();
    EXPECT_EQ(list.getCurrentInput(), nullptr);

    juce::StringArray names;
    juce::Array<juce::var> values;
    list.fillDeviceList(names, values);
    // libjack's own complaints about the missing server stay off standard error.
    const auto said = juce::String(testing::internal::GetCapturedStderr());
    EXPECT_FALSE(said.containsIgnoreCase("jack") || said.contains("Cannot connect")) << said;
    // The system's own devices may still be listed; nothing of JACK is.
    EXPECT_FALSE(names.contains("JACK")) << names.joinIntoString("|");
    EXPECT_FALSE(names.contains("system")) << names.joinIntoString("|");
    // A client is selected, but no server lists it.
    EXPECT_EQ(list.openCurrentInput().getErrorMessage(), "Audio device \"system\" not found.");
}

TEST(JackInput, OpensAClientThroughTheListWithItsMap)
{
    KESTAL_REQUIRE_JACK();
    Fixture f(jacktest::toneClient);
    AudioInputList& list = f.makeList();
    Processor processor(nullptr, &f.settings);
    ASSERT_NE(list.getCurrentInput(), nullptr);
    EXPECT_EQ(list.getNumSourceChannels(), 2);

    ASSERT_TRUE(opens(list));
    AudioInput& input = *list.getCurrentInput();
    input.setProcessor(&processor);
    EXPECT_TRUE(input.isPlaying());
    EXPECT_EQ(input.getSampleRate(), 48000);
    expectRamps(collect(input, 20), {0.5f, 0.25f});

    // New maps while it plays: the device reopens with each.
    const float l0 = jacktest::toneLevels[0], l1 = jacktest::toneLevels[1];
    const struct
    {
        std::vector<int> sources;
        std::vector<float> levels;
    } maps[] = {
        {{1, 0}, {l1, l0}},
        {{0, -1}, {l0, 0.0f}},
        {{-1, -1}, {0.0f, 0.0f}},
        {{1, 0, -1, -1, -1, -1}, {l1, l0, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto& row : maps)
    {
        SCOPED_TRACE(::testing::PrintToString(row.sources));
        list.setChannelMap(mapOf(jacktest::toneClient, 2, row.sources));
        EXPECT_TRUE(input.isPlaying());
        const Blocks blocks = collect(input, 20);
        if (std::find_if(row.levels.begin(), row.levels.end(), [](float l) { return l > 0.0f; }) == row.levels.end())
        {
            ASSERT_EQ(blocks.size(), 20u);
            for (const auto& block : blocks)
                EXPECT_TRUE(isSilent(*block));
        }
        else
        {
            expectRamps(blocks, row.levels);
        }
    }
    EXPECT_TRUE(f.takeNotices().empty());

    input.setProcessor(nullptr);
    input.stop();
    EXPECT_FALSE(input.isPlaying());
    EXPECT_EQ(input.getSampleRate(), 0);
}

TEST(JackInput, GathersAShorterPeriodIntoTenMillisecondBlocks)
{
    KESTAL_REQUIRE_JACK();
    jacktest::PrivateServer server(48000, 256);
    ASSERT_TRUE(server.isRunning());
    ASSERT_TRUE(server.startTone("kestal_tone", {"ramp:0.5", "ramp:0.25"}));

    Fixture f("kestal_tone");
    AudioInputList& list = f.makeList();
    Processor processor(nullptr, &f.settings);
    ASSERT_TRUE(opens(list));
    list.getCurrentInput()->setProcessor(&processor);
    expectRamps(collect(*list.getCurrentInput(), 30), {0.5f, 0.25f}, 256);
    list.getCurrentInput()->setProcessor(nullptr);
}

TEST(JackInput, RefusesAServerItCannotMeasure)
{
    KESTAL_REQUIRE_JACK();
    const struct
    {
        int rate, period;
        const char* text;
    } cases[] = {
        {44100, 480, "Sample rate 44100 Hz not supported.\n\nPlease run the JACK server at 48 kHz."},
        {48000, 512, "Audio device \"system\" buffer size too large."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        jacktest::PrivateServer server(c.rate, c.period);
        ASSERT_TRUE(server.isRunning());
        Fixture f("system");
        AudioInputList& list = f.makeList();
        ASSERT_NE(list.getCurrentInput(), nullptr);
        EXPECT_EQ(list.openCurrentInput().getErrorMessage(), c.text);
        AudioInput& input = *list.getCurrentInput();
        EXPECT_FALSE(input.isPlaying());

        // Nothing is kept from the refusal; the server still names the client's channels.
        EXPECT_EQ(input.getSampleRate(), 0);
        EXPECT_EQ(input.getChannelNames("system").size(), 8);
        EXPECT_TRUE(input.getChannelNames("absent").isEmpty());
        EXPECT_EQ(input.open("absent", 10.0f).getErrorMessage(), "Audio device \"absent\" not found.");
    }
}

TEST(JackInput, AServerRefusedThenRunAsAskedIsMeteredAtTheNextOpen)
{
    KESTAL_REQUIRE_JACK();
    // What the user does when told: the server stopped, started again at 48 kHz with 10 ms
    // periods and its client, and metering started once more.
    const struct
    {
        int rate, period;
    } refused[] = {{44100, 480}, {48000, 512}};
    for (const auto& c : refused)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.period << " frames");
        jacktest::PrivateServer server(c.rate, c.period);
        ASSERT_TRUE(server.isRunning());
        ASSERT_TRUE(server.startTone("kestal_tone", {"ramp:0.5", "ramp:0.25"}));
        Fixture f("kestal_tone");
        AudioInputList& list = f.makeList();
        ASSERT_TRUE(list.openCurrentInput().failed());

        ASSERT_TRUE(server.restart(48000, 480));
        ASSERT_TRUE(server.startTone("kestal_tone", {"ramp:0.5", "ramp:0.25"}));
        ASSERT_TRUE(opens(list));
        Processor processor(nullptr, &f.settings);
        AudioInput& input = *list.getCurrentInput();
        input.setProcessor(&processor);
        expectRamps(collect(input, 20), {0.5f, 0.25f});
        input.setProcessor(nullptr);
        input.stop();
        EXPECT_TRUE(f.takeNotices().empty());
    }
}

TEST(JackInput, NamesItCannotOpen)
{
    KESTAL_REQUIRE_JACK();
    TemporaryHome home;
    MessageThreadScope messages;
    AudioInputASIO input;
    EXPECT_EQ(input.open("", 10.0f).getErrorMessage(), "Please select an audio input on the Settings page.");
    EXPECT_EQ(input.open("no such client", 10.0f).getErrorMessage(), "Audio device \"no such client\" not found.");
    EXPECT_FALSE(input.isPlaying());
}

TEST(JackInput, TheServerStoppingWhileMeteringIsReported)
{
    KESTAL_REQUIRE_JACK();
    for (int signal : {SIGTERM, SIGKILL})
    {
        SCOPED_TRACE(signal == SIGTERM ? "server ended" : "server killed");
        jacktest::PrivateServer server(48000, 480);
        ASSERT_TRUE(server.isRunning());
        Fixture f("system");
        AudioInputList& list = f.makeList();
        Processor processor(nullptr, &f.settings);
        processor.setInputList(&list);
        processor.setNoticeHandler([&f](const juce::String& text) { f.notices.push_back(text); });
        CountingDisplay display;
        processor.setMeterDisplay(&display);

        const auto started = processor.startProcessing();
        ASSERT_TRUE(started.wasOk()) << started.getErrorMessage();
        ASSERT_TRUE(display.waitFor(5));

        server.stopServer(signal);
        ASSERT_TRUE(f.waitForNotice());
        EXPECT_EQ(f.takeNotices(),
                  std::vector<juce::String>{"Audio device \"system\" has stopped. The JACK server has shut down."});
        EXPECT_FALSE(list.getCurrentInput()->isPlaying());
        EXPECT_FALSE(list.getCurrentInput()->isRunning());

        // Nothing spins waiting for audio that will not come.
        const int measured = display.count.load();
        const double before = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LT(cpuSeconds() - before, 0.2);
        EXPECT_EQ(display.count.load(), measured);

        // The meters page's next tick stops the engine.
        EXPECT_TRUE(processor.stopIfInputStopped());
        EXPECT_EQ(processor.getState(), Processor::stopped);
        EXPECT_FALSE(processor.isThreadRunning());

        // The server back: one start meters it again.
        ASSERT_TRUE(server.restart(48000, 480));
        ASSERT_TRUE(processor.startProcessing().wasOk());
        EXPECT_TRUE(display.waitFor(measured + 5));
        processor.stopProcessing();
        EXPECT_EQ(processor.getState(), Processor::stopped);
        processor.setMeterDisplay(nullptr);
        EXPECT_TRUE(f.takeNotices().empty());
    }
}

TEST(JackInput, AServerThatStopsAnsweringHoldsUpNeitherStopNorOpenNorQuit)
{
    KESTAL_REQUIRE_JACK();
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    constexpr long slackMs = 1500; // a loaded machine
    const juce::String silent = "The sound server does not answer (JACK).";

    jacktest::PrivateServer server(48000, 480);
    ASSERT_TRUE(server.isRunning());
    ASSERT_TRUE(server.startTone("kestal_tone", {"ramp:0.5", "ramp:0.25"}));
    Fixture f("kestal_tone");
    AudioInputList& list = f.makeList();
    Processor processor(nullptr, &f.settings);
    ASSERT_TRUE(opens(list));
    AudioInput& input = *list.getCurrentInput();
    input.setProcessor(&processor);
    ASSERT_EQ(collect(input, 5).size(), 5u);

    // Stopped while metering, as a server that hangs: the device is closed elsewhere, and the
    // stop returns at once.
    server.pause();
    auto start = Clock::now();
    input.stop();
    EXPECT_LT(msSince(start), 500);
    EXPECT_FALSE(input.isPlaying());

    // Opening says which server does not answer, and waits for it once at most.
    start = Clock::now();
    EXPECT_EQ(list.openCurrentInput().getErrorMessage(), silent);
    EXPECT_LT(msSince(start), AudioInputASIO::answerTimeoutMs + slackMs);
    start = Clock::now();
    EXPECT_EQ(list.openCurrentInput().getErrorMessage(), silent);
    EXPECT_LT(msSince(start), 500);
    EXPECT_EQ(input.serverStateText(), silent);

    // Running again: once it has answered what it was asked meanwhile, one open meters the client.
    server.resume();
    bool opened = false;
    for (int tries = 0; tries < 20 && !opened; ++tries)
        opened = list.openCurrentInput().wasOk();
    ASSERT_TRUE(opened);
    expectRamps(collect(input, 20), {0.5f, 0.25f});
    EXPECT_EQ(input.serverStateText(), "");

    // Going away while the server hangs waits for it a few seconds at most; what is left
    // finishes once the server runs again.
    server.pause();
    input.setProcessor(nullptr);
    start = Clock::now();
    f.list.reset();
    EXPECT_LT(msSince(start), ServerCallThread::defaultQuitWaitMs + slackMs);
    server.resume();
    EXPECT_TRUE(f.takeNotices().empty());
}

TEST(JackInput, AClientNotFoundIsNamedWithTheServerThatCannotBeReached)
{
    KESTAL_REQUIRE_JACK();
    // JACK runs, the system's sound server does not: the user learns which device is missing
    // and which server to start, whichever the device belongs to.
    pulsetest::ScopedNoServer noServer;
    Fixture f("kestal_gone");
    AudioInputList& list = f.makeList();
    EXPECT_EQ(list.getCurrentInput(), nullptr);
    EXPECT_EQ(list.openCurrentInput().getErrorMessage(),
              "Audio device \"kestal_gone\" not found. The sound server cannot be reached (PulseAudio). Please start "
              "it and try again.");
}
