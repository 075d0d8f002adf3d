#include "filters/SampleRateConverter.h"

#include "filters/SignalContinuation.h"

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

static_assert((SampleRateConverter::historyLength & (SampleRateConverter::historyLength - 1)) == 0);

// The continuation that brings out a signal's end: at most 142 samples at 192 kHz under the
// decimator, or 142 + 4 × 26 at 176.4 kHz with the polyphase FIR after it, lie within the
// filters' reach; the prediction is fitted on the last 20 ms.
constexpr int continuationLength = 512;
constexpr int fitMilliseconds = 20;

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
    : recent(static_cast<std::size_t>(maxChannels) * static_cast<std::size_t>(historyLength), 0.0f)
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
    int taken = 0;
    int written = 0;
    switch (sampleRate)
    {
    case 48000:
        // Passed through: nothing is held back, so nothing needs to be kept for finish.
        written = std::min(numIn, maxOut);
        std::copy(in, in + written, out);
        return written;
    case 96000:
    case 192000: written = decimate(state, numIn, in, maxOut, out, sampleRate / kestal::sampleRate, taken); break;
    case 44100: written = polyphaseConvert(state, numIn, in, maxOut, out, taken); break;
    case 88200:
    case 176400: written = decimateThenConvert(state, numIn, in, maxOut, out, sampleRate / 44100, taken); break;
    default: return 0;
    }
    remember(channel, in, taken);
    state.outputs += written;
    return written;
}

void SampleRateConverter::remember(int channel, const float* in, int numIn)
{
    Channel& state = channels[channel];
    float* ring = recent.data() + static_cast<std::ptrdiff_t>(channel) * historyLength;
    for (int i = 0; i < numIn; ++i)
        ring[static_cast<std::size_t>(state.inputs + i) & (historyLength - 1)] = in[i];
    state.inputs += numIn;
}

// Output k of the decimators is made when input k·f + f − 1 has been taken, by a symmetric FIR
// centred (length − 1)/2 samples before it. The polyphase FIR's first two outputs come before
// any input (phase 0 and 147 after the history's newest sample, which is then sample −1);
// output k lies at phase 147·k − 160·(m + 1) after input m, and its kernel is centred at
// (8160 − 1)/2 in 1/160 of a sample: so at (147·k − 160 − 4079.5)/160 input samples.
double SampleRateConverter::outputTime(long long k) const
{
    const auto interpolated = [](long long n) {
        return (static_cast<double>(decimationStep) * static_cast<double>(n) - interpolationFactor
                - (interpolationLength - 1) / 2.0)
               / interpolationFactor;
    };
    const auto decimated = [](double n, int factor) {
        const int centre = ((factor == 2 ? decimateBy2Length : decimateBy4Length) - 1) / 2;
        return n * factor + factor - 1 - centre;
    };
    switch (sampleRate)
    {
    case 96000:
    case 192000: return decimated(static_cast<double>(k), sampleRate / kestal::sampleRate);
    case 44100: return interpolated(k);
    case 88200:
    case 176400: return decimated(interpolated(k), sampleRate / 44100);
    default: return static_cast<double>(k);
    }
}

int SampleRateConverter::finish(int channel, int maxOut, float* out)
{
    if (channel < 0 || channel >= maxChannels)
        return 0;
    Channel& state = channels[channel];
    int written = 0;
    if (sampleRate != kestal::sampleRate && state.inputs > 0)
    {
        const double last = static_cast<double>(state.inputs - 1);
        const int fitLength = static_cast<int>(std::min<long long>(
            {state.inputs, historyLength, static_cast<long long>(sampleRate) * fitMilliseconds / 1000}));
        const float* ring = recent.data() + static_cast<std::ptrdiff_t>(channel) * historyLength;
        std::vector<float> past(static_cast<std::size_t>(fitLength));
        for (int i = 0; i < fitLength; ++i)
            past[static_cast<std::size_t>(i)] =
                ring[static_cast<std::size_t>(state.inputs - fitLength + i) & (historyLength - 1)];
        std::vector<float> next(continuationLength);
        SignalContinuation(SignalContinuation::defaultOrder, fitLength)
            .extend(past.data(), fitLength, next.data(), continuationLength, continuationLength);
        // One continuation sample at a time, until the next output would lie past the end.
        for (int used = 0; used < continuationLength && written < maxOut && outputTime(state.outputs) <= last; ++used)
        {
            const long long first = state.outputs;
            float made[4];
            const int n = process(channel, 1, next.data() + used, 4, made);
            for (int i = 0; i < n && written < maxOut && outputTime(first + i) <= last; ++i)
                out[written++] = made[i];
        }
    }
    state = Channel();
    return written;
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
                                             int maxOut, float* out, int factor, int& taken)
{
    int written = 0;
    taken = 0;
    while (numIn > 0 && written < maxOut)
    {
        int decimatorTook = 0, interpolatorTook = 0;
        const int kept = decimate(channel, numIn, in, scratchLength, scratch, factor, decimatorTook);
        written += polyphaseConvert(channel, kept, scratch, maxOut - written, out + written, interpolatorTook);
        in += decimatorTook;
        numIn -= decimatorTook;
        taken += decimatorTook;
    }
    return written;
}

int SampleRateConverter::polyphaseConvert(Channel& channel, int numIn, const float* in, int maxOut,
                                          float* out, int& taken)
{
    int phase = channel.phase;
    taken = 0;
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
