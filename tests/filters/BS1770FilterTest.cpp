#include "FilterRuns.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{
using reference::Signal;

std::unique_ptr<BS1770Filter> plainFilter(double seconds)
{
    auto filter = makeFilter<BS1770Filter>();
    EXPECT_TRUE(filter->setIntegrationTime(seconds));
    filter->reset();
    return filter;
}

// Per-sample windows: after every call, the lowest and highest loudness of the window ending at
// each of its frames (the part before the signal counts as silence).
TEST(BS1770Filter, SampleWindowsAgreeWithTheReference)
{
    struct Case
    {
        const char* name;
        Signal signal;
        double seconds;
    };
    const Case cases[] = {
        {"white noise, 0.4 s", reference::noise(2, 3.0, 0.05), 0.4},
        {"noise low-passed at 60 Hz, 0.4 s", reference::noise(2, 3.0, 0.05, 60.0), 0.4},
        {"noise low-passed at 100 Hz, 3 s", reference::noise(1, 5.0, 0.05, 100.0), 3.0},
        {"5.1 noise low-passed at 150 Hz, in the LFE too, 0.4 s", reference::noise(6, 2.0, 0.05, 150.0), 0.4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto filter = plainFilter(c.seconds);
        const auto results = runPlain(*filter, c.signal);
        const auto sums = reference::weightedPrefix(c.signal, reference::standardGains(c.signal.channels));
        const long window = std::lround(c.seconds * reference::rate);
        double worst = 0.0;
        for (std::size_t call = static_cast<std::size_t>(window / 480); call < results.size(); ++call)
        {
            double low = 1e300, high = 0.0;
            for (long f = static_cast<long>(call) * 480; f < static_cast<long>(call + 1) * 480; ++f)
            {
                const double m = reference::windowMeanSquare(sums, f + 1, window);
                low = std::min(low, m);
                high = std::max(high, m);
            }
            worst = std::max({worst, std::abs(results[call].low - reference::loudness(low)),
                              std::abs(results[call].high - reference::loudness(high))});
            ASSERT_LE(results[call].low, results[call].high);
        }
        EXPECT_LT(worst, 0.05);
    }
}

// Windows above 60 s: the loudness of the last round(seconds·10) blocks over round(seconds·48000)
// samples, changing every 100 ms; minOut reads no value.
TEST(BS1770Filter, BlockWindowsAgreeWithTheReference)
{
    const Signal signal = reference::noise(2, 66.0, 0.05, 120.0);
    auto filter = plainFilter(60.5);
    ASSERT_TRUE(filter->slidesByBlocks());
    const auto results = runPlain(*filter, signal);
    const auto sums = reference::weightedPrefix(signal, reference::standardGains(2));
    int changes = 0;
    for (std::size_t call = 0; call < results.size(); ++call)
    {
        SCOPED_TRACE(call);
        ASSERT_EQ(results[call].low, -FLT_MAX);
        const long end = static_cast<long>(call + 1) * 480;
        if (call < 9)
        {
            ASSERT_EQ(results[call].high, -FLT_MAX);
            continue;
        }
        if (end % 4800 != 0)
        {
            ASSERT_EQ(results[call].high, results[call - 1].high);
        }
        else
        {
            changes += results[call].high != results[call - 1].high; // equal only when two blocks nearly are
            const long start = std::max(0L, end - 605 * 4800);
            const double m = static_cast<double>((sums[static_cast<std::size_t>(end)] - sums[static_cast<std::size_t>(start)]) / 2904000.0L);
            ASSERT_NEAR(results[call].high, reference::loudness(m), 0.05);
        }
    }
    EXPECT_GT(changes, 650);
}

TEST(BS1770Filter, FullScaleSineAndChannelWeights)
{
    struct Case
    {
        int channels, channel;
        double expected;
    };
    // The LFE (channel 3 of 5.1 and 7.1) is left out: alone it gives no loudness at all.
    const Case cases[] = {{2, 0, -3.01}, {1, 0, -3.01}, {6, 3, -FLT_MAX}, {6, 4, -1.51}, {8, 3, -FLT_MAX}, {8, 7, -1.51}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, channel " << c.channel);
        std::vector<double> levels(static_cast<std::size_t>(c.channels), -300.0);
        levels[static_cast<std::size_t>(c.channel)] = 0.0;
        auto filter = plainFilter(0.4);
        const auto results = runPlain(*filter, reference::sineSteps({{1.0, levels}}, 997.0));
        for (std::size_t call = 0; call < results.size(); ++call)
        {
            ASSERT_LE(results[call].low, results[call].high) << call;
            if (c.expected == -FLT_MAX)
            {
                ASSERT_EQ(results[call].low, -FLT_MAX) << call;
                ASSERT_EQ(results[call].high, -FLT_MAX) << call;
            }
            else if (call >= 40)
            {
                ASSERT_NEAR(results[call].low, c.expected, 0.05) << call;
                ASSERT_NEAR(results[call].high, c.expected, 0.05) << call;
            }
        }
    }
}

TEST(BS1770Filter, WindowLengthsAndModes)
{
    struct Case
    {
        double seconds;
        double kept;
        bool blocks;
    };
    const Case cases[] = {
        {0.4, 0.4, false},       {60.0, 60.0, false},          {60.001, 60.001, true},
        {10800.0, 10800.0, true}, {20000.0, 10800.0, true},    {0.0, 1.0 / 48000, false},
        {-1.0, 1.0 / 48000, false}, {std::nan(""), 1.0 / 48000, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        auto filter = plainFilter(c.seconds);
        EXPECT_EQ(filter->integrationTime(), c.kept);
        EXPECT_EQ(filter->slidesByBlocks(), c.blocks);
        const auto results = runPlain(*filter, reference::sineSteps({{0.2, {-20.0, -20.0}}}));
        for (const auto& r : results)
            EXPECT_FALSE(std::isnan(r.low) || std::isnan(r.high));
    }
    auto filter = makeFilter<BS1770Filter>();
    EXPECT_EQ(filter->integrationTime(), 10.0);
}

TEST(BS1770Filter, SilenceHasNoValue)
{
    for (double seconds : {0.4, 61.0})
    {
        auto filter = plainFilter(seconds);
        const auto results = runPlain(*filter, reference::sineSteps({{1.0, {-300.0, -300.0}}}));
        EXPECT_EQ(results.back().low, -FLT_MAX);
        EXPECT_EQ(results.back().high, -FLT_MAX);
    }
}

// Call sizes do not change the window: after the same frames, one more frame reads the same.
TEST(BS1770Filter, CallSizesDoNotChangeTheReadings)
{
    const Signal signal = reference::noise(6, 2.0, 0.1, 300.0);
    for (double seconds : {0.4, 61.0})
    {
        SCOPED_TRACE(seconds);
        MinMax expected{};
        for (int callFrames : {480, 1, 7, 2400, 4800, 9600, 96000})
        {
            SCOPED_TRACE(callFrames);
            auto filter = plainFilter(seconds);
            Signal body = signal;
            body.samples.resize(body.samples.size() - 6);
            runPlain(*filter, body, callFrames);
            MinMax last{};
            filter->process(signal.samples.data() + body.samples.size(), 1, 6, &last.low, &last.high);
            if (callFrames == 480)
                expected = last;
            EXPECT_EQ(std::memcmp(&last, &expected, sizeof last), 0);
        }
    }
}

TEST(BS1770Filter, FreshAndResetFiltersGiveIdenticalReadings)
{
    const Signal signal = reference::noise(2, 1.5, 0.1, 500.0);
    for (double seconds : {0.4, 61.0})
    {
        auto fresh = plainFilter(seconds);
        auto used = plainFilter(seconds);
        runPlain(*used, reference::noise(2, 1.0, 0.3, 0.0, 9));
        used->reset();
        const auto a = runPlain(*fresh, signal);
        const auto b = runPlain(*used, signal);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]), 0) << seconds;
    }
}

TEST(BS1770Filter, NonFiniteSamplesCountAsSilenceAndHugeOnesStayInRange)
{
    Signal clean = reference::noise(2, 2.0, 0.1);
    Signal broken = clean;
    Signal huge = clean;
    for (std::size_t i = 24000; i < 26000; ++i)
    {
        broken.samples[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        clean.samples[i] = 0.0f;
        huge.samples[i] = i % 2 ? 3e38f : -3e38f;
    }
    for (double seconds : {0.4, 61.0})
    {
        SCOPED_TRACE(seconds);
        auto a = plainFilter(seconds);
        auto b = plainFilter(seconds);
        const auto expected = runPlain(*a, clean);
        const auto actual = runPlain(*b, broken);
        EXPECT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof expected[0]), 0);

        auto c = plainFilter(seconds);
        for (const auto& r : runPlain(*c, huge))
        {
            EXPECT_TRUE(std::isfinite(r.high) || r.high == -FLT_MAX);
            EXPECT_GE(r.high, seconds < 60.0 ? -100.0f : -FLT_MAX);
        }
    }
}

// Both ways of keeping the window leave the LFE out: whatever it carries, the results are those
// of the same programme with a silent LFE, to the bit.
TEST(BS1770Filter, TheLfeChangesNoBitOfTheResults)
{
    for (int channels : {6, 8})
    {
        const Signal programme = reference::noise(channels, 1.5, 0.1, 300.0, 13);
        const auto variants = lfeVariants(programme);
        for (double seconds : {0.4, 61.0})
        {
            auto expectedFilter = plainFilter(seconds);
            const auto expected = runPlain(*expectedFilter, withLfe(programme, [](long) { return 0.0f; }));
            ASSERT_NE(expected.back().high, -FLT_MAX);
            for (std::size_t k = 0; k < variants.size(); ++k)
            {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << seconds << " s, LFE signal " << k);
                auto filter = plainFilter(seconds);
                const auto actual = runPlain(*filter, variants[k]);
                ASSERT_EQ(actual.size(), expected.size());
                EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof actual[0]), 0);
            }
        }
    }
}

TEST(BS1770Filter, UnsupportedCallsLeaveTheResultsUnwritten)
{
    auto filter = plainFilter(0.4);
    std::vector<float> samples(480 * 9, 0.25f);
    for (int channels : {0, 9, -2})
    {
        float low = 1.0f, high = 2.0f;
        filter->process(samples.data(), 480, channels, &low, &high);
        EXPECT_EQ(low, 1.0f);
        EXPECT_EQ(high, 2.0f);
    }
    float low = 1.0f, high = 2.0f;
    filter->process(samples.data(), -1, 2, &low, &high);
    EXPECT_EQ(low, 1.0f);
    EXPECT_EQ(high, 2.0f);
}
} // namespace
