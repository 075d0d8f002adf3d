#include "filters/SignalContinuation.h"
#include "ToneMeasure.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

std::vector<float> continued(const std::vector<float>& past, int length, int flat, int fit = 960)
{
    std::vector<float> out(static_cast<size_t>(length), 12345.0f);
    SignalContinuation(SignalContinuation::defaultOrder, fit)
        .extend(past.data(), static_cast<int>(past.size()), out.data(), length, flat);
    return out;
}

// A tone goes on as it went, the low and the high ones, and the tones whose few-sample period
// repeats exactly (fs/4, fs/6), where the fit runs out of error to fit early. Burg's fit of a
// tone is damped a little, so the prediction drifts slowly: closely at first, and within a few
// per cent across the 320 samples that an upsampler's filter reaches.
TEST(SignalContinuation, ATonePredictsItself)
{
    for (double frequency : {20.0, 997.0, rate / 6, rate / 4, 19500.0, 21000.0})
        for (double phase : {0.0, 1.0, 2.5})
        {
            const auto whole = tone::sine(frequency, rate, 0.7, 2000 + 320, phase);
            const std::vector<float> past(whole.begin(), whole.begin() + 2000);
            const auto next = continued(past, 320, 320);
            for (size_t i = 0; i < next.size(); ++i)
                ASSERT_NEAR(next[i], whole[2000 + i], i < 16 ? 2e-4 : 0.035) << frequency << " Hz, phase " << phase << ", sample " << i;
        }
}

TEST(SignalContinuation, FadesToSilenceAfterItsFlatPart)
{
    const std::vector<float> level(1000, 0.5f);
    const auto next = continued(level, 300, 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_NEAR(next[static_cast<size_t>(i)], 0.5f, 1e-4) << i;
    for (int i = 101; i < 300; ++i)
        ASSERT_LT(next[static_cast<size_t>(i)], next[static_cast<size_t>(i) - 1]) << i;
    EXPECT_EQ(next.back(), 0.0f);
}

TEST(SignalContinuation, SilenceContinuesAsSilence)
{
    for (const auto& past : {std::vector<float>(960, 0.0f), std::vector<float>{}})
        for (float x : continued(past, 200, 100))
            ASSERT_EQ(x, 0.0f) << past.size() << " samples";
}

// A few samples say nothing of what follows them: full-scale clipped noise as short as a
// file's last burst, alone and after quiet, is never continued louder than it was, however
// long the fit; too short for a predictor, it is its last sample faded out.
TEST(SignalContinuation, AShortFitIsNeverContinuedLouderThanItWas)
{
    std::mt19937 generator(5);
    std::normal_distribution<double> normal;
    for (int length = 1; length <= 160; ++length)
        for (bool afterQuiet : {false, true})
            for (int repeat = 0; repeat < 5; ++repeat)
            {
                std::vector<float> past(afterQuiet ? 480 : 0, 0.0f);
                for (int i = 0; i < length; ++i)
                    past.push_back(static_cast<float>(std::clamp(2.0 * normal(generator), -1.0, 1.0)));
                float loudest = 0.0f;
                for (float x : past)
                    loudest = std::max(loudest, std::fabs(x));
                const auto next = continued(past, 2048, 1024);
                for (float x : next)
                    ASSERT_LE(std::fabs(x), loudest * SignalContinuation::loudnessMargin) << length << (afterQuiet ? " after quiet" : "");
                if (static_cast<int>(past.size()) < 2 * SignalContinuation::samplesPerCoefficient)
                {
                    // The last sample, held and faded: no step, and falling all the way.
                    EXPECT_NEAR(next[0], past.back(), 1e-5f * std::fabs(past.back()) + 1e-6f) << length;
                    for (size_t i = 1; i < next.size(); ++i)
                        ASSERT_LE(std::fabs(next[i]), std::fabs(next[i - 1])) << length;
                    EXPECT_EQ(next.back(), 0.0f);
                }
            }
}

// Noise is not predictable: its continuation dies away instead of inventing a louder signal.
TEST(SignalContinuation, NoiseContinuesNoLouderThanItWas)
{
    std::mt19937 generator(11);
    std::normal_distribution<double> normal;
    for (double smoothing : {0.0, 0.5, 0.9})
    {
        std::vector<float> past(960);
        double y = 0.0;
        for (auto& x : past)
            x = static_cast<float>(y = smoothing * y + normal(generator));
        float loudest = 0.0f;
        for (float x : past)
            loudest = std::max(loudest, std::fabs(x));
        const auto next = continued(past, 2048, 1024);
        for (float x : next)
            ASSERT_LE(std::fabs(x), loudest) << smoothing;
        EXPECT_LT(std::fabs(next[1000]), 0.01f * loudest) << smoothing;
    }
}

// Only the last fitLength samples count: what came before them changes nothing.
TEST(SignalContinuation, FitsOnTheEndOfTheSignalOnly)
{
    const auto tone = tone::sine(997.0, rate, 0.5, 3000);
    auto disturbed = tone;
    for (size_t i = 0; i < 1000; ++i)
        disturbed[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    EXPECT_EQ(continued(tone, 300, 300, 960), continued(disturbed, 300, 300, 960));
}
} // namespace
