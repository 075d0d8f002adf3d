#pragma once
// Test signals and an independent double-precision BS.1770 meter: each channel K-weighted once,
// continuously, with the recommendation's own 48 kHz coefficients in direct form I; windows and
// gates taken from the weighted squares exactly as ITU-R BS.1770-4 and EBU Tech 3342 define them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace reference
{
constexpr int rate = 48000;
constexpr long blockFrames = 19200;      // 400 ms
constexpr long stepFrames = 4800;        // 100 ms
constexpr long shortTermFrames = 144000; // 3 s

/** Interleaved 48 kHz float audio. */
struct Signal
{
    int channels = 2;
    std::vector<float> samples;
    long frames() const { return static_cast<long>(samples.size()) / channels; }
};

/** A stretch of 1 kHz sine, with its peak level in dBFS per channel (nullopt-like: a level at or
    below −200 is silence). */
struct Segment
{
    double seconds;
    std::vector<double> levels;
};

/** Sine segments one after another, with the phase continuing across them. */
inline Signal sineSteps(const std::vector<Segment>& segments, double frequency = 1000.0)
{
    Signal signal;
    signal.channels = static_cast<int>(segments.front().levels.size());
    long n = 0;
    for (const auto& segment : segments)
    {
        std::vector<double> amplitudes;
        for (double level : segment.levels)
            amplitudes.push_back(level <= -200.0 ? 0.0 : std::pow(10.0, level / 20.0));
        const long frames = std::lround(segment.seconds * rate);
        signal.samples.reserve(signal.samples.size() + static_cast<std::size_t>(frames) * amplitudes.size());
        for (long f = 0; f < frames; ++f, ++n)
        {
            const double s = std::sin(2.0 * M_PI * frequency * static_cast<double>(n) / rate);
            for (double amplitude : amplitudes)
                signal.samples.push_back(static_cast<float>(s * amplitude));
        }
    }
    return signal;
}

/** White noise of the given RMS per channel, or, with lowPassHz > 0, that noise through two
    one-pole low-passes (bass-heavy programme). */
inline Signal noise(int channels, double seconds, double rms, double lowPassHz = 0.0, unsigned seed = 3)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, rms);
    const double k = lowPassHz > 0.0 ? 1.0 - std::exp(-2.0 * M_PI * lowPassHz / rate) : 1.0;
    const double makeUp = lowPassHz > 0.0 ? std::sqrt(rate / (M_PI * lowPassHz)) : 1.0; // keep the level in range
    Signal signal;
    signal.channels = channels;
    std::vector<double> p1(static_cast<std::size_t>(channels)), p2(static_cast<std::size_t>(channels));
    const long frames = std::lround(seconds * rate);
    for (long f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            const double x = normal(random);
            p1[static_cast<std::size_t>(c)] += k * (x - p1[static_cast<std::size_t>(c)]);
            p2[static_cast<std::size_t>(c)] += k * (p1[static_cast<std::size_t>(c)] - p2[static_cast<std::size_t>(c)]);
            signal.samples.push_back(static_cast<float>(lowPassHz > 0.0 ? p2[static_cast<std::size_t>(c)] * makeUp : x));
        }
    return signal;
}

/** One second-order section in direct form I. */
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** The recommendation's channel gains: L, R, C 1.0; LFE left out; surrounds 1.41. */
inline std::vector<double> standardGains(int channels)
{
    if (channels <= 2)
        return std::vector<double>(static_cast<std::size_t>(channels), 1.0);
    std::vector<double> gains{1.0, 1.0, 1.0, 0.0};
    gains.resize(static_cast<std::size_t>(channels), 1.41);
    return gains;
}

/** Running sums of the channel-weighted K-weighted squares: sums[f] covers frames 0 … f−1. */
inline std::vector<long double> weightedPrefix(const Signal& signal, const std::vector<double>& gains)
{
    std::vector<Biquad> shelf, highPass;
    for (int c = 0; c < signal.channels; ++c)
    {
        shelf.push_back({1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585});
        highPass.push_back({1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621});
    }
    std::vector<long double> sums(static_cast<std::size_t>(signal.frames()) + 1, 0.0L);
    for (long f = 0; f < signal.frames(); ++f)
    {
        double frame = 0.0;
        for (int c = 0; c < signal.channels; ++c)
        {
            const double y = highPass[static_cast<std::size_t>(c)].run(
                shelf[static_cast<std::size_t>(c)].run(signal.samples[static_cast<std::size_t>(f * signal.channels + c)]));
            frame += gains[static_cast<std::size_t>(c)] * y * y;
        }
        sums[static_cast<std::size_t>(f) + 1] = sums[static_cast<std::size_t>(f)] + frame;
    }
    return sums;
}

inline double loudness(double meanSquare)
{
    return -0.691 + 10.0 * std::log10(meanSquare);
}

/** The mean square of the `length` frames that end before frame `end`. */
inline double windowMeanSquare(const std::vector<long double>& sums, long end, long length)
{
    return static_cast<double>((sums[static_cast<std::size_t>(end)] - sums[static_cast<std::size_t>(end - length)]) / length);
}

/** Mean squares of the windows of `length` frames that end every 100 ms. */
inline std::vector<double> steppedWindows(const std::vector<long double>& sums, long length)
{
    std::vector<double> values;
    for (long end = length; end < static_cast<long>(sums.size()); end += stepFrames)
        values.push_back(windowMeanSquare(sums, end, length));
    return values;
}

/** Gated integrated loudness of BS.1770-4: absolute gate −70 LKFS, relative gate −10 LU. */
inline double integrated(const std::vector<long double>& sums)
{
    const auto blocks = steppedWindows(sums, blockFrames);
    auto gatedMean = [&](double gateLoudness) {
        double sum = 0.0;
        int n = 0;
        for (double m : blocks)
            if (loudness(m) > gateLoudness)
                sum += m, ++n;
        return n > 0 ? sum / n : 0.0;
    };
    const double relativeGate = loudness(gatedMean(-70.0)) - 10.0;
    return loudness(gatedMean(std::max(-70.0, relativeGate)));
}

/** Loudness range of EBU Tech 3342: short-term values every 100 ms, absolute gate −70 LKFS,
    relative gate −20 LU below their power mean, 95th less 10th percentile (nearest rank). */
inline double loudnessRange(const std::vector<long double>& sums)
{
    std::vector<double> values;
    for (double m : steppedWindows(sums, shortTermFrames))
        if (loudness(m) > -70.0)
            values.push_back(m);
    double mean = 0.0;
    for (double m : values)
        mean += m / static_cast<double>(values.size());
    std::vector<double> gated;
    for (double m : values)
        if (loudness(m) > loudness(mean) - 20.0)
            gated.push_back(loudness(m));
    std::sort(gated.begin(), gated.end());
    auto percentile = [&](double p) { return gated[static_cast<std::size_t>(std::lround(p * static_cast<double>(gated.size() - 1)))]; };
    return percentile(0.95) - percentile(0.10);
}
} // namespace reference
