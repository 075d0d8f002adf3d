#include "analysis/readers/AudioFormatMP3.h"

#include "analysis/readers/DecodedReader.h"

namespace
{
class MP3Reader : public DecodedReader
{
public:
    explicit MP3Reader(juce::InputStream* stream)
        : DecodedReader(stream, openSource(stream, kestal::MediaContainer::mp3), mp3FormatName)
    {
    }
};
} // namespace

AudioFormatMP3::AudioFormatMP3() : juce::AudioFormat(mp3FormatName, ".mp3") {}

AudioFormatMP3::~AudioFormatMP3() = default;

juce::Array<int> AudioFormatMP3::getPossibleSampleRates() { return {}; }
juce::Array<int> AudioFormatMP3::getPossibleBitDepths() { return {}; }
bool AudioFormatMP3::canDoStereo() { return true; }
bool AudioFormatMP3::canDoMono() { return true; }
bool AudioFormatMP3::isCompressed() { return true; }

juce::AudioFormatReader* AudioFormatMP3::createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    return DecodedReader::keepIfOpen(std::make_unique<MP3Reader>(stream), deleteStreamIfOpeningFails);
}

juce::AudioFormatWriter* AudioFormatMP3::createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                                         const juce::StringPairArray&, int)
{
    return nullptr;
}
