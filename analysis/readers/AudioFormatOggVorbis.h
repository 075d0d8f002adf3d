#pragma once
// Ogg Vorbis files, read through JUCE's reader, with their channels in the order the rest of
// the program takes them: the order a WAV file of the same speakers holds them.

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

/** Vorbis stores 3 to 8 channels in an order of its own (front left, centre, front right, the
    surrounds, the LFE last), while the meters and the BS.1770 channel weights take them as WAVE
    orders its speakers (front left, front right, centre, LFE, back, sides). The reader of this
    format puts each stream into WAVE's order; mono, stereo and quadraphonic streams are the
    same in both, and beyond 8 channels Vorbis leaves the order to the application. Reading
    only. */
class AudioFormatOggVorbis : public juce::OggVorbisAudioFormat
{
public:
    AudioFormatOggVorbis();
    ~AudioFormatOggVorbis() override;

    /** JUCE's reader, its channels in WAVE's order; null when the stream is not Ogg Vorbis. */
    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;

    using juce::OggVorbisAudioFormat::createWriterFor;
    /** Always null: a writer would store the channels as given, not as this format reads them. */
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double sampleRate, unsigned int numChannels,
                                             int bitsPerSample, const juce::StringPairArray& metadata,
                                             int qualityOptionIndex) override;

    /** For a stream of `numChannels`, the stored channel that each channel in WAVE's order
        comes from; empty when the two orders are the same. */
    static std::vector<int> storedChannelsInWaveOrder(int numChannels);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioFormatOggVorbis)
};
