#include "analysis/engine/ThumbnailFeeder.h"

namespace
{
constexpr int thumbSamplesPerHandOn = 64;
}

ThumbnailFeeder::ThumbnailFeeder(const juce::Array<juce::AudioThumbnail*>& allThumbnails, int numChannels,
                                 double sampleRate, juce::int64 lengthInSamples, int samplesPerThumbSample)
    : pending(numChannels, samplesPerThumbSample * thumbSamplesPerHandOn),
      remaining(lengthInSamples),
      thumbSample(samplesPerThumbSample)
{
    for (int c = 0; c < numChannels && c < allThumbnails.size(); ++c)
    {
        thumbnails.add(allThumbnails[c]);
        allThumbnails[c]->reset(1, sampleRate, lengthInSamples);
    }
}

void ThumbnailFeeder::add(const float* const* channels, int numSamples)
{
    numSamples = static_cast<int>(juce::jmin(static_cast<juce::int64>(numSamples), remaining));
    remaining -= numSamples;
    int offset = 0;
    while (offset < numSamples)
    {
        const int n = juce::jmin(numSamples - offset, pending.getNumSamples() - pendingSamples);
        for (int c = 0; c < pending.getNumChannels(); ++c)
            pending.copyFrom(c, pendingSamples, channels[c] + offset, n);
        pendingSamples += n;
        offset += n;
        if (pendingSamples == pending.getNumSamples())
            handOn(pendingSamples);
    }
}

void ThumbnailFeeder::finish()
{
    handOn(pendingSamples);
}

void ThumbnailFeeder::handOn(int numSamples)
{
    if (numSamples <= 0)
        return;
    for (int c = 0; c < thumbnails.size(); ++c)
    {
        // A one-channel view of this channel of the collected samples.
        float* channel = pending.getWritePointer(c);
        const juce::AudioBuffer<float> view(&channel, 1, numSamples);
        thumbnails[c]->addBlock(handedOn, view, 0, numSamples);
    }
    handedOn += numSamples;
    pendingSamples = 0;
}
