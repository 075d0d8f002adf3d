#include "analysis/readers/AudioFormatWMF.h"

#include "analysis/readers/WMFReader.h"

AudioFormatWMF::AudioFormatWMF()
    : juce::AudioFormat(windowsMediaFoundationName, juce::StringArray(".m4a", ".mp4", ".m4v", ".mov", ".aac"))
{
}

AudioFormatWMF::~AudioFormatWMF() = default;

juce::Array<int> AudioFormatWMF::getPossibleSampleRates()
{
    return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
}

juce::Array<int> AudioFormatWMF::getPossibleBitDepths() { return {16}; }
bool AudioFormatWMF::canDoStereo() { return true; }
bool AudioFormatWMF::canDoMono() { return true; }

juce::AudioFormatReader* AudioFormatWMF::createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    return DecodedReader::keepIfOpen(std::make_unique<WMFReader>(stream), deleteStreamIfOpeningFails);
}

juce::AudioFormatWriter* AudioFormatWMF::createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                                         const juce::StringPairArray&, int)
{
    return nullptr;
}
