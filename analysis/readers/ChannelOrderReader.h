#pragma once
// A reader that hands out the channels of another reader in another order.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

/** Channel c of this reader is channel `sourceOf[c]` of the source, which it owns; everything
    else (rate, length, sample format, name, metadata) is the source's. The source must skip
    null destinations, as JUCE's readers do: a channel left out of a request is not delivered.
    Used by one thread at a time, as every reader. */
class ChannelOrderReader : public juce::AudioFormatReader
{
public:
    /** `sourceOf` must name every channel of the source exactly once. */
    ChannelOrderReader(std::unique_ptr<juce::AudioFormatReader> source, std::vector<int> sourceOf);
    ~ChannelOrderReader() override;

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    std::vector<int> sourceOf;
    std::vector<int*> sourceDestinations; // per source channel, where this request wants it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelOrderReader)
};
