#pragma once
// Test signals and single-frequency measurements for the resampling tests.

#include <cmath>
#include <vector>

namespace tone
{
constexpr double pi = 3.14159265358979323846;

inline std::vector<float> sine(double frequency, double rate, double amplitude, long length, double phase = 0.0)
{
    std::vector<float> samples(static_cast<size_t>(length));
    for (long i = 0; i < length; ++i)
        samples[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(i) / rate + phase));
    return samples;
}

/** Kaiser window of the given length; beta 24 keeps its side lobes near −200 dB. */
inline std::vector<double> kaiser(size_t length, double beta = 24.0)
{
    std::vector<double> window(length);
    const double norm = std::cyl_bessel_i(0.0, beta);
    for (size_t i = 0; i < length; ++i)
    {
        const double x = 2.0 * static_cast<double>(i) / static_cast<double>(length - 1) - 1.0;
        window[i] = std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - x * x)) / norm;
    }
    return window;
}

/** Amplitude of one frequency in x[0 .. length), windowed so that far-off tones do not leak. */
inline double amplitudeAt(const float* x, size_t length, double frequency, double rate, size_t stride = 1)
{
    const auto window = kaiser(length);
    double re = 0.0, im = 0.0, gain = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = 2.0 * pi * frequency * static_cast<double>(i) / rate;
        const double v = window[i] * static_cast<double>(x[i * stride]);
        re += v * std::cos(w);
        im -= v * std::sin(w);
        gain += window[i];
    }
    return 2.0 * std::sqrt(re * re + im * im) / gain;
}

inline double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}
} // namespace tone
