#include "filters/OversampledPeaks.h"

#include <algorithm>
#include <cmath>

int Oversampler::factorFor(double sampleRate)
{
    constexpr double meterRate = 384000.0;
    if (!(sampleRate > 0.0))
        return Upsampler::defaultFactor;
    // A hair below the product, so that 48 kHz gives 8 and not 9 from rounding.
    return std::max(1, static_cast<int>(std::ceil(meterRate / sampleRate - 1e-9)));
}

Oversampler::Oversampler(int f, int channels)
    : factor(std::max(1, f)),
      maxFrames(std::max(1, Upsampler::maxPieceOutput / factor)),
      input(static_cast<std::size_t>(maxFrames))
{
    channels = std::clamp(channels, 1, kestal::maxChannels);
    output.resize(static_cast<std::size_t>(maxFrames) * static_cast<std::size_t>(factor) * static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        upsamplers.push_back(std::make_unique<Upsampler>(factor));
}

void Oversampler::reset()
{
    for (auto& upsampler : upsamplers)
        upsampler->reset();
}

void Oversampler::prepare()
{
    for (auto& upsampler : upsamplers)
        upsampler->prepare();
}

const float* Oversampler::process(int numFrames, int numChannels, const float* samples)
{
    numFrames = std::clamp(numFrames, 0, maxFrames);
    numChannels = std::clamp(numChannels, 0, getNumChannels());
    const int outFrames = numFrames * factor;
    for (int c = 0; c < numChannels; ++c)
    {
        for (int i = 0; i < numFrames; ++i)
            input[static_cast<std::size_t>(i)] = samples[static_cast<std::ptrdiff_t>(i) * numChannels + c];
        float* out = output.data() + c;
        const int made = upsamplers[static_cast<std::size_t>(c)]->process(input.data(), numFrames, out, numChannels);
        for (int i = made; i < outFrames; ++i)
            out[static_cast<std::ptrdiff_t>(i) * numChannels] = 0.0f;
    }
    return output.data();
}

const float* Oversampler::finish(int numChannels, int framesPastEnd, const float* ending, int endingFrames, int& numFrames)
{
    numChannels = std::clamp(numChannels, 0, getNumChannels());
    endingFrames = ending != nullptr ? std::clamp(endingFrames, 0, maxFrames) : 0;
    const int most = Upsampler::startupDelayInput * factor + factor * endingFrames;
    tail.assign(static_cast<std::size_t>(most) * static_cast<std::size_t>(std::max(numChannels, 1)), 0.0f);
    numFrames = 0;
    for (int c = 0; c < numChannels; ++c)
    {
        for (int i = 0; i < endingFrames; ++i)
            input[static_cast<std::size_t>(i)] = ending[static_cast<std::ptrdiff_t>(i) * numChannels + c];
        float* out = tail.data() + c;
        const int made = upsamplers[static_cast<std::size_t>(c)]->finish(framesPastEnd, input.data(), endingFrames, out,
                                                                          numChannels);
        // Every channel had the same calls and gives the same count; should one ever give
        // fewer, the rest of its part stays silent.
        if (c == 0)
            numFrames = made;
        for (int i = made; i < numFrames; ++i)
            out[static_cast<std::ptrdiff_t>(i) * numChannels] = 0.0f;
    }
    return tail.data();
}

OversampledPeaks::OversampledPeaks(int factor, int channels) : oversampler(factor, channels)
{
    std::fill(std::begin(hold), std::end(hold), 0.0f);
}

void OversampledPeaks::reset()
{
    std::fill(std::begin(hold), std::end(hold), 0.0f);
    oversampler.reset();
}

void OversampledPeaks::prepare()
{
    std::fill(std::begin(hold), std::end(hold), 0.0f);
    oversampler.prepare();
}

const float* OversampledPeaks::process(const float* samples, int numFrames, int numChannels, float* peakDb,
                                       float* blockPeakDb)
{
    numFrames = std::clamp(numFrames, 0, oversampler.getMaxFrames());
    numChannels = std::clamp(numChannels, 0, oversampler.getNumChannels());
    const float* upsampled = oversampler.process(numFrames, numChannels, samples);
    float loudest[kestal::maxChannels];
    updateHolds(upsampled, numFrames * oversampler.getFactor(), numChannels, loudest);
    for (int c = 0; c < numChannels; ++c)
    {
        peakDb[c] = kestal::levelToDecibels(hold[c]);
        if (blockPeakDb != nullptr)
            blockPeakDb[c] = kestal::levelToDecibels(loudest[c]);
    }
    return upsampled;
}

const float* OversampledPeaks::finish(int numChannels, int framesPastEnd, const float* ending, int endingFrames,
                                     float* peakDb, int& numFrames)
{
    numChannels = std::clamp(numChannels, 0, oversampler.getNumChannels());
    const float* upsampled = oversampler.finish(numChannels, framesPastEnd, ending, endingFrames, numFrames);
    float loudest[kestal::maxChannels];
    updateHolds(upsampled, numFrames, numChannels, loudest);
    for (int c = 0; c < numChannels; ++c)
        peakDb[c] = kestal::levelToDecibels(hold[c]);
    return upsampled;
}

namespace
{
// The holds of all channels advance together, frame by frame: each channel's hold is a chain of
// dependent multiply-max steps, and running the channels side by side overlaps their chains.
// The loudest sample of the block comes with them.
template <int Channels>
void advanceHolds(const float* upsampled, int numFrames, float* hold, float* loudest)
{
    float h[Channels];
    float m[Channels] = {};
    std::copy(hold, hold + Channels, h);
    for (int i = 0; i < numFrames; ++i, upsampled += Channels)
        for (int c = 0; c < Channels; ++c)
        {
            const float x = std::fabs(upsampled[c]);
            h[c] = std::max(h[c] * OversampledPeaks::decay, x);
            m[c] = std::max(m[c], x);
        }
    std::copy(h, h + Channels, hold);
    std::copy(m, m + Channels, loudest);
}

using HoldKernel = void (*)(const float*, int, float*, float*);
constexpr HoldKernel holdKernels[kestal::maxChannels] = {
    advanceHolds<1>, advanceHolds<2>, advanceHolds<3>, advanceHolds<4>,
    advanceHolds<5>, advanceHolds<6>, advanceHolds<7>, advanceHolds<8>,
};
} // namespace

void OversampledPeaks::updateHolds(const float* upsampled, int numFrames, int numChannels, float* loudest)
{
    if (numChannels > 0)
        holdKernels[numChannels - 1](upsampled, numFrames, hold, loudest);
}
