#pragma once
// The audio format of MP3 files, read through FFmpeg's MP3 demuxer and decoder: reading only.
// It keeps the name and extension of JUCE's own MP3 format, whose decoder is not used.

#include <juce_audio_formats/juce_audio_formats.h>

inline const char* const mp3FormatName = "MP3 file";

class AudioFormatMP3 : public juce::AudioFormat
{
public:
    AudioFormatMP3();
    ~AudioFormatMP3() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    /** A reader of decoded float samples, or null when the file does not open as MP3; the
        stream is then deleted only when asked to. The stream must be a RegularFileStream or a
        juce::FileInputStream (DecodedReader::openSource). */
    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    /** Always null: the format cannot write. */
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double sampleRate, unsigned int numChannels,
                                             int bitsPerSample, const juce::StringPairArray& metadata,
                                             int qualityOptionIndex) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioFormatMP3)
};
