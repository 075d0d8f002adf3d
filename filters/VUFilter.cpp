#include "filters/VUFilter.h"

#include "filters/ChannelPairs.h"

#include <cstring>

namespace
{
// Input gain, feedback and output gain of the VU detector at 48 kHz: poles at radius 0.99979381
// and ±0.000151 rad, a DC gain of 0.4772 from the rectified input to the reading, a rise to
// 99 % in about 0.3 s with about 1.4 % overshoot.
constexpr double inputGain = 3.12161975154278e-08;
constexpr double feedback1 = -1.9995876;
constexpr double feedback2 = 0.9995876654;
constexpr double outputGain = 0.99986249998753;

// One channel pair's pass: the highest reading of the block. Each frame's reading comes from
// the state before the frame is taken in.
template <bool hasPartner>
__m128d runPair(double (&pairState)[3][2], const float* channel, int numFrames, int numChannels)
{
    __m128d w2 = _mm_load_pd(pairState[0]);
    __m128d w1 = _mm_load_pd(pairState[1]);
    __m128d w0 = _mm_load_pd(pairState[2]);
    __m128d peak = _mm_setzero_pd();
    const __m128d gain = _mm_set1_pd(inputGain);
    const __m128d a1 = _mm_set1_pd(feedback1);
    const __m128d a2 = _mm_set1_pd(feedback2);
    const __m128d k = _mm_set1_pd(outputGain);

    for (int i = 0; i < numFrames; ++i, channel += numChannels)
    {
        const __m128d x = _mm_mul_pd(gain, kestal::loadChannelPair<hasPartner>(channel));
        w2 = w1;
        w1 = w0;
        const __m128d reading = _mm_mul_pd(k, w1);
        w0 = _mm_sub_pd(kestal::absolute(x), _mm_add_pd(_mm_mul_pd(a2, w2), _mm_mul_pd(a1, w1)));
        peak = _mm_max_pd(peak, reading);
    }

    _mm_store_pd(pairState[0], w2);
    _mm_store_pd(pairState[1], w1);
    _mm_store_pd(pairState[2], w0);
    return peak;
}
} // namespace

void VUFilter::reset()
{
    std::memset(state, 0, sizeof state);
}

bool VUFilter::process(const float* samples, int numFrames, int numChannels, float* out)
{
    if (!kestal::validChannelCount(numChannels))
        return false;
    kestal::measureChannelPairs(numChannels, out, [&](int c, auto hasPartner) {
        return runPair<decltype(hasPartner)::value>(state[c / 2], samples + c, numFrames, numChannels);
    });
    return true;
}
