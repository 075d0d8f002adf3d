#include "filters/OversampledPeaks.h"

#include <algorithm>
#include <cmath>

Oversampler::Oversampler()
    : input(static_cast<std::size_t>(maxFrames)),
      output(static_cast<std::size_t>(maxFrames) * factor * kestal::maxChannels)
{
    for (int c = 0; c < kestal::maxChannels; ++c)
        upsamplers.push_back(std::make_unique<Upsampler>());
}

void Oversampler::reset()
{
    for (auto& upsampler : upsamplers)
        upsampler->reset();
}

const float* Oversampler::process(int numFrames, int numChannels, const float* samples)
{
    numFrames = std::clamp(numFrames, 0, maxFrames);
    numChannels = std::clamp(numChannels, 0, kestal::maxChannels);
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

OversampledPeaks::OversampledPeaks()
{
    std::fill(std::begin(hold), std::end(hold), 0.0f);
}

void OversampledPeaks::reset()
{
    std::fill(std::begin(hold), std::end(hold), 0.0f);
    oversampler.reset();
}

const float* OversampledPeaks::process(const float* samples, int numFrames, int numChannels, float* peakDb)
{
    numFrames = std::clamp(numFrames, 0, Oversampler::maxFrames);
    numChannels = std::clamp(numChannels, 0, kestal::maxChannels);
    const float* upsampled = oversampler.process(numFrames, numChannels, samples);
    updateHolds(upsampled, numFrames * Oversampler::factor, numChannels);
    for (int c = 0; c < numChannels; ++c)
        peakDb[c] = kestal::levelToDecibels(hold[c]);
    return upsampled;
}

void OversampledPeaks::updateHolds(const float* upsampled, int numFrames, int numChannels)
{
    for (int c = 0; c < numChannels; ++c)
    {
        float h = hold[c];
        const float* x = upsampled + c;
        for (int i = 0; i < numFrames; ++i)
            h = std::max(h * decay, std::fabs(x[static_cast<std::ptrdiff_t>(i) * numChannels]));
        hold[c] = h;
    }
}
