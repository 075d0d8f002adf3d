#include "FilterRuns.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{
using reference::Segment;
using reference::Signal;

// Readings of the filter at every 100 ms instant (480-frame calls: every tenth call).
LoudnessReadings atStep(const std::vector<LoudnessReadings>& readings, long endFrame)
{
    return readings[static_cast<std::size_t>(endFrame / 480 - 1)];
}

struct ReferenceCase
{
    const char* name;
    Signal signal;
};

// The filter against the independent double-precision meter, at every 100 ms instant.
TEST(BS17702FilterSSE, AgreesWithContinuousDoublePrecisionReference)
{
    const ReferenceCase cases[] = {
        {"white noise", reference::noise(2, 12.0, 0.05)},
        {"noise low-passed at 80 Hz", reference::noise(2, 12.0, 0.05, 80.0)},
        {"40 Hz sine", reference::sineSteps({{12.0, {-12.0, -18.0}}}, 40.0)},
        {"mono noise low-passed at 150 Hz", reference::noise(1, 12.0, 0.1, 150.0)},
        {"5.1 noise low-passed at 150 Hz, in the LFE too", reference::noise(6, 12.0, 0.05, 150.0)},
        {"7.1 white noise, in the LFE too", reference::noise(8, 12.0, 0.05)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto filter = makeFilter<BS17702FilterSSE>();
        filter->setIntegrationTime(20.0);
        const auto readings = runGated(*filter, c.signal);
        const auto sums = reference::weightedPrefix(c.signal, reference::standardGains(c.signal.channels));
        double worst = 0.0;
        for (long end = reference::blockFrames; end <= c.signal.frames(); end += reference::stepFrames)
        {
            const auto r = atStep(readings, end);
            const double momentary = reference::loudness(reference::windowMeanSquare(sums, end, reference::blockFrames));
            worst = std::max(worst, std::abs(r.momentary - momentary));
            if (end >= reference::shortTermFrames)
            {
                const double shortTerm = reference::loudness(reference::windowMeanSquare(sums, end, reference::shortTermFrames));
                worst = std::max(worst, std::abs(r.shortTerm - shortTerm));
            }
        }
        EXPECT_LT(worst, 0.05);
        EXPECT_NEAR(readings.back().integrated, reference::integrated(sums), 0.05);
    }
}

TEST(BS17702FilterSSE, UnsupportedChannelCountsChangeNothing)
{
    const Signal signal = reference::noise(2, 1.0, 0.1);
    auto plain = makeFilter<BS17702FilterSSE>();
    auto probed = makeFilter<BS17702FilterSSE>();
    const auto expected = runGated(*plain, signal);

    std::vector<float> wide(4800 * 9, 0.5f);
    for (int channels : {0, 3, 4, 5, 7, 9, -1})
    {
        LoudnessReadings record{1.0f, 2.0f, 3.0f, 4.0f};
        probed->process(wide.data(), 480, channels, &record);
        EXPECT_TRUE(sameBits(record, LoudnessReadings{1.0f, 2.0f, 3.0f, 4.0f})) << channels;
    }
    LoudnessReadings record{1.0f, 2.0f, 3.0f, 4.0f};
    probed->process(wide.data(), -480, 2, &record);
    EXPECT_TRUE(sameBits(record, LoudnessReadings{1.0f, 2.0f, 3.0f, 4.0f}));

    const auto actual = runGated(*probed, signal);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_TRUE(sameBits(actual[i], expected[i])) << i;
}

// Momentary first reads on the 40th call of 480 frames and then on every tenth; the short-term
// reading follows every call; the integrated value comes with the first block, the range once
// two 3 s windows have passed (the 310th call; with two values both percentiles are the first).
TEST(BS17702FilterSSE, ReadingsAppearAndChangeOnTheirSchedule)
{
    const Signal signal = reference::noise(2, 4.0, 0.1);
    auto filter = makeFilter<BS17702FilterSSE>();
    LoudnessReadings previous{};
    for (int call = 1; call <= signal.frames() / 480; ++call)
    {
        SCOPED_TRACE(call);
        LoudnessReadings r{};
        filter->process(signal.samples.data() + (call - 1) * 480 * 2, 480, 2, &r);
        if (call < 40)
        {
            EXPECT_EQ(r.momentary, -FLT_MAX);
            EXPECT_EQ(r.integrated, -FLT_MAX);
        }
        else
        {
            EXPECT_EQ(r.momentary != previous.momentary, call % 10 == 0);
            EXPECT_NE(r.integrated, -FLT_MAX);
        }
        if (call > 1)
        {
            EXPECT_NE(r.shortTerm, previous.shortTerm);
        }
        EXPECT_EQ(filter->hasLoudnessRange(), call >= 310);
        EXPECT_EQ(r.loudnessRange != 0.0f, call >= 320);
        previous = r;
    }
}

// A full-scale 997 Hz sine reads about −3.0 LKFS; the surrounds count 1.5 dB more, and the LFE
// (channel 3 of 5.1 and 7.1) is left out: alone it gives no loudness at all.
TEST(BS17702FilterSSE, ChannelWeights)
{
    struct Case
    {
        int channels, channel;
        double expected; // -FLT_MAX: no value
    };
    const Case cases[] = {{1, 0, -3.01}, {2, 0, -3.01}, {2, 1, -3.01}, {6, 0, -3.01}, {6, 2, -3.01}, {6, 3, -FLT_MAX},
                          {6, 4, -1.51}, {6, 5, -1.51}, {8, 3, -FLT_MAX}, {8, 6, -1.51}, {8, 7, -1.51}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, channel " << c.channel);
        std::vector<double> levels(static_cast<std::size_t>(c.channels), -300.0);
        levels[static_cast<std::size_t>(c.channel)] = 0.0;
        auto filter = makeFilter<BS17702FilterSSE>();
        const auto readings = runGated(*filter, reference::sineSteps({{3.5, levels}}, 997.0));
        if (c.expected == -FLT_MAX)
        {
            EXPECT_EQ(readings.back().shortTerm, -FLT_MAX);
            EXPECT_EQ(readings.back().momentary, -FLT_MAX);
            EXPECT_EQ(readings.back().integrated, -FLT_MAX);
            continue;
        }
        EXPECT_NEAR(readings.back().shortTerm, c.expected, 0.05);
        EXPECT_NEAR(readings.back().momentary, c.expected, 0.05);
    }
}

// Whatever the LFE carries, every reading is the one of the same programme with a silent LFE,
// to the bit.
TEST(BS17702FilterSSE, TheLfeChangesNoBitOfTheReadings)
{
    for (int channels : {6, 8})
    {
        const Signal programme = reference::noise(channels, 7.3, 0.1, 300.0, 11);
        auto expectedFilter = makeFilter<BS17702FilterSSE>();
        expectedFilter->setLRAIntegrationTime(7.0);
        const auto expected = runGated(*expectedFilter, withLfe(programme, [](long) { return 0.0f; }));
        ASSERT_NE(expected.back().loudnessRange, 0.0f);
        const auto variants = lfeVariants(programme);
        for (std::size_t k = 0; k < variants.size(); ++k)
        {
            SCOPED_TRACE(testing::Message() << channels << " channels, LFE signal " << k);
            auto filter = makeFilter<BS17702FilterSSE>();
            filter->setLRAIntegrationTime(7.0);
            const auto actual = runGated(*filter, variants[k]);
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t i = 0; i < actual.size(); ++i)
                ASSERT_TRUE(sameBits(actual[i], expected[i])) << "call " << i;
        }
    }
}

TEST(BS17702FilterSSE, SilenceHasNoValue)
{
    auto filter = makeFilter<BS17702FilterSSE>();
    const auto r = runGated(*filter, reference::sineSteps({{4.0, {-300.0, -300.0}}})).back();
    EXPECT_EQ(r.momentary, -FLT_MAX);
    EXPECT_EQ(r.shortTerm, -FLT_MAX);
    EXPECT_EQ(r.integrated, -FLT_MAX);
    EXPECT_EQ(r.loudnessRange, 0.0f);
    EXPECT_FALSE(filter->hasLoudnessRange());
}

// The signal is weighted once in time order, so the way it is cut into calls (also across the
// end of the 3 s ring, and calls longer than 100 ms) changes no bit of the readings.
TEST(BS17702FilterSSE, CallSizesDoNotChangeTheReadings)
{
    const Signal signal = reference::noise(6, 7.3, 0.1, 200.0);
    LoudnessReadings expected{};
    for (int callFrames : {480, 1, 7, 1000, 2400, 4800, 9600, 100000})
    {
        SCOPED_TRACE(callFrames);
        auto filter = makeFilter<BS17702FilterSSE>();
        filter->setLRAIntegrationTime(7.0);
        const auto r = runGated(*filter, signal, callFrames).back();
        if (callFrames == 480)
            expected = r;
        EXPECT_TRUE(sameBits(r, expected));
        EXPECT_NE(r.loudnessRange, 0.0f);
    }
}

TEST(BS17702FilterSSE, FreshAndResetFiltersGiveIdenticalReadings)
{
    const Signal signal = reference::noise(8, 3.5, 0.1, 500.0);
    auto fresh = makeFilter<BS17702FilterSSE>();
    auto used = makeFilter<BS17702FilterSSE>();
    runGated(*used, reference::noise(8, 4.0, 0.3, 0.0, 11));
    used->reset();
    const auto a = runGated(*fresh, signal);
    const auto b = runGated(*used, signal);
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(sameBits(a[i], b[i])) << i;
}

// NaN and infinite samples count as silence: the readings equal those of the same signal with
// zeros in their place, during and after them.
TEST(BS17702FilterSSE, NonFiniteSamplesCountAsSilence)
{
    Signal clean = reference::noise(2, 5.0, 0.1, 300.0);
    Signal broken = clean;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 48000; i < 48000 + 3000; ++i)
    {
        broken.samples[i] = bad[i % 3];
        clean.samples[i] = 0.0f;
    }
    auto a = makeFilter<BS17702FilterSSE>();
    auto b = makeFilter<BS17702FilterSSE>();
    const auto expected = runGated(*a, clean);
    const auto actual = runGated(*b, broken);
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_TRUE(sameBits(actual[i], expected[i])) << i;
}

// Absurdly large samples saturate the 3 s fixed-point sums instead of overflowing them (an
// overflow reads as no value or as nonsense), and leave no trace once they have passed.
TEST(BS17702FilterSSE, HugeSamplesSaturateTheShortTermSums)
{
    Signal signal = reference::noise(2, 8.0, 0.1);
    Signal quiet = signal;
    for (std::size_t i = 48000 * 2; i < 48000 * 2 * 2; ++i)
    {
        signal.samples[i] = (i % 2 ? 1.0f : -1.0f) * 1e30f;
        quiet.samples[i] = 0.0f;
    }
    auto filter = makeFilter<BS17702FilterSSE>();
    const auto readings = runGated(*filter, signal);
    const auto during = readings[199];          // 2 s: one second of huge samples in the window
    EXPECT_GT(during.shortTerm, 40.0f);
    EXPECT_LT(during.shortTerm, 60.0f);
    EXPECT_TRUE(std::isfinite(during.momentary));
    const auto after = readings.back();         // more than 3 s later
    const auto sums = reference::weightedPrefix(quiet, reference::standardGains(2));
    EXPECT_NEAR(after.shortTerm, reference::loudness(reference::windowMeanSquare(sums, signal.frames(), 144000)), 0.05);
    EXPECT_TRUE(std::isfinite(after.integrated));
}

TEST(BS17702FilterSSE, WindowLengthsFromSeconds)
{
    struct Case
    {
        double seconds;
        int blocks;
    };
    const Case cases[] = {{10.0, 100}, {300.0, 3000}, {0.15, 2}, {0.25, 2}, {0.35, 4}, {0.04, 1}, {0.0, 1}, {-3.0, 1},
                          {std::nan(""), 1}, {10800.0, 108000}, {20000.0, 108000}, {1e300, 108000},
                          {std::numeric_limits<double>::infinity(), 108000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(kestal::windowLengthForSeconds(c.seconds), c.blocks);
        auto filter = makeFilter<BS17702FilterSSE>();
        filter->setIntegrationTime(c.seconds);
        filter->setLRAIntegrationTime(c.seconds);
        EXPECT_EQ(filter->integrationBlocks(), c.blocks);
        EXPECT_EQ(filter->loudnessRangeValues(), c.blocks);
    }
    auto filter = makeFilter<BS17702FilterSSE>();
    EXPECT_EQ(filter->integrationBlocks(), 100);
    EXPECT_EQ(filter->loudnessRangeValues(), 3000);
}

// With the default 10 s window and a steady tone, the integrated loudness equals the momentary
// loudness once the window is full; a window of one block follows the momentary loudness.
TEST(BS17702FilterSSE, IntegrationWindowOverSteadyAndChangingSignals)
{
    auto filter = makeFilter<BS17702FilterSSE>();
    auto r = runGated(*filter, reference::sineSteps({{10.4, {-20.0, -20.0}}})).back();
    EXPECT_EQ(r.integrated, r.momentary);

    auto single = makeFilter<BS17702FilterSSE>();
    single->setIntegrationTime(0.01);
    const auto readings = runGated(*single, reference::noise(2, 2.0, 0.1, 100.0));
    for (std::size_t i = 39; i < readings.size(); ++i)
        EXPECT_EQ(readings[i].integrated, readings[i].momentary) << i;
}
} // namespace
