#include "filters/PPMFilter.h"

#include "filters/ChannelPairs.h"

#include <cstring>

namespace
{
struct IntegrationTime
{
    int ms;
    double attack;
    double kept;
};

// Attack factors per sample at 384 kHz. 10 ms: a 5 kHz burst of 10 ms reads about 2 dB below
// the steady tone, as a type IIb meter must.
const IntegrationTime integrationTimes[] = {
    {10, 0.0009812117, 0.9990187883},
    {5, 0.001961589, 1.0 - 0.001961589},
};

// 8.6 dB per second at 384 kHz.
constexpr double release384k = 0.999997422;

template <bool hasPartner>
__m128d runPair(double* pairEnvelopes, const float* channel, int numSamples, int numChannels, __m128d attack,
                __m128d kept, __m128d release)
{
    __m128d envelope = _mm_load_pd(pairEnvelopes);
    for (int i = 0; i < numSamples; ++i, channel += numChannels)
    {
        const __m128d level = kestal::absolute(kestal::loadChannelPair<hasPartner>(channel));
        const __m128d falling = _mm_cmplt_pd(level, envelope);
        const __m128d released = _mm_mul_pd(release, envelope);
        const __m128d attacked = _mm_add_pd(_mm_mul_pd(attack, level), _mm_mul_pd(kept, envelope));
        envelope = _mm_or_pd(_mm_and_pd(falling, released), _mm_andnot_pd(falling, attacked));
    }
    _mm_store_pd(pairEnvelopes, envelope);
    return envelope;
}
} // namespace

void PPMFilter::reset()
{
    std::memset(envelopes, 0, sizeof envelopes);
}

bool PPMFilter::followEnvelopes(const float* samples, int numSamples, int numChannels, float* out,
                                const Ballistics& ballistics)
{
    if (!kestal::validChannelCount(numChannels))
        return false;
    const __m128d attack = _mm_set1_pd(ballistics.attack);
    const __m128d kept = _mm_set1_pd(ballistics.kept);
    const __m128d release = _mm_set1_pd(ballistics.release);
    kestal::measureChannelPairs(numChannels, out, [&](int c, auto hasPartner) {
        return runPair<decltype(hasPartner)::value>(envelopes + c, samples + c, numSamples, numChannels, attack, kept, release);
    });
    return true;
}

PPM8xFilter::PPM8xFilter()
{
    ballistics.release = release384k;
    integrationMs = 0;
    setIntegrationTime(10);
    reset();
}

void PPM8xFilter::setIntegrationTime(int ms)
{
    for (const auto& time : integrationTimes)
    {
        if (time.ms == ms)
        {
            ballistics.attack = time.attack;
            ballistics.kept = time.kept;
            integrationMs = ms;
        }
    }
}

bool PPM8xFilter::process(const float* samples, int numSamples, int numChannels, float* out)
{
    return followEnvelopes(samples, numSamples, numChannels, out, ballistics);
}
