#include "analysis/readers/FileFormats.h"

#include "analysis/readers/AudioFormatMP3.h"
#include "analysis/readers/AudioFormatOggVorbis.h"
#include "analysis/readers/AudioFormatWMF.h"

void registerFileFormats(juce::AudioFormatManager& formats)
{
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
    formats.registerFormat(new AudioFormatOggVorbis(), false);
    formats.registerFormat(new AudioFormatMP3(), false);
    formats.registerFormat(new AudioFormatWMF(), false);
}
