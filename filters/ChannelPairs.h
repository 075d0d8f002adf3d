#pragma once
// Loading the two channels of a channel pair from an interleaved frame into SSE lanes. The last
// pair of an odd channel count has no partner: its second lane reads silence.

#include "filters/Filter.h"

#include <cstring>
#include <type_traits>
#include <emmintrin.h>

namespace kestal
{
/** Channels c and c + 1 of the frame starting at `frame + c`, as two doubles. */
template <bool hasPartner>
inline __m128d loadChannelPair(const float* channel)
{
    if constexpr (hasPartner)
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(channel))));
    else
        return _mm_set_pd(0.0, static_cast<double>(channel[0]));
}

/** Channels c and c + 1 as c, c + 1, c, c + 1 in single precision. */
template <bool hasPartner>
inline __m128 loadChannelPairTwice(const float* channel)
{
    if constexpr (hasPartner)
    {
        double both;
        std::memcpy(&both, channel, sizeof both);
        return _mm_castpd_ps(_mm_set1_pd(both));
    }
    else
    {
        return _mm_setr_ps(channel[0], 0.0f, channel[0], 0.0f);
    }
}

inline __m128d absolute(__m128d x)
{
    return _mm_andnot_pd(_mm_set1_pd(-0.0), x);
}

/** Rounds the pair's two values to single precision into out[c] and, when it exists, out[c + 1]. */
inline void storeChannelPair(__m128d values, float* out, int channel, int numChannels)
{
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, values);
    out[channel] = static_cast<float>(lanes[0]);
    if (channel + 1 < numChannels)
        out[channel + 1] = static_cast<float>(lanes[1]);
}

/** Runs pass(c, hasPartner) for the channel pairs c, c + 1 of numChannels, each with
    flush-to-zero and denormals-are-zero on, and stores the pair's two results in out. */
template <typename PairPass>
void measureChannelPairs(int numChannels, float* out, PairPass pass)
{
    for (int c = 0; c < numChannels; c += 2)
    {
        const ScopedDenormalModes modes;
        const __m128d values = c + 1 < numChannels ? pass(c, std::true_type{}) : pass(c, std::false_type{});
        storeChannelPair(values, out, c, numChannels);
    }
}

inline bool validChannelCount(int numChannels)
{
    return numChannels >= 1 && numChannels <= maxChannels;
}
} // namespace kestal
