#pragma once
// Feeding test signals to the loudness filters in calls of a chosen size.

#include "filters/BS17702FilterSSE.h"
#include "filters/BS1770Filter.h"
#include "LoudnessReference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

template <typename F>
std::unique_ptr<F> makeFilter()
{
    return std::unique_ptr<F>(new F);
}

/** The readings after every call of `callFrames` frames (the last call may be shorter). */
inline std::vector<LoudnessReadings> runGated(BS17702FilterSSE& filter, const reference::Signal& signal, int callFrames = 480)
{
    std::vector<LoudnessReadings> readings;
    for (long f = 0; f < signal.frames(); f += callFrames)
    {
        const int n = static_cast<int>(std::min<long>(callFrames, signal.frames() - f));
        LoudnessReadings r{};
        filter.process(signal.samples.data() + f * signal.channels, n, signal.channels, &r);
        readings.push_back(r);
    }
    return readings;
}

struct MinMax
{
    float low, high;
};

/** The two results after every call of `callFrames` frames. */
inline std::vector<MinMax> runPlain(BS1770Filter& filter, const reference::Signal& signal, int callFrames = 480)
{
    std::vector<MinMax> results;
    for (long f = 0; f < signal.frames(); f += callFrames)
    {
        const int n = static_cast<int>(std::min<long>(callFrames, signal.frames() - f));
        MinMax r{};
        filter.process(signal.samples.data() + f * signal.channels, n, signal.channels, &r.low, &r.high);
        results.push_back(r);
    }
    return results;
}

/** A 5.1 or 7.1 programme with its LFE (channel 3) replaced by sample(frame). */
template <typename Sample>
reference::Signal withLfe(reference::Signal signal, Sample sample)
{
    for (long f = 0; f < signal.frames(); ++f)
        signal.samples[static_cast<std::size_t>(f * signal.channels + 3)] = sample(f);
    return signal;
}

/** What the LFE of a programme may carry: the programme's own noise, a full-scale 60 Hz tone,
    and samples that are no audio (NaN, infinity, beyond any level). */
inline std::vector<reference::Signal> lfeVariants(const reference::Signal& programme)
{
    return {
        programme,
        withLfe(programme, [](long f) { return static_cast<float>(std::sin(2.0 * M_PI * 60.0 * static_cast<double>(f) / reference::rate)); }),
        withLfe(programme, [](long f) { return f % 3 == 0 ? NAN : (f % 3 == 1 ? INFINITY : -1e30f); }),
    };
}

inline bool sameBits(const LoudnessReadings& a, const LoudnessReadings& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
