// The live road without a device: a test input delivers 10 ms callbacks, the Processor thread
// measures them, the meters read what the standards and the meters' definitions say, the live
// log receives its columns, and the thread allocates nothing while it meters.

#include "ProcessorSignals.h"

#include "engine/livelog/LogFile.h"
#include "filters/OversampledPeaks.h"
#include "filters/PPMFilter.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <atomic>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#define KESTAL_ALLOCATION_HOOKS 1
#else
#define KESTAL_ALLOCATION_HOOKS 0
#endif

namespace
{
// Allocations made by the thread named "Processor" while `watching` is set.
std::atomic<bool> watching{false};
std::atomic<int> processorAllocations{0};

[[maybe_unused]] void onAllocation(const volatile void*, size_t)
{
    if (!watching.load(std::memory_order_relaxed))
        return;
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    if (std::strcmp(name, "Processor") == 0)
        processorAllocations.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] void onFree(const volatile void*) {}

bool watchAllocations()
{
#if KESTAL_ALLOCATION_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree) != 0;
    return installed;
#else
    return false;
#endif
}

/** Delivers `seconds` of the tones in 480-frame callbacks and waits until the Processor has
    measured them, keeping at most a few dozen blocks in flight so the queue never grows. */
void play(ProcessorFixture& f, Tones& tones, double seconds)
{
    const int blocks = static_cast<int>(std::lround(seconds * 100.0));
    const int first = f.display.count.load();
    for (int b = 0; b < blocks; ++b)
    {
        tones.next(480);
        f.input.deliver(tones.channelPointers(), tones.channels(), 480);
        ASSERT_TRUE(f.display.waitFor(first + b + 1 - 40));
    }
    ASSERT_TRUE(f.display.waitFor(first + blocks));
}

struct Reading
{
    float shortTerm, integrated, momentary, cbs, cbsAverage;
    float vu[2], ppm[2], reconstructed[2], samplePeak[2];
};

Reading read(const ProcessorFixture& f)
{
    Reading r{};
    r.cbs = f.meter(0).getValue(0);
    r.cbsAverage = f.meter(0).getPeak2(0);
    r.momentary = f.meter(1).getValue(0);
    r.shortTerm = f.meter(2).getValue(0);
    r.integrated = f.meter(2).getPeak2(0);
    for (int c = 0; c < 2; ++c)
    {
        r.vu[c] = f.meter(3).getValue(c);
        r.ppm[c] = f.meter(4).getValue(c);
        r.samplePeak[c] = f.meter(4).getPeak2(c);
        r.reconstructed[c] = f.meter(5).getValue(c);
    }
    return r;
}

// One run from a fresh start: meters, filters and the CBS peak history reset, then 12 s of the
// tone through the input, the queue and the Processor thread.
Reading measureRun(ProcessorFixture& f, double amplitude)
{
    f.resetAll();
    EXPECT_TRUE(f.processor->startProcessing().wasOk());
    Tones tones({{1000.0, amplitude}, {1000.0, amplitude}});
    play(f, tones, 12.0);
    f.processor->stopProcessing();
    return read(f);
}
} // namespace

// A 1 kHz sine of peak amplitude 0.1 (−20 dBFS) in both channels of a stereo signal:
// - BS.1770: the K-weighting's gain at 1 kHz (+0.69 dB) cancels the −0.691 in the loudness
//   formula, a sine's mean square is half its peak squared (−3.01 dB) and two equal channels
//   add +3.01 dB, so momentary, short-term and integrated loudness are all −20.0 LKFS;
// - VU: the meter reads 0 dB for a full-scale sine (its filter −10.36 dB, its offset +10.36 dB),
//   so −20 dB here;
// - PPM, reconstructed peak and sample peak read the crest: −20 dBFS.
TEST(ProcessorEndToEnd, SineOfMinus20dBFSPeakInStereo)
{
    ProcessorFixture f;
    const bool counted = watchAllocations();
    processorAllocations = 0;
    watching = true;
    const Reading first = measureRun(f, 0.1);
    watching = false;

    EXPECT_NEAR(first.momentary, -20.0f, 0.1f);
    EXPECT_NEAR(first.shortTerm, -20.0f, 0.1f);
    EXPECT_NEAR(first.integrated, -20.0f, 0.1f);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_NEAR(first.vu[c], -20.0f, 0.2f);
        EXPECT_NEAR(first.reconstructed[c], -20.0f, 0.1f);
        EXPECT_NEAR(first.ppm[c], -20.0f, 0.3f);
        EXPECT_NEAR(first.samplePeak[c], -20.0f, 0.01f);
    }
    EXPECT_GT(first.cbs, -40.0f);
    EXPECT_LT(first.cbs, 0.0f);

    // The dither differs from run to run; the CBS loudness does not.
    const Reading second = measureRun(f, 0.1);
    EXPECT_NEAR(second.cbs, first.cbs, 0.001f);
    EXPECT_NEAR(second.cbsAverage, first.cbsAverage, 0.001f);
    EXPECT_NEAR(second.integrated, first.integrated, 0.001f);

    if (counted)
    {
        EXPECT_EQ(processorAllocations.load(), 0) << "allocations on the Processor thread while it metered";
    }
}

// A 1 kHz sine of peak −6 dBFS in all six channels of 5.1, through the input, the queue and the
// Processor thread. BS.1770 leaves the LFE out: per channel the sine's mean square (−9.03 dB)
// plus the K-weighting's gain at 1 kHz (+0.70 dB) less 0.691 reads −9.02 LKFS, and L, R, C and
// the two surrounds at +1.5 dB add 10·log10(3 + 2 × 1.41) = +7.65 dB: −1.35 LKFS on the
// momentary meter and on the BS.1770 meter of either mode (with the LFE it would read +2.99).
TEST(ProcessorEndToEnd, SixChannelSineLeavesTheLfeOutOfBS1770)
{
    constexpr float expected = -1.35f;
    for (int mode : {1, 0})
    {
        SCOPED_TRACE(mode);
        ProcessorFixture f;
        f.settings.channelCount = 6;
        f.settings.bs1770Mode = mode;
        f.settings.bs1770IntegrationSeconds = 3.0;
        f.input.setChannelMap(ChannelMap("Test device", 6, 6));
        f.resetAll();
        ASSERT_TRUE(f.processor->startProcessing().wasOk());
        const double amplitude = std::pow(10.0, -6.0 / 20.0);
        Tones tones(std::vector<Tones::Tone>(6, {1000.0, amplitude}));
        play(f, tones, 4.0);
        f.processor->stopProcessing();

        EXPECT_NEAR(f.meter(1).getValue(0), expected, 0.1f); // momentary, the lowest 400 ms of the block
        EXPECT_NEAR(f.meter(2).getValue(0), expected, 0.1f); // short-term, or the 3 s window
        if (mode == 1)
        {
            EXPECT_NEAR(f.meter(2).getPeak2(0), expected, 0.1f); // integrated
        }
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(f.meter(5).getValue(c), -6.0f, 0.05f) << c; // every channel, the LFE too, arrived
    }
}

TEST(ProcessorEndToEnd, PpmAttackTimeReachesTheRunningMeter)
{
    // A tone burst after silence, checked block by block against the PPM alone at 5 ms: the
    // new time applies from the next block, without stopping the thread.
    ProcessorFixture f;
    ASSERT_TRUE(f.processor->startProcessing().wasOk());
    f.processor->setPpmAttackTime(5);

    std::unique_ptr<OversampledPeaks> upsampler(new OversampledPeaks);
    std::unique_ptr<PPM8xFilter> fast(new PPM8xFilter), slow(new PPM8xFilter);
    fast->setIntegrationTime(5);
    Tones tones({{1000.0, 0.0}, {1000.0, 0.0}});
    float largestGap = 0.0f, largestMiss = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        tones.setAmplitude(b < 6 ? 0.0 : 0.5);
        tones.next(480);
        f.input.deliver(tones.channelPointers(), 2, 480);
        ASSERT_TRUE(f.display.waitFor(b + 1));

        float peaks[8], fastOut[8], slowOut[8];
        const float* up = upsampler->process(tones.interleaved(), 480, 2, peaks);
        fast->process(up, 480 * 8, 2, fastOut);
        slow->process(up, 480 * 8, 2, slowOut);
        const float expected = decibelsOf(fastOut[0]) + 0.24049088f;
        if (expected > -60.0f)
        {
            largestMiss = std::max(largestMiss, std::fabs(f.meter(4).getValue(0) - expected));
            largestGap = std::max(largestGap, expected - (decibelsOf(slowOut[0]) + 0.24049088f));
        }
    }
    f.processor->stopProcessing();
    EXPECT_GT(largestGap, 1.0f); // the two attack times tell apart
    EXPECT_LT(largestMiss, 0.01f);
}

TEST(ProcessorEndToEnd, ResetRequestsWhileRunning)
{
    // The user interface asks for resets while blocks are measured; each is carried out by the
    // Processor thread, which is the only one that touches the filters.
    ProcessorFixture f;
    ASSERT_TRUE(f.processor->startProcessing().wasOk());
    Tones tones({{1000.0, 0.1}, {1000.0, 0.1}});
    for (int b = 0; b < 60; ++b)
    {
        f.processor->requestReset(b % numMeters);
        if (b % 10 == 0)
            f.processor->setPpmAttackTime(b % 20 == 0 ? 5 : 10);
        tones.next(480);
        f.input.deliver(tones.channelPointers(), 2, 480);
    }
    ASSERT_TRUE(f.display.waitFor(60));
    f.processor->stopProcessing();
    for (int m = 0; m < numMeters; ++m)
        EXPECT_FALSE(f.processor->testAndClearReset(m)) << m;
}

namespace
{
/** A Processor that hands its values to a real live log writing into the private home. */
struct LoggedFixture : ProcessorFixture
{
    LogFile log{&settings};

    LoggedFixture()
    {
        settings.loggingInterval = 1.0;
        build(&log);
    }

    ~LoggedFixture()
    {
        processor->stopProcessing();
        log.stop();
    }

    /** The data lines of the log, split into fields. */
    std::vector<juce::StringArray> dataLines()
    {
        std::vector<juce::StringArray> lines;
        juce::StringArray text;
        text.addLines(log.getLogFilePath().loadFileAsString());
        for (const auto& line : text)
        {
            auto fields = juce::StringArray::fromTokens(line, ",", "");
            fields.trim();
            const bool dated = fields[0].length() == 10 && fields[0].containsOnly("0123456789-");
            if (dated)
                lines.push_back(fields);
        }
        return lines;
    }

    juce::StringArray firstDataLine()
    {
        for (int tries = 0; tries < 2000; ++tries)
        {
            auto lines = dataLines();
            if (!lines.empty())
                return lines.front();
            juce::Thread::sleep(5);
        }
        return {};
    }
};
} // namespace

TEST(ProcessorEndToEnd, LiveLogReceivesTheColumnsOfEachMode)
{
    struct ModeCase
    {
        int mode;
        double integrationSeconds;
        bool longTermLogged; // BS.1770-2+: integrated loudness and LRA; BS.1770-1: window loudness
    };
    for (const ModeCase mc : {ModeCase{1, 10.0, true}, ModeCase{0, 120.0, false}})
    {
        SCOPED_TRACE(mc.mode);
        LoggedFixture f;
        f.settings.bs1770Mode = mc.mode;
        f.settings.bs1770IntegrationSeconds = mc.integrationSeconds;
        f.log.start();
        ASSERT_TRUE(f.log.isActive());
        ASSERT_TRUE(f.processor->startProcessing().wasOk());
        Tones tones({{1000.0, 0.1}, {1000.0, 0.1}});
        play(f, tones, 1.05);
        const juce::StringArray fields = f.firstDataLine();
        ASSERT_EQ(fields.size(), 16) << fields.joinIntoString("|");

        // Date, time, four CBS columns, then per channel peak min and max, then the
        // reconstructed peaks, the BS.1770 window minimum and maximum, long-term and LRA.
        EXPECT_EQ(fields[7], "-20.00"); // L peak max
        EXPECT_EQ(fields[9], "-20.00"); // R peak max
        EXPECT_NEAR(fields[10].getFloatValue(), -20.0f, 0.1f);
        EXPECT_EQ(fields[15], "0.00"); // no loudness range after one second
        if (mc.longTermLogged)
        {
            EXPECT_EQ(fields[12], "-200.00");
            EXPECT_EQ(fields[13], "-200.00");
            EXPECT_NEAR(fields[14].getFloatValue(), -20.0f, 0.1f);
        }
        else
        {
            EXPECT_EQ(fields[12], "-200.00"); // the long window has no lowest value
            // One second of the tone in a 120 s window: 10·log10(120) below its loudness.
            EXPECT_NEAR(fields[13].getFloatValue(), -20.0f - 20.79f, 0.2f);
            EXPECT_EQ(fields[14], "0.00");
        }
    }
}

namespace
{
constexpr double pi = 3.14159265358979323846;

/** One device callback's worth of a stereo signal given as its two channels, measured on this
    thread: the input peaks, then the pass. */
void measureChannels(ProcessorFixture& f, const float* left, const float* right, int numFrames)
{
    std::vector<float> mixed(static_cast<size_t>(numFrames) * 2);
    for (int i = 0; i < numFrames; ++i)
    {
        mixed[static_cast<size_t>(i) * 2] = left[i];
        mixed[static_cast<size_t>(i) * 2 + 1] = right[i];
    }
    const float* channels[] = {left, right};
    f.processor->updateInputPeaks(channels, 2, numFrames, *f.input.getChannelMap());
    f.processor->processBlock(mixed.data(), numFrames, 2);
}

/** Where a burst in the log test below begins, in samples from the start. */
struct BurstPlace
{
    const char* name;
    int start;
};

const BurstPlace burstPlaces[] = {
    {"true peak at the start of a block, all within one row", 72000 - 2048 + 10},
    {"samples at the end of a row, their true peak at the start of the next", 48000 - 2048 + 10},
    {"samples in the last 5 ms of a row, their true peak in the next", 48000 - 240},
};
} // namespace

TEST(ProcessorEndToEnd, LoggedTruePeakIsTheLoudestUpsampledSampleOfItsRow)
{
    // Left: silence but for 1 ms of 12 kHz at 45°, whose crests fall between its samples, 3 dB
    // above them. Right: a steady 1 kHz tone. 50 ms blocks, each counted as 50 ms, so a 1 s row
    // holds twenty. The upsampled block lags its input by the start-up delay (2048 samples): a
    // burst 2048 samples before a block's end comes out at the start of the next block, and the
    // hold has fallen by 0.4 dB when that block ends.
    constexpr int blockFrames = 2400, blocksPerRow = 20, rows = 3;
    constexpr int frames = blockFrames * blocksPerRow * rows;
    for (const BurstPlace& burst : burstPlaces)
    {
        SCOPED_TRACE(burst.name);
        LoggedFixture f;
        f.settings.setRefreshRate(20.0f);
        f.log.start();
        ASSERT_TRUE(f.log.isActive());

        std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
        for (int i = 0; i < 48; ++i)
            left[static_cast<size_t>(burst.start + i)] = static_cast<float>(0.7 * std::sin(pi * (i / 2.0 + 0.25)));
        for (int i = 0; i < frames; ++i)
            right[static_cast<size_t>(i)] = static_cast<float>(0.25 * std::sin(2.0 * pi * i / 48.0));

        // The loudest upsampled sample of each row, from a detector of its own on the same blocks.
        std::unique_ptr<OversampledPeaks> reference(new OversampledPeaks);
        float loudest[rows][2] = {};
        std::vector<float> mixed(static_cast<size_t>(blockFrames) * 2);
        for (int start = 0; start < frames; start += blockFrames)
        {
            measureChannels(f, left.data() + start, right.data() + start, blockFrames);
            for (int i = 0; i < blockFrames; ++i)
            {
                mixed[static_cast<size_t>(i) * 2] = left[static_cast<size_t>(start + i)];
                mixed[static_cast<size_t>(i) * 2 + 1] = right[static_cast<size_t>(start + i)];
            }
            float held[2];
            const float* up = reference->process(mixed.data(), blockFrames, 2, held);
            const int row = start / (blockFrames * blocksPerRow);
            for (int i = 0; i < blockFrames * 8 * 2; ++i)
                loudest[row][i % 2] = std::max(loudest[row][i % 2], std::fabs(up[i]));
        }

        std::vector<juce::StringArray> lines = f.dataLines();
        for (int tries = 0; tries < 2000 && static_cast<int>(lines.size()) < rows; ++tries)
        {
            juce::Thread::sleep(5);
            lines = f.dataLines();
        }
        ASSERT_EQ(static_cast<int>(lines.size()), rows);
        for (int row = 0; row < rows; ++row)
            for (int ch = 0; ch < 2; ++ch)
            {
                SCOPED_TRACE(testing::Message() << "row " << row << ", channel " << ch);
                const float samplePeak = lines[static_cast<size_t>(row)][7 + 2 * ch].getFloatValue();
                const float truePeak = lines[static_cast<size_t>(row)][10 + ch].getFloatValue();
                EXPECT_GE(truePeak, samplePeak);
                EXPECT_NEAR(truePeak, std::max(decibelsOf(loudest[row][ch]), samplePeak), 0.006f);
            }
    }
}
