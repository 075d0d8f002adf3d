#pragma once
// K-weighting of ITU-R BS.1770 at 48 kHz as the loudness filters run it: a high shelf and the
// RLB high-pass, two second-order sections in single precision, four channels side by side in
// the lanes of one SSE vector. The shelf's numerator is normalised so that its leading
// coefficient becomes an input gain; the two loudness filters round their operations in
// different orders, so each has its own step below.

#include "filters/Filter.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <emmintrin.h>

namespace kestal::kweighting
{
// Shelf: denominator a1, a2 and normalised numerator c1, c2; its leading coefficient.
constexpr float shelfA1 = -1.6906593f;
constexpr float shelfA2 = 0.73248076f;
constexpr float shelfC1 = -1.7534053f;
constexpr float shelfC2 = 0.7806484f;
constexpr float shelfGain = 1.5351249f;
// RLB high-pass: denominator; its numerator is 1, −2, 1.
constexpr float highPassA1 = -1.9900475f;
constexpr float highPassA2 = 0.99007225f;

/** Samples beyond ±2^20 (+120 dBFS) are no audio. Limiting them keeps every filter state and
    weighted square finite and every window sum within its fixed-point range. */
constexpr float largestSample = 1048576.0f;

/** The two most recent intermediate values of both sections, for four channels. */
struct alignas(16) LaneState
{
    __m128 w1, w2, z1, z2;
};

/** A non-finite sample (NaN, ±inf) counts as silence rather than poisoning the recursions; a
    finite one is limited to ±largestSample. */
inline __m128 limitSamples(__m128 x)
{
    const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    x = _mm_and_ps(x, _mm_cmple_ps(magnitude, _mm_set1_ps(FLT_MAX)));
    return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-largestSample)), _mm_set1_ps(largestSample));
}

/** One frame through the filter of the gated (BS.1770-2) meter: x is already limited; gain is
    the shelf gain times each channel's weight. */
inline __m128 weighGated(__m128 x, __m128 gain, LaneState& s)
{
    const __m128 w = _mm_sub_ps(_mm_mul_ps(x, gain),
                                _mm_add_ps(_mm_mul_ps(s.w2, _mm_set1_ps(shelfA2)), _mm_mul_ps(s.w1, _mm_set1_ps(shelfA1))));
    const __m128 y1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(s.w2, _mm_set1_ps(shelfC2)), _mm_mul_ps(s.w1, _mm_set1_ps(shelfC1))), w);
    s.w2 = s.w1;
    s.w1 = w;
    const __m128 z = _mm_sub_ps(y1, _mm_add_ps(_mm_mul_ps(s.z2, _mm_set1_ps(highPassA2)),
                                               _mm_mul_ps(s.z1, _mm_set1_ps(highPassA1))));
    const __m128 y = _mm_add_ps(_mm_sub_ps(s.z2, _mm_add_ps(s.z1, s.z1)), z); // z2·1 + z1·(−2), then + z
    s.z2 = s.z1;
    s.z1 = z;
    return y;
}

/** One frame through the filter of the plain (BS.1770-1) meter: x is already limited and
    multiplied by each channel's weight; the shelf gain follows. */
inline __m128 weighPlain(__m128 x, LaneState& s)
{
    const __m128 w = _mm_sub_ps(_mm_mul_ps(x, _mm_set1_ps(shelfGain)),
                                _mm_add_ps(_mm_mul_ps(s.w2, _mm_set1_ps(shelfA2)), _mm_mul_ps(s.w1, _mm_set1_ps(shelfA1))));
    const __m128 y1 = _mm_add_ps(_mm_add_ps(w, _mm_mul_ps(s.w1, _mm_set1_ps(shelfC1))), _mm_mul_ps(s.w2, _mm_set1_ps(shelfC2)));
    s.w2 = s.w1;
    s.w1 = w;
    const __m128 z = _mm_sub_ps(y1, _mm_add_ps(_mm_mul_ps(s.z2, _mm_set1_ps(highPassA2)),
                                               _mm_mul_ps(s.z1, _mm_set1_ps(highPassA1))));
    const __m128 y = _mm_add_ps(_mm_sub_ps(z, _mm_add_ps(s.z1, s.z1)), s.z2); // z − 2·z1, then + z2
    s.z2 = s.z1;
    s.z1 = z;
    return y;
}

/** Lanes c..c+3 of the BS.1770 channel weights (zero beyond the eighth channel). The LFE lane's
    weight is 0: its weighted square stays exactly 0 and adds nothing to any sum. */
inline __m128 channelWeightLanes(int firstChannel)
{
    float lanes[4];
    for (int i = 0; i < 4; ++i)
        lanes[i] = firstChannel + i < maxChannels ? bs1770ChannelWeights[firstChannel + i] : 0.0f;
    return _mm_loadu_ps(lanes);
}

/** Loads the frame's channels first..first+3 of a C-channel frame; lanes beyond C read zero. */
template <int C>
inline __m128 loadLanes(const float* frame, int first)
{
    const int count = C - first;
    if (count >= 4)
        return _mm_loadu_ps(frame + first);
    if (count == 2)
        return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(frame + first));
    if (count == 1)
        return _mm_load_ss(frame + first);
    float lanes[4] = {};
    std::copy(frame + first, frame + first + count, lanes);
    return _mm_loadu_ps(lanes);
}

/** A weighted square in fixed point, trunc(s·2^31). The limit keeps a window's running sum of
    such values within 64 bits; it lies far above any square that real audio produces. */
inline std::int64_t toFixedPoint(double square, double limit)
{
    return static_cast<std::int64_t>(std::min(square * 2147483648.0, limit));
}

/** Two weighted squares in fixed point at once, each as toFixedPoint gives it; the limit lies
    below 2^52. Adding 2^52 rounds a value to an integer in the low bits of the double; where
    that rounded up, the all-ones compare mask (−1) takes it back down, which truncates. */
inline __m128i toFixedPointPair(__m128d squares, __m128d limit)
{
    const __m128d magic = _mm_set1_pd(4503599627370496.0); // 2^52
    const __m128d x = _mm_min_pd(_mm_mul_pd(squares, _mm_set1_pd(2147483648.0)), limit);
    const __m128d rounded = _mm_add_pd(x, magic);
    const __m128i integer = _mm_sub_epi64(_mm_castpd_si128(rounded), _mm_castpd_si128(magic));
    const __m128i roundedUp = _mm_castpd_si128(_mm_cmpgt_pd(_mm_sub_pd(rounded, magic), x));
    return _mm_add_epi64(integer, roundedUp);
}

/** The largest fixed-point square that a 64-bit sum of `count` of them can hold, rounded down
    to a multiple of 2^10 so that the double holds it exactly (never rounding up past it). */
constexpr double fixedPointLimit(long long count)
{
    return static_cast<double>((INT64_MAX / count) & ~((1LL << 10) - 1));
}
} // namespace kestal::kweighting
