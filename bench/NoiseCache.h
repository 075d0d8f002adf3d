#pragma once
// Speed cases loop over one second of noise, made once per channel count and rate factor, so
// that making the input stays out of the timed work.

#include "bench/Bench.h"

#include <map>
#include <utility>
#include <vector>

namespace bench
{
/** One second of interleaved noise at 48 kHz × rateFactor. */
inline const std::vector<float>& secondOfNoise(int channels, int rateFactor = 1)
{
    static std::map<std::pair<int, int>, std::vector<float>> cache;
    auto& noise = cache[{channels, rateFactor}];
    if (noise.empty())
        noise = makeNoise(channels, 48000L * rateFactor);
    return noise;
}
} // namespace bench
