#pragma once
// The audio format of MPEG-4, QuickTime and AAC files: reading only, through WMFReader.

#include <juce_audio_formats/juce_audio_formats.h>

class AudioFormatWMF : public juce::AudioFormat
{
public:
    AudioFormatWMF();
    ~AudioFormatWMF() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;

    /** A WMFReader, or null when the file does not open; the stream is then deleted only when
        asked to. The stream must be a RegularFileStream or a
        juce::FileInputStream (DecodedReader::openSource). */
    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    /** Always null: the format cannot write. */
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double sampleRate, unsigned int numChannels,
                                             int bitsPerSample, const juce::StringPairArray& metadata,
                                             int qualityOptionIndex) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioFormatWMF)
};
