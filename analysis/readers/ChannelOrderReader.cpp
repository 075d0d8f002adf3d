#include "analysis/readers/ChannelOrderReader.h"

#include <algorithm>

namespace
{
/** True when `order` holds 0 … size − 1, each once. */
[[maybe_unused]] bool namesEachChannelOnce(std::vector<int> order)
{
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] != static_cast<int>(i))
            return false;
    return true;
}
} // namespace

ChannelOrderReader::ChannelOrderReader(std::unique_ptr<juce::AudioFormatReader> s, std::vector<int> order)
    : juce::AudioFormatReader(nullptr, s->getFormatName()),
      source(std::move(s)),
      sourceOf(std::move(order)),
      sourceDestinations(source->numChannels, nullptr)
{
    jassert(sourceOf.size() == source->numChannels && namesEachChannelOnce(sourceOf));
    sampleRate = source->sampleRate;
    bitsPerSample = source->bitsPerSample;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    usesFloatingPointData = source->usesFloatingPointData;
    metadataValues = source->metadataValues;
}

ChannelOrderReader::~ChannelOrderReader() = default;

bool ChannelOrderReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    std::fill(sourceDestinations.begin(), sourceDestinations.end(), nullptr);
    const int wanted = juce::jmin(numDestChannels, static_cast<int>(sourceOf.size()));
    for (int c = 0; c < wanted; ++c)
        sourceDestinations[static_cast<size_t>(sourceOf[static_cast<size_t>(c)])] = destSamples[c];
    const bool ok = source->readSamples(sourceDestinations.data(), static_cast<int>(sourceDestinations.size()),
                                        startOffsetInDestBuffer, startSampleInFile, numSamples);
    // A source that decodes as it goes may learn its true length only at the end of its stream.
    lengthInSamples = source->lengthInSamples;
    return ok;
}
