// The sine test signals of EBU Tech 3341 (loudness) and EBU Tech 3342 (loudness range),
// synthesised, measured over the whole signal, against those documents' tolerances.

#include "FilterRuns.h"

#include <gtest/gtest.h>

namespace
{
using reference::Segment;

constexpr double silent = -300.0;

struct LoudnessCase
{
    const char* name;
    std::vector<Segment> segments;
    double integrated;
    bool steady; // momentary and short-term read the same at the end
};

LoudnessReadings measureWhole(const reference::Signal& signal)
{
    auto filter = makeFilter<BS17702FilterSSE>();
    const double seconds = static_cast<double>(signal.frames()) / reference::rate;
    filter->setIntegrationTime(seconds);
    filter->setLRAIntegrationTime(seconds);
    return runGated(*filter, signal).back();
}

TEST(EbuTech3341, IntegratedLoudnessOfSineCases)
{
    const LoudnessCase cases[] = {
        {"1: stereo -23 dBFS", {{20.0, {-23.0, -23.0}}}, -23.0, true},
        {"2: stereo -33 dBFS", {{20.0, {-33.0, -33.0}}}, -33.0, true},
        {"3: -36, -23, -36 dBFS", {{10.0, {-36.0, -36.0}}, {60.0, {-23.0, -23.0}}, {10.0, {-36.0, -36.0}}}, -23.0, false},
        {"4: -72, -36, -23, -36, -72 dBFS",
         {{10.0, {-72.0, -72.0}}, {10.0, {-36.0, -36.0}}, {60.0, {-23.0, -23.0}}, {10.0, {-36.0, -36.0}}, {10.0, {-72.0, -72.0}}},
         -23.0, false},
        {"5: -26, -20, -26 dBFS", {{20.0, {-26.0, -26.0}}, {20.1, {-20.0, -20.0}}, {20.0, {-26.0, -26.0}}}, -23.0, false},
        {"6: 5.1, LFE silent", {{20.0, {-28.0, -28.0, -24.0, silent, -30.0, -30.0}}}, -23.0, true},
        {"6 with the LFE at -20 dBFS, which BS.1770 leaves out", {{20.0, {-28.0, -28.0, -24.0, -20.0, -30.0, -30.0}}}, -23.0, true},
        {"mono -23 dBFS", {{20.0, {-23.0}}}, -26.0, true},
        {"7.1 -33 dBFS in L, R, C", {{20.0, {-33.0, -33.0, -33.0, silent, silent, silent, silent, silent}}}, -31.24, true},
        {"7.1 -33 dBFS in L, R, C and the LFE", {{20.0, {-33.0, -33.0, -33.0, -33.0, silent, silent, silent, silent}}}, -31.24, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = measureWhole(reference::sineSteps(c.segments));
        EXPECT_NEAR(r.integrated, c.integrated, 0.1);
        if (c.steady)
        {
            EXPECT_NEAR(r.momentary, c.integrated, 0.1);
            EXPECT_NEAR(r.shortTerm, c.integrated, 0.1);
        }
    }
}

// Tech 3341 case 9: 1.34 s at −20 dBFS and 1.66 s at −30 dBFS, repeated: every 3 s window reads
// −23.0 LKFS short-term.
TEST(EbuTech3341, ShortTermOfAlternatingTone)
{
    std::vector<Segment> segments;
    for (int i = 0; i < 5; ++i)
    {
        segments.push_back({1.34, {-20.0, -20.0}});
        segments.push_back({1.66, {-30.0, -30.0}});
    }
    auto filter = makeFilter<BS17702FilterSSE>();
    const auto readings = runGated(*filter, reference::sineSteps(segments));
    for (std::size_t i = 299; i < readings.size(); i += 10)
        EXPECT_NEAR(readings[i].shortTerm, -23.0, 0.1) << i;
}

struct RangeCase
{
    const char* name;
    std::vector<double> levels; // 20 s each, stereo
    double range;
};

TEST(EbuTech3342, LoudnessRangeOfSineSteps)
{
    const RangeCase cases[] = {
        {"1: -20, -30 dBFS", {-20.0, -30.0}, 10.0},
        {"2: -20, -15 dBFS", {-20.0, -15.0}, 5.0},
        {"3: -40, -20 dBFS", {-40.0, -20.0}, 20.0},
        {"4: -50, -35, -20, -35, -50 dBFS", {-50.0, -35.0, -20.0, -35.0, -50.0}, 15.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Segment> segments;
        for (double level : c.levels)
            segments.push_back({20.0, {level, level}});
        const auto signal = reference::sineSteps(segments);
        const auto r = measureWhole(signal);
        EXPECT_NEAR(r.loudnessRange, c.range, 1.0);
        EXPECT_NEAR(r.loudnessRange, reference::loudnessRange(reference::weightedPrefix(signal, reference::standardGains(2))), 0.1);
    }
}
} // namespace
