#include "filters/KWeighting.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
using namespace kestal::kweighting;

// The vector conversion truncates exactly as the scalar one, at integers, just beside them,
// for values with and without a fractional part, and at the limit.
TEST(KWeighting, FixedPointPairsTruncateLikeTheScalarConversion)
{
    const double limit = fixedPointLimit(144000);
    std::vector<float> squares = {0.0f, FLT_TRUE_MIN, 0x1p-31f, 0x1.8p-31f, 0x1p-32f, 0.0039f, 0.5f, 1.0f,
                                  std::nextafter(1.0f, 0.0f), 3.0f, 29000.0f, 29826.0f, 29827.0f, 1e6f, 1e30f, FLT_MAX};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> exponent(-40.0f, 16.0f);
    for (int i = 0; i < 20000; ++i)
        squares.push_back(std::exp2(exponent(random)));
    for (std::size_t i = 0; i + 1 < squares.size(); ++i)
    {
        alignas(16) std::int64_t pair[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(pair),
                        toFixedPointPair(_mm_set_pd(squares[i + 1], squares[i]), _mm_set1_pd(limit)));
        ASSERT_EQ(pair[0], toFixedPoint(squares[i], limit)) << squares[i];
        ASSERT_EQ(pair[1], toFixedPoint(squares[i + 1], limit)) << squares[i + 1];
    }
    EXPECT_LE(static_cast<long double>(toFixedPoint(FLT_MAX, limit)) * 144000, static_cast<long double>(INT64_MAX));
}

// The input gains of the gated meter: the shelf gain times each channel's weight; the LFE
// (channel 3) is left out.
TEST(KWeighting, InputGainsOfTheChannels)
{
    const float expected[] = {1.5351249f, 1.5351249f, 1.5351249f, 0.0f, 1.8244992f, 1.8244992f, 1.8244992f, 1.8244992f};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(kestal::bs1770ChannelWeights[c] * shelfGain, expected[c]) << c;
}

TEST(KWeighting, SamplesAreLimited)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, limitSamples(_mm_set_ps(-INFINITY, NAN, 1e30f, -0.5f)));
    EXPECT_EQ(lanes[0], -0.5f);
    EXPECT_EQ(lanes[1], largestSample);
    EXPECT_EQ(lanes[2], 0.0f);
    EXPECT_EQ(lanes[3], 0.0f);
}
} // namespace
