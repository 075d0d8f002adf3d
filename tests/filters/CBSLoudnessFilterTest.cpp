// CBS loudness against an independent double-precision model of its band table, and its band
// edges, time constants, channel summing and output clamps.

#include "filters/CBSLoudnessFilter.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// ---- The model: the same band table, computed in double precision ----------------------------

// The constants as the filter stores them, in single precision; all arithmetic in double.
struct ModelBand
{
    float gain;
    std::vector<std::array<float, 4>> sections; // a1, a2, d, c
    float attack;
    float kept;
};

const ModelBand modelBands[8] = {
    {1.06157305e-10f,
     {{-1.9878696f, 0.98788625f, -2, 1},
      {-1.9384131f, 0.9418909f, 0.03677254f, 0.000674343f},
      {-1.9657898f, 0.96690357f, 0.03664306f, 0.0006926636f},
      {-1.9046936f, 0.90657246f, 0.8927795f, 0.1992638f}},
     0.00358379f, 0.9964162f},
    {3.6505647e-08f,
     {{-1.9674428f, 0.9684568f, -2, 1},
      {-1.9818786f, 0.9822005f, -2, 1},
      {-1.9487214f, 0.94928795f, -2, 1},
      {-1.876636f, 0.8895486f, -0.5194936f, 0.07860762f},
      {-1.9304066f, 0.9348008f, -0.387686f, 0.15477726f},
      {-1.8141313f, 0.82133716f, -0.17928742f, 0.50420874f}},
     0.00358379f, 0.9964162f},
    {6.988516e-07f,
     {{-1.933819f, 0.9378161f, -2, 1},
      {-1.9630834f, 0.96441656f, -2, 1},
      {-1.8988068f, 0.9010227f, -2, 1},
      {-1.7417296f, 0.79067034f, 0.003780556f, 0.0048363158f},
      {-1.856379f, 0.87347007f, 0.400034f, 0.044468686f},
      {-1.642864f, 0.6697352f, 0.6687083f, -0.03345003f}},
     0.00358379f, 0.9964162f},
    {5.239448e-06f,
     {{-1.845214f, 0.8648666f, -2, 1},
      {-1.9015256f, 0.91003835f, -2, 1},
      {-1.7749169f, 0.7863666f, -2, 1},
      {-1.6474688f, 0.7310428f, 0.02665948f, 0.00061411253f},
      {-1.7844402f, 0.82003134f, 0.9326553f, 0.17896836f},
      {-1.5323042f, 0.5802467f, 0.08143484f, -0.0013422916f}},
     0.00358379f, 0.9964162f},
    {6.9324444e-05f,
     {{-1.7003344f, 0.76294994f, -2, 1},
      {-1.8256896f, 0.84925264f, -2, 1},
      {-1.611713f, 0.6453019f, -2, 1},
      {-1.4500417f, 0.622708f, -0.008304858f, 0.017264549f},
      {-1.6736894f, 0.74633867f, -0.002953504f, 0.023542548f},
      {-1.333005f, 0.43108192f, 1.0616843f, 0.28178793f}},
     0.00358379f, 0.9964162f},
    {0.00097144453f,
     {{-1.5295478f, 0.6646486f, -2, 1},
      {-1.737099f, 0.78704983f, -2, 1},
      {-1.4431942f, 0.5128689f, -2, 1},
      {-0.977437f, 0.4311911f, 0.02691752f, 0.079536706f},
      {-1.4293852f, 0.6145427f, 0.6356008f, 0.1341583f},
      {-0.6777718f, 0, 0.7049363f, 0}},
     0.00358379f, 0.9964162f},
    {0.0066153402f,
     {{-1.2318639f, 0.5262319f, -2, 1},
      {-1.540442f, 0.67245144f, -2, 1},
      {-1.1853786f, 0.33891f, -2, 1},
      {-0.2913266f, 0.23205195f, 0.03411282f, 0.032713678f},
      {-0.909269f, 0.4069843f, 0.5123238f, 0.07325297f},
      {0.2595727f, -0.3483261f, 1.4208755f, 0.49620485f}},
     0.00458379f, 0.9954162f},
    {0.0101959165f,
     {{-0.7092964f, 0.3454438f, -2, 1},
      {-1.289262f, 0.5504916f, -2, 1},
      {-0.8888481f, 0.17802942f, -2, 1},
      {-0.0043794f, 0.16423868f, 0.3095255f, -0.00028934964f}},
     0.00558379f, 0.99441624f},
};

const float modelWeights[8] = {1, 1, 1, 3.1622777f, 1.1885022f, 1.1885022f, 1.1885022f, 1.1885022f};
constexpr double bandRelease = 0.9998964f;
constexpr double loudnessAttack = 0.0003813505f;
constexpr double loudnessKept = 0.99961865f;
constexpr double loudnessRelease = 0.9999385f;

class CbsModel
{
public:
    /** Per-frame loudness of the interleaved block, continuing from the previous block. */
    std::vector<double> run(const std::vector<float>& samples, int channels)
    {
        const size_t frames = samples.size() / static_cast<size_t>(channels);
        std::vector<double> out(frames);
        for (size_t i = 0; i < frames; ++i)
        {
            double sum = 0.0;
            for (int b = 0; b < 8; ++b)
            {
                double power = 0.0;
                for (int c = 0; c < channels; ++c)
                {
                    const double y = filter(b, c, samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)]);
                    power += y * y;
                }
                const double a = std::sqrt(power);
                const ModelBand& band = modelBands[b];
                envelope[b] = a >= envelope[b] ? double(band.attack) * a + double(band.kept) * envelope[b] : bandRelease * envelope[b];
                sum += envelope[b];
            }
            loudness = sum >= loudness ? loudnessAttack * sum + loudnessKept * loudness : loudnessRelease * loudness;
            out[i] = loudness;
        }
        return out;
    }

private:
    double filter(int b, int c, float sample)
    {
        const ModelBand& band = modelBands[b];
        double x = double(sample) * double(band.gain) * double(modelWeights[c]);
        for (size_t k = 0; k < band.sections.size(); ++k)
        {
            const auto& s = band.sections[k];
            double& w1 = delay[c][b][k][0];
            double& w2 = delay[c][b][k][1];
            const double w = x - (w2 * double(s[1]) + w1 * double(s[0]));
            x = (w2 * double(s[3]) + w1 * double(s[2])) + w;
            w2 = w1;
            w1 = w;
        }
        return x;
    }

    double delay[8][8][6][2] = {};
    double envelope[8] = {};
    double loudness = 0.0;
};

// ---- Signals -------------------------------------------------------------------------------

std::unique_ptr<CBSLoudnessFilter> makeFilter()
{
    std::unique_ptr<CBSLoudnessFilter> filter(new CBSLoudnessFilter);
    EXPECT_NE(filter, nullptr);
    return filter;
}

// Noise, a tone burst per channel and a stretch of silence: every band, attack and release.
std::vector<float> programme(int channels, double seconds, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> out(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c)
        {
            float v = 0.0f;
            if (t < 0.4 * seconds)
                v = noise(generator);
            else if (t < 0.7 * seconds)
                v = static_cast<float>(0.5 * std::sin(2.0 * pi * (150.0 + 1700.0 * c) * t));
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
        }
    }
    return out;
}

// A sine in channel 0 and the cosine in channel 1: each band's output is a quadrature pair whose
// summed power is constant, so a band's level is steady from the first moments on.
// A fade-in keeps the onset's click out of the neighbouring bands.
std::vector<float> quadrature(double frequency, double amplitude, double seconds, double fadeSeconds = 0.0)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double gain = t < fadeSeconds ? amplitude * (0.5 - 0.5 * std::cos(pi * t / fadeSeconds)) : amplitude;
        out[2 * i] = static_cast<float>(gain * std::sin(2.0 * pi * frequency * t));
        out[2 * i + 1] = static_cast<float>(gain * std::cos(2.0 * pi * frequency * t));
    }
    return out;
}

struct Trace
{
    std::vector<float> loudness;          // every frame
    std::vector<float> band;              // the chosen band's envelope after every call
    float lowest = FLT_MAX, highest = 0.0f;
};

Trace run(CBSLoudnessFilter& filter, const std::vector<float>& samples, int channels, int callFrames, int band = 0)
{
    Trace trace;
    const int frames = static_cast<int>(samples.size()) / channels;
    for (int start = 0; start < frames; start += callFrames)
    {
        const int n = std::min(callFrames, frames - start);
        float low = 0.0f, high = 0.0f;
        EXPECT_TRUE(filter.process(samples.data() + static_cast<size_t>(start) * static_cast<size_t>(channels), n, channels, &low, &high));
        EXPECT_EQ(filter.envelopeLength(), n);
        trace.loudness.insert(trace.loudness.end(), filter.envelope(), filter.envelope() + n);
        trace.band.push_back(filter.bandEnvelope(band));
        trace.lowest = std::min(trace.lowest, low);
        trace.highest = std::max(trace.highest, high);
    }
    return trace;
}

double toDecibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// ---- Tests ---------------------------------------------------------------------------------

TEST(CBSLoudnessFilter, FollowsTheDoublePrecisionModelFrameByFrame)
{
    struct Case
    {
        int channels;
        int callFrames;
    };
    const Case cases[] = {{1, 480}, {2, 480}, {3, 2400}, {6, 480}, {8, 1000}};
    for (const auto& c : cases)
    {
        const std::vector<float> signal = programme(c.channels, 1.5, 7u + static_cast<unsigned>(c.channels));
        auto filter = makeFilter();
        const Trace trace = run(*filter, signal, c.channels, c.callFrames);
        CbsModel model;
        const std::vector<double> expected = model.run(signal, c.channels);
        ASSERT_EQ(trace.loudness.size(), expected.size());

        double worst = 0.0;
        size_t worstFrame = 0;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const double error = std::fabs(trace.loudness[i] - expected[i]) / expected[i];
            if (!(error <= worst))
            {
                worst = error;
                worstFrame = i;
            }
        }
        EXPECT_LT(worst, 1e-4) << c.channels << " channels, worst at frame " << worstFrame;
        EXPECT_EQ(trace.highest, *std::max_element(trace.loudness.begin(), trace.loudness.end()));
        EXPECT_EQ(trace.lowest, *std::min_element(trace.loudness.begin(), trace.loudness.end()));
    }
}

TEST(CBSLoudnessFilter, BandEdgesLieAboutThreeDecibelsBelowTheBandPeak)
{
    struct Case
    {
        int band;
        double lowEdge, peak, highEdge;
    };
    const Case cases[] = {
        {0, 63, 159, 261},     {1, 235, 353, 523},    {2, 471, 707, 1046},   {3, 976, 1292, 1701},
        {4, 1643, 2130, 2765}, {5, 2580, 3428, 4496}, {6, 4342, 5787, 7834}, {7, 8111, 11603, 16813},
    };
    const auto steadyLevel = [](int band, double frequency) {
        auto filter = makeFilter();
        return run(*filter, quadrature(frequency, 0.5, 0.25), 2, 480, band).band.back();
    };
    for (const auto& c : cases)
    {
        const double peak = steadyLevel(c.band, c.peak);
        for (double edge : {c.lowEdge, c.highEdge})
        {
            const double relative = toDecibels(steadyLevel(c.band, edge) / peak);
            EXPECT_NEAR(relative, -3.0, 0.6) << "band " << c.band << " at " << edge << " Hz";
        }
    }
}

TEST(CBSLoudnessFilter, BandEnvelopesRiseAndFallWithTheirTimeConstants)
{
    struct Case
    {
        int band;
        double frequency;
        double riseSeconds;
    };
    const Case cases[] = {{3, 1292, 0.0058}, {5, 3428, 0.0058}, {6, 5787, 0.00453}, {7, 11603, 0.00372}};
    constexpr int callFrames = 48; // 1 ms per reading
    for (const auto& c : cases)
    {
        std::vector<float> signal = quadrature(c.frequency, 0.5, 0.3);
        signal.resize(signal.size() + static_cast<size_t>(0.3 * rate) * 2, 0.0f);
        auto filter = makeFilter();
        const std::vector<float> band = run(*filter, signal, 2, callFrames, c.band).band;
        const double top = band[299];
        // Readings after the band filter's own onset and ring-down have passed.
        const double rise = 0.010 / std::log((top - band[4]) / (top - band[14]));
        const double fall = 0.2 / std::log(band[319] / band[519]);
        EXPECT_NEAR(rise, c.riseSeconds, 0.05 * c.riseSeconds) << "band " << c.band;
        EXPECT_NEAR(fall, 0.2, 0.01) << "band " << c.band;
    }
}

TEST(CBSLoudnessFilter, LoudnessRisesInAbout55MillisecondsAndFallsInAbout340)
{
    std::vector<float> signal = quadrature(1292, 0.5, 2.0, 0.02);
    signal.resize(signal.size() + static_cast<size_t>(1.0 * rate) * 2, 0.0f);
    auto filter = makeFilter();
    const std::vector<float> loudness = run(*filter, signal, 2, 480).loudness;
    const auto at = [&](double seconds) { return static_cast<double>(loudness[static_cast<size_t>(seconds * rate)]); };
    const double top = at(1.999);
    const double rise = 0.14 / std::log((top - at(0.06)) / (top - at(0.2)));
    const double fall = 0.3 / std::log(at(2.02) / at(2.32));
    EXPECT_NEAR(rise, 0.0546, 0.002);
    EXPECT_NEAR(fall, 0.3387, 0.005);
}

TEST(CBSLoudnessFilter, IdenticalStereoReadsThreeDecibelsAboveMono)
{
    const std::vector<float> mono = programme(1, 0.5, 3);
    std::vector<float> stereo(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i)
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    auto monoFilter = makeFilter();
    auto stereoFilter = makeFilter();
    const Trace one = run(*monoFilter, mono, 1, 480);
    const Trace two = run(*stereoFilter, stereo, 2, 480);
    EXPECT_NEAR(toDecibels(two.highest / one.highest), 3.0103, 0.001);
    EXPECT_NEAR(toDecibels(two.loudness.back() / one.loudness.back()), 3.0103, 0.001);
}

// The CBS model keeps its own channel weights: the LFE (channel 3 of 5.1 and 7.1) counts 10 dB
// up and the surrounds 1.5 dB, where the BS.1770 meters leave the LFE out.
TEST(CBSLoudnessFilter, LfeCountsTenDecibelsAndSurroundsOneAndAHalf)
{
    struct Case
    {
        int channels, channel;
        double decibels; // above the same programme in channel 0
    };
    const Case cases[] = {{6, 2, 0.0}, {6, 3, 10.0}, {6, 4, 1.5}, {6, 5, 1.5}, {8, 3, 10.0}, {8, 6, 1.5}, {8, 7, 1.5}};
    const std::vector<float> mono = programme(1, 0.5, 3);
    const auto highestIn = [&](int channels, int channel) {
        std::vector<float> wide(mono.size() * static_cast<size_t>(channels));
        for (size_t i = 0; i < mono.size(); ++i)
            wide[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)] = mono[i];
        auto filter = makeFilter();
        return static_cast<double>(run(*filter, wide, channels, 480).highest);
    };
    for (const auto& c : cases)
        EXPECT_NEAR(toDecibels(highestIn(c.channels, c.channel) / highestIn(c.channels, 0)), c.decibels, 0.01)
            << c.channels << " channels, channel " << c.channel;
}

TEST(CBSLoudnessFilter, LowestIsAtMostOneAndHighestAtLeastZero)
{
    auto filter = makeFilter();
    const std::vector<float> silence(2400 * 2, 0.0f);
    float low = -1.0f, high = -1.0f;
    ASSERT_TRUE(filter->process(silence.data(), 2400, 2, &low, &high));
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 0.0f);
    EXPECT_EQ(filter->envelopeLength(), 2400);
    EXPECT_EQ(*std::max_element(filter->envelope(), filter->envelope() + 2400), 0.0f);

    // A tone loud enough that every frame of the last block reads above 1.0.
    const std::vector<float> loud = quadrature(1292, 1000.0, 1.0);
    const Trace trace = run(*filter, loud, 2, 2400);
    ASSERT_GT(*std::min_element(trace.loudness.end() - 2400, trace.loudness.end()), 1.0f);
    ASSERT_TRUE(filter->process(loud.data() + loud.size() - 4800, 2400, 2, &low, &high));
    EXPECT_EQ(low, 1.0f);
    EXPECT_GT(high, 1.0f);
}

TEST(CBSLoudnessFilter, AnEmptyBlockReadsTheCurrentLoudness)
{
    auto filter = makeFilter();
    const Trace trace = run(*filter, quadrature(700, 0.3, 0.2), 2, 480);
    float low = -1.0f, high = -1.0f;
    ASSERT_TRUE(filter->process(nullptr, 0, 2, &low, &high));
    EXPECT_EQ(low, trace.loudness.back());
    EXPECT_EQ(high, trace.loudness.back());
    EXPECT_EQ(filter->envelopeLength(), 0);
}

TEST(CBSLoudnessFilter, RefusesBlocksItCannotHoldAndChangesNothing)
{
    struct Case
    {
        int frames;
        int channels;
    };
    const Case cases[] = {{2401, 2}, {-1, 2}, {480, 0}, {480, 9}};
    const std::vector<float> signal = quadrature(440, 0.5, 0.1);
    const std::vector<float> big(2401 * 9, 0.25f);
    for (const auto& c : cases)
    {
        auto refused = makeFilter();
        auto untouched = makeFilter();
        run(*refused, signal, 2, 480);
        run(*untouched, signal, 2, 480);
        float low = 42.0f, high = 42.0f;
        EXPECT_FALSE(refused->process(big.data(), c.frames, c.channels, &low, &high));
        EXPECT_EQ(low, 42.0f);
        EXPECT_EQ(high, 42.0f);
        EXPECT_EQ(refused->envelopeLength(), 480);
        const Trace after = run(*refused, signal, 2, 480);
        EXPECT_EQ(after.loudness, run(*untouched, signal, 2, 480).loudness) << c.frames << " x " << c.channels;
    }
}
} // namespace
