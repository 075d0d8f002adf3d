// VU and PPM ballistics against the figures of IEC 60268-17 (VU) and EBU Tech 3205 (type IIb PPM).

#include "filters/PPMFilter.h"
#include "filters/VUFilter.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int oversampledRate = 384000;

// numFrames of a mono sine starting at phase 0, switched on from `onFrame` on.
std::vector<float> sine(double frequency, int sampleRate, long numFrames, long onFrame = 0)
{
    std::vector<float> out(static_cast<size_t>(numFrames), 0.0f);
    for (long i = onFrame; i < numFrames; ++i)
        out[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * pi * frequency * static_cast<double>(i - onFrame) / sampleRate));
    return out;
}

// Mono readings, one per block of blockFrames.
template <typename Meter>
std::vector<float> readings(Meter& meter, const std::vector<float>& signal, int blockFrames)
{
    std::vector<float> out;
    for (size_t start = 0; start < signal.size(); start += static_cast<size_t>(blockFrames))
    {
        const int n = static_cast<int>(std::min(signal.size() - start, static_cast<size_t>(blockFrames)));
        float value = -1.0f;
        EXPECT_TRUE(meter.process(signal.data() + start, n, 1, &value));
        out.push_back(value);
    }
    return out;
}

double toDecibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

TEST(VUFilter, FullScaleSineReadsMinus10Point36Decibels)
{
    std::unique_ptr<VUFilter> vu(new VUFilter);
    const std::vector<float> values = readings(*vu, sine(1000.0, 48000, 48000 * 3), 480);
    EXPECT_NEAR(values.back(), 0.3034f, 0.0001f);
    EXPECT_NEAR(toDecibels(values.back()), -10.36, 0.005);
}

TEST(VUFilter, StepResponseReaches99PercentInAbout300msWithSmallOvershoot)
{
    std::unique_ptr<VUFilter> vu(new VUFilter);
    const std::vector<float> values = readings(*vu, sine(1000.0, 48000, 48000 * 4), 48); // 1 ms steps
    const float steady = values.back();
    const auto reached = std::find_if(values.begin(), values.end(), [&](float v) { return v >= 0.99f * steady; });
    const double seconds = static_cast<double>(reached - values.begin() + 1) / 1000.0;
    const double overshoot = *std::max_element(values.begin(), values.end()) / steady - 1.0;
    EXPECT_NEAR(seconds, 0.3, 0.03); // 300 ms ± 10 %
    EXPECT_GE(overshoot, 0.01);
    EXPECT_LE(overshoot, 0.015);
}

TEST(VUFilter, TheFirstFrameAfterAResetReadsZero)
{
    std::unique_ptr<VUFilter> vu(new VUFilter);
    const float loud[2] = {1.0f, -1.0f};
    float out[2] = {-1.0f, -1.0f};
    ASSERT_TRUE(vu->process(loud, 1, 2, out));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    ASSERT_TRUE(vu->process(loud, 1, 2, out));
    EXPECT_GT(out[0], 0.0f);
    EXPECT_EQ(out[0], out[1]) << "rectified: the sign does not matter";
}

TEST(PPM8xFilter, ABurstAsLongAsTheIntegrationTimeReadsAbout2DecibelsLow)
{
    for (int ms : {10, 5})
    {
        const int burst = oversampledRate / 1000 * ms;
        std::unique_ptr<PPM8xFilter> ppm(new PPM8xFilter);
        ppm->setIntegrationTime(ms);
        const float burstReading = readings(*ppm, sine(5000.0, oversampledRate, burst), burst).back();
        ppm->reset();
        const float steady = readings(*ppm, sine(5000.0, oversampledRate, oversampledRate), burst).back();
        EXPECT_NEAR(toDecibels(burstReading / steady), -2.0, 0.5) << ms << " ms";
    }
}

TEST(PPM8xFilter, FallsAt8Point6DecibelsPerSecond)
{
    std::unique_ptr<PPM8xFilter> ppm(new PPM8xFilter);
    std::vector<float> signal = sine(5000.0, oversampledRate, oversampledRate / 2);
    const size_t toneEnd = signal.size();
    signal.resize(toneEnd + oversampledRate, 0.0f);
    const std::vector<float> values = readings(*ppm, signal, 3840);
    const float atStop = values[toneEnd / 3840 - 1];
    const float secondLater = values.back();
    EXPECT_NEAR(toDecibels(secondLater / atStop), -8.6, 0.02);
}

TEST(PPM8xFilter, ApproachesASteadyLevelFromBelow)
{
    std::unique_ptr<PPM8xFilter> ppm(new PPM8xFilter);
    const std::vector<float> values = readings(*ppm, std::vector<float>(38400, 0.5f), 64);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_LE(values.back(), 0.5f);
    EXPECT_GT(values.back(), 0.4999f);
}

TEST(PPM8xFilter, OnlyTenAndFiveMillisecondsAreIntegrationTimes)
{
    const std::vector<float> signal = sine(5000.0, oversampledRate, 3840);
    const auto readingWith = [&](std::initializer_list<int> times) {
        std::unique_ptr<PPM8xFilter> ppm(new PPM8xFilter);
        for (int ms : times)
            ppm->setIntegrationTime(ms);
        return std::make_pair(ppm->getIntegrationTime(), readings(*ppm, signal, 3840).back());
    };
    EXPECT_EQ(readingWith({}), readingWith({10}));
    EXPECT_EQ(readingWith({7}), readingWith({10}));
    EXPECT_EQ(readingWith({5, 7}), readingWith({5}));
    EXPECT_EQ(readingWith({5, 10}), readingWith({10}));
    EXPECT_NE(readingWith({5}).second, readingWith({10}).second);
    EXPECT_EQ(readingWith({5, 7}).first, 5);
}
} // namespace
