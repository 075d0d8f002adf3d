#include "analysis/readers/AudioFormatOggVorbis.h"

#include "analysis/readers/ChannelOrderReader.h"

#include <memory>

AudioFormatOggVorbis::AudioFormatOggVorbis() = default;

AudioFormatOggVorbis::~AudioFormatOggVorbis() = default;

std::vector<int> AudioFormatOggVorbis::storedChannelsInWaveOrder(int numChannels)
{
    // Vorbis I, 4.3.9, against WAVE's speaker order FL FR FC LFE BL BR FLC FRC BC SL SR.
    switch (numChannels)
    {
    case 3: return {0, 2, 1};                // L C R
    case 5: return {0, 2, 1, 3, 4};          // L C R, rear L, rear R
    case 6: return {0, 2, 1, 5, 3, 4};       // L C R, rear L, rear R, LFE
    case 7: return {0, 2, 1, 6, 5, 3, 4};    // L C R, side L, side R, rear centre, LFE
    case 8: return {0, 2, 1, 7, 5, 6, 3, 4}; // L C R, side L, side R, rear L, rear R, LFE
    default: return {};                      // mono, stereo, quadraphonic; beyond 8: unknown
    }
}

juce::AudioFormatReader* AudioFormatOggVorbis::createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    std::unique_ptr<juce::AudioFormatReader> stored(
        juce::OggVorbisAudioFormat::createReaderFor(stream, deleteStreamIfOpeningFails));
    if (stored == nullptr)
        return nullptr;
    auto order = storedChannelsInWaveOrder(static_cast<int>(stored->numChannels));
    if (order.empty())
        return stored.release();
    return new ChannelOrderReader(std::move(stored), std::move(order));
}

juce::AudioFormatWriter* AudioFormatOggVorbis::createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                                               const juce::StringPairArray&, int)
{
    return nullptr;
}
