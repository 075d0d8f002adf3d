#include "filters/SampleRateConverter.h"

#include <algorithm>
#include <mutex>
#include <xmmintrin.h>

namespace
{
using namespace kestal::kernels;

constexpr int phaseWindow = SampleRateConverter::polyphaseWindow;
constexpr int by2Window = (decimateBy2Length + 3) & ~3; // 148
constexpr int by4Window = (decimateBy4Length + 3) & ~3; // 288
static_assert(phaseWindow == tapsPerPhase + 1 && by4Window == SampleRateConverter::decimatorWindow);

alignas(16) float completedKernel[interpolationLength];
// Phase p's taps in the order of the history (oldest first), after one leading zero.
alignas(16) float phaseTaps[interpolationFactor][phaseWindow];
// The decimation low-passes with leading zeros up to a whole number of vectors.
alignas(16) float by2Taps[by2Window];
alignas(16) float by4Taps[by4Window];
std::once_flag kernelBuilt;

void completeKernel()
{
    const int last = interpolationLength - 1;
    completedKernel[0] = interpolationHalf[0];
    completedKernel[last] = interpolationHalf[0];
    for (int i = 1; i < interpolationHalfLength; ++i)
    {
        completedKernel[i] = interpolationHalf[i] * static_cast<float>(interpolationFactor);
        completedKernel[last - i] = completedKernel[i];
    }
}

void arrangePhases()
{
    // Window index j holds history tap t = 51 - j (the newest sample is last).
    for (int p = 0; p < interpolationFactor; ++p)
    {
        phaseTaps[p][0] = 0.0f;
        for (int j = 1; j < phaseWindow; ++j)
            phaseTaps[p][j] = completedKernel[p + interpolationFactor * (phaseWindow - 1 - j)];
    }
}

void padDecimator(const float* taps, int length, float* padded, int window)
{
    std::fill(padded, padded + window - length, 0.0f);
    std::copy(taps, taps + length, padded + window - length);
}

void buildKernels()
{
    completeKernel();
    arrangePhases();
    padDecimator(decimateBy2, decimateBy2Length, by2Taps, by2Window);
    padDecimator(decimateBy4, decimateBy4Length, by4Taps, by4Window);
}

/** Σ a[i]·b[i] over a multiple of four samples; `taps` aligned. Four lanes, two accumulators. */
float dotProduct(const float* taps, const float* samples, int length)
{
    __m128 sum0 = _mm_setzero_ps();
    __m128 sum1 = _mm_setzero_ps();
    int i = 0;
    for (; i + 8 <= length; i += 8)
    {
        sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_load_ps(taps + i), _mm_loadu_ps(samples + i)));
        sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_load_ps(taps + i + 4), _mm_loadu_ps(samples + i + 4)));
    }
    if (i < length)
        sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_load_ps(taps + i), _mm_loadu_ps(samples + i)));
    __m128 sum = _mm_add_ps(sum0, sum1);
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    return _mm_cvtss_f32(sum);
}

bool isSupported(int rate)
{
    switch (rate)
    {
    case 44100: case 48000: case 88200: case 96000: case 176400: case 192000:
        return true;
    default:
        return false;
    }
}

int ceilDiv(long long numerator, long long denominator)
{
    return static_cast<int>((numerator + denominator - 1) / denominator);
}

// At most ⌈(n + 1)·160/147⌉ outputs for n inputs at 44.1 kHz: the phase never starts below 0.
int interpolatedCapacity(int numIn)
{
    return ceilDiv((static_cast<long long>(numIn) + 1) * interpolationFactor, decimationStep);
}
} // namespace

void SampleRateConverter::initKernel()
{
    std::call_once(kernelBuilt, buildKernels);
}

const float* SampleRateConverter::kernel()
{
    initKernel();
    return completedKernel;
}

SampleRateConverter::SampleRateConverter()
{
    initKernel();
    std::fill(std::begin(scratch), std::end(scratch), 0.0f);
}

bool SampleRateConverter::setSampleRate(int rate)
{
    if (!isSupported(rate))
        return false;
    sampleRate = rate;
    return true;
}

void SampleRateConverter::reset()
{
    for (auto& channel : channels)
        channel = Channel();
}

int SampleRateConverter::outputCapacity(int numIn) const
{
    if (numIn <= 0)
        return 0;
    switch (sampleRate)
    {
    case 48000: return numIn;
    case 96000: return ceilDiv(numIn, 2);
    case 192000: return ceilDiv(numIn, 4);
    case 44100: return interpolatedCapacity(numIn);
    case 88200: return interpolatedCapacity(ceilDiv(numIn, 2));
    case 176400: return interpolatedCapacity(ceilDiv(numIn, 4));
    default: return 0;
    }
}

int SampleRateConverter::process(int channel, int numIn, const float* in, int maxOut, float* out)
{
    if (channel < 0 || channel >= maxChannels || numIn <= 0 || maxOut <= 0)
        return 0;
    Channel& state = channels[channel];
    switch (sampleRate)
    {
    case 48000:
    {
        const int n = std::min(numIn, maxOut);
        std::copy(in, in + n, out);
        return n;
    }
    case 96000:
    case 192000:
    {
        int taken = 0;
        return decimate(state, numIn, in, maxOut, out, sampleRate / kestal::sampleRate, taken);
    }
    case 44100: return polyphaseConvert(state, numIn, in, maxOut, out);
    case 88200:
    case 176400: return decimateThenConvert(state, numIn, in, maxOut, out, sampleRate / 44100);
    default: return 0;
    }
}

int SampleRateConverter::decimate(Channel& channel, int numIn, const float* in, int capacity,
                                  float* out, int factor, int& taken)
{
    const float* taps = factor == 2 ? by2Taps : by4Taps;
    const int window = factor == 2 ? by2Window : by4Window;
    int written = 0;
    taken = 0;
    while (taken < numIn)
    {
        if (written == capacity && channel.sinceKept + 1 == factor)
            break; // the next sample is a kept one and there is no room for it
        channel.decimation.push(in[taken++]);
        if (++channel.sinceKept == factor)
        {
            channel.sinceKept = 0;
            out[written++] = dotProduct(taps, channel.decimation.latest(window), window);
        }
    }
    return written;
}

int SampleRateConverter::decimateThenConvert(Channel& channel, int numIn, const float* in,
                                             int maxOut, float* out, int factor)
{
    int written = 0;
    while (numIn > 0 && written < maxOut)
    {
        int taken = 0;
        const int kept = decimate(channel, numIn, in, scratchLength, scratch, factor, taken);
        written += polyphaseConvert(channel, kept, scratch, maxOut - written, out + written);
        in += taken;
        numIn -= taken;
    }
    return written;
}

int SampleRateConverter::polyphaseConvert(Channel& channel, int numIn, const float* in, int maxOut,
                                          float* out)
{
    int phase = channel.phase;
    int taken = 0;
    int written = 0;
    while (taken < numIn)
    {
        // A phase of 160 or more lies past the newest sample: take input until it does not.
        while (phase >= interpolationFactor && taken < numIn)
        {
            phase -= interpolationFactor;
            channel.interpolation.push(in[taken++]);
        }
        while (phase < interpolationFactor)
        {
            if (written == maxOut)
            {
                channel.phase = phase;
                return written;
            }
            out[written++] = dotProduct(phaseTaps[phase], channel.interpolation.latest(phaseWindow),
                                        phaseWindow);
            phase += decimationStep;
        }
    }
    channel.phase = phase;
    return written;
}
