#include "filters/Filter.h"
#include "filters/GatedIntegrator.h"
#include "filters/LoudnessRange.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
// The windows computed the plain way: walk all N entries in index order for each gate, sort
// every gated loudness.
struct PlainWindow
{
    explicit PlainWindow(int n) : values(static_cast<std::size_t>(n), 0.0f) {}

    void add(float m)
    {
        values[next] = m;
        next = (next + 1) % values.size();
    }

    // Mean in double of the entries at or above `gate`, 0 when none.
    double meanFrom(float gate) const
    {
        double sum = 0.0;
        int n = 0;
        for (float v : values)
            if (v >= gate)
                sum += v, ++n;
        return n > 0 ? sum / n : 0.0;
    }

    float integrated() const
    {
        const float gate = std::max(1e-7f, static_cast<float>(meanFrom(1e-7f)) * 0.1f);
        return kestal::loudnessFromMeanSquare(static_cast<float>(meanFrom(gate)));
    }

    // The range, or NAN when fewer than two values pass the gates.
    float range() const
    {
        const float relativeGate = static_cast<float>(meanFrom(1e-7f)) * 0.01f;
        std::vector<float> sorted;
        for (float v : values)
            if (v >= relativeGate && v >= 1e-7f)
                sorted.push_back(static_cast<float>(std::log10(static_cast<double>(v))) * 10.0f - 0.691f);
        const int n = static_cast<int>(sorted.size());
        if (n < 2)
            return NAN;
        std::sort(sorted.begin(), sorted.end());
        const int i10 = std::min(std::max(n * 10 / 100 - 1, 0), n - 1);
        const int i95 = std::min(std::max(n * 95 / 100 - 1, 0), n - 1);
        return sorted[static_cast<std::size_t>(i95)] - sorted[static_cast<std::size_t>(i10)];
    }

    std::vector<float> values;
    std::size_t next = 0;
};

// Programme-like mean squares: loudness wandering between −60 and 0 LKFS, with silence, values
// right at the absolute gate, runs of equal values and now and then a very loud one.
float programmeValue(std::mt19937& random, double& level)
{
    const int kind = std::uniform_int_distribution<int>(0, 99)(random);
    if (kind < 5)
        return 0.0f;
    if (kind < 7)
        return 1e-7f;
    if (kind < 8)
        return std::nextafter(1e-7f, 0.0f);
    if (kind < 20)
        return 0.001f * static_cast<float>(1 + kind % 3); // many equal values
    if (kind == 99)
        return 1e6f;
    level = std::min(0.0, std::max(-60.0, level + std::normal_distribution<double>(0.0, 3.0)(random)));
    return static_cast<float>(std::pow(10.0, (level + 0.691) / 10.0));
}

// Across window lengths that hold one block of ordered values or many, and far more values
// than the window holds, the windows read as the plain walk-and-sort does after every value.
TEST(GatedWindows, ReadingsEqualThePlainComputation)
{
    for (int n : {1, 2, 3, 10, 100, 1000, 1025, 5000})
    {
        SCOPED_TRACE(n);
        std::mt19937 random(static_cast<unsigned>(n));
        double level = -23.0;
        GatedIntegrator integrator;
        LoudnessRange range;
        integrator.setLength(n);
        range.setLength(n);
        PlainWindow plain(n);
        float expectedRange = 0.0f;
        for (int i = 0; i < 3 * n + 700; ++i)
        {
            const float m = programmeValue(random, level);
            integrator.add(m);
            range.add(m);
            plain.add(m);
            const float plainRange = plain.range();
            if (!std::isnan(plainRange))
                expectedRange = plainRange;
            ASSERT_NEAR(integrator.integrated(), plain.integrated(), 1e-5) << i; // the walk rounds each addition
            ASSERT_EQ(range.range(), expectedRange) << i;
        }
    }
}

// A long window (tens of ordered blocks, split and merged over and over) checked now and then.
TEST(GatedWindows, LongWindowsStayExact)
{
    std::mt19937 random(17);
    double level = -30.0;
    GatedIntegrator integrator;
    LoudnessRange range;
    integrator.setLength(30000);
    range.setLength(30000);
    PlainWindow plain(30000);
    for (int i = 0; i < 100000; ++i)
    {
        const float m = programmeValue(random, level);
        integrator.add(m);
        range.add(m);
        plain.add(m);
        if (i % 997 == 996)
        {
            ASSERT_NEAR(integrator.integrated(), plain.integrated(), 1e-5) << i;
            ASSERT_EQ(range.range(), plain.range()) << i;
        }
    }
}

// Rising and falling runs fill the ordered blocks at one end and empty them at the other.
TEST(GatedWindows, MonotonicRunsKeepTheOrderedBlocksConsistent)
{
    for (int direction : {1, -1})
    {
        GatedIntegrator integrator;
        LoudnessRange range;
        integrator.setLength(3000);
        range.setLength(3000);
        PlainWindow plain(3000);
        float expectedRange = 0.0f;
        for (int i = 0; i < 12000; ++i)
        {
            const double level = -50.0 + 40.0 * ((direction > 0 ? i : 12000 - i) % 4000) / 4000.0;
            const float m = static_cast<float>(std::pow(10.0, level / 10.0));
            integrator.add(m);
            range.add(m);
            plain.add(m);
            if (i % 97 == 0 || i > 11900)
            {
                if (i > 0)
                    expectedRange = plain.range();
                ASSERT_NEAR(integrator.integrated(), plain.integrated(), 1e-5) << i; // the walk rounds each addition
                ASSERT_EQ(range.range(), expectedRange) << i;
            }
        }
    }
}

float fromLoudness(double lkfs)
{
    return static_cast<float>(std::pow(10.0, (lkfs + 0.691) / 10.0));
}

TEST(GatedIntegrator, Gates)
{
    struct Case
    {
        const char* name;
        std::vector<float> values;
        float expected;
    };
    const float justBelow = std::nextafter(1e-7f, 0.0f);
    const Case cases[] = {
        {"nothing yet", {}, -FLT_MAX},
        {"silence", {0.0f, 0.0f, 0.0f}, -FLT_MAX},
        {"exactly the absolute gate passes", {1e-7f}, kestal::loudnessFromMeanSquare(1e-7f)},
        {"just below it does not", {justBelow, justBelow}, -FLT_MAX},
        {"quiet blocks fall below the relative gate",
         {fromLoudness(-20), fromLoudness(-35), fromLoudness(-20), fromLoudness(-35)},
         kestal::loudnessFromMeanSquare(fromLoudness(-20))},
        {"blocks within 10 LU all count", {0.01f, 0.004f}, kestal::loudnessFromMeanSquare(0.007f)},
        // mean 0.5·(1 + 1.1e-2) → gate 0.05055: 0.0505 falls out, 0.0506 stays
        {"a block exactly at the relative gate counts", {0.8f, 0.2f, 0.02f}, kestal::loudnessFromMeanSquare(0.5f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GatedIntegrator integrator;
        integrator.setLength(100);
        integrator.reset();
        EXPECT_EQ(integrator.integrated(), -FLT_MAX);
        for (float v : c.values)
            integrator.add(v);
        EXPECT_NEAR(integrator.integrated(), c.expected, 1e-4);
    }
}

TEST(LoudnessRange, PercentileRanks)
{
    // n values 0.25 LU apart, all inside the gates: the range is the loudness at rank ⌊n·95/100⌋ − 1
    // less the one at rank ⌊n·10/100⌋ − 1, each at least 0.
    struct Case
    {
        int n;
        float expected;
    };
    const Case cases[] = {{2, 0.0f}, {3, 0.25f}, {10, 2.0f}, {11, 2.25f}, {20, 4.25f}, {40, 8.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.n);
        LoudnessRange range;
        range.setLength(100);
        for (int i = 0; i < c.n; ++i)
            range.add(fromLoudness(-20.0 + 0.25 * (i * 7 % c.n))); // shuffled order
        EXPECT_NEAR(range.range(), c.expected, 1e-3);
        EXPECT_TRUE(range.hasRange());
    }
}

TEST(LoudnessRange, GatesAndNoValue)
{
    LoudnessRange range;
    range.setLength(100);
    EXPECT_EQ(range.range(), 0.0f);
    EXPECT_FALSE(range.hasRange());
    range.add(fromLoudness(-20));
    range.add(0.0f);
    EXPECT_FALSE(range.hasRange()); // one value passes: no range yet
    range.add(fromLoudness(-25));
    EXPECT_TRUE(range.hasRange());
    EXPECT_NEAR(range.range(), 0.0f, 1e-6); // two values: both percentiles are the lower
    range.add(fromLoudness(-30));
    EXPECT_NEAR(range.range(), 5.0f, 1e-4); // ranks 0 and 1
    range.add(fromLoudness(-80));           // below the absolute gate
    range.add(fromLoudness(-50));           // below the relative gate (−20 LU of the mean)
    range.add(fromLoudness(-45));           // just inside it
    EXPECT_NEAR(range.range(), 20.0f, 1e-4); // -45, -30, -25, -20: ranks 0 and 2

    const float before = range.range();
    for (int i = 0; i < 5; ++i)
        range.add(0.0f); // silence changes nothing
    EXPECT_EQ(range.range(), before);
    range.reset();
    EXPECT_EQ(range.range(), 0.0f);
    EXPECT_FALSE(range.hasRange());
}

// The same length keeps the collected values; any other drops them.
TEST(GatedWindows, ChangingTheLengthDropsTheValues)
{
    GatedIntegrator integrator;
    LoudnessRange range;
    integrator.setLength(100);
    range.setLength(100);
    for (float v : {fromLoudness(-20), fromLoudness(-22)})
    {
        integrator.add(v);
        range.add(v);
    }
    integrator.setLength(100);
    range.setLength(100);
    integrator.add(fromLoudness(-24));
    range.add(fromLoudness(-24));
    EXPECT_NEAR(integrator.integrated(), kestal::loudnessFromMeanSquare((fromLoudness(-20) + fromLoudness(-22) + fromLoudness(-24)) / 3), 1e-4);
    EXPECT_NEAR(range.range(), 2.0f, 1e-4);

    integrator.setLength(101);
    range.setLength(101);
    integrator.add(fromLoudness(-30));
    range.add(fromLoudness(-30));
    EXPECT_NEAR(integrator.integrated(), -30.0f, 1e-4);
    range.add(fromLoudness(-31));
    EXPECT_NEAR(range.range(), 0.0f, 1e-6);
    EXPECT_EQ(integrator.length(), 101);
}

// Values beyond what any mean square reaches, and NaN, neither break the window nor stay in it
// once they have passed.
TEST(GatedWindows, OutOfRangeValuesPassThrough)
{
    GatedIntegrator integrator;
    LoudnessRange range;
    integrator.setLength(3);
    range.setLength(3);
    for (float v : {std::numeric_limits<float>::infinity(), FLT_MAX, std::nanf(""), -1.0f})
    {
        integrator.add(v);
        range.add(v);
    }
    EXPECT_TRUE(std::isfinite(integrator.integrated()));
    for (int i = 0; i < 3; ++i)
    {
        integrator.add(0.01f);
        range.add(0.01f);
    }
    EXPECT_EQ(integrator.integrated(), kestal::loudnessFromMeanSquare(0.01f));
    EXPECT_EQ(range.range(), 0.0f);
}
} // namespace
