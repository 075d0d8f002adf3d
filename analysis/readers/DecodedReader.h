#pragma once
// A reader of the files that FFmpeg decodes for the analysis (MPEG-4, QuickTime, AAC and MP3):
// decoded 32-bit float, delivered strictly in order.

#include "platform/mediareader/MediaReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

class DecodedReader : public juce::AudioFormatReader
{
public:
    ~DecodedReader() override;

    /** Continues where the previous call stopped: `startSampleInFile` only decides how much of
        the request lies past the length, which is silence. When the stream ends before the
        length its header gave, the length becomes the frames it really held. */
    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    /** Opens the file of `stream`, which must be a RegularFileStream (the file it opened is
        decoded) or a juce::FileInputStream (its path is opened again, as a regular file);
        nothing is read from the stream. Null when it does not open. */
    static std::unique_ptr<kestal::MediaReader> openSource(juce::InputStream* stream, kestal::MediaContainer container);

    /** The format's createReaderFor: the reader when it opened; otherwise null, and the stream
        is deleted only when asked to. */
    static juce::AudioFormatReader* keepIfOpen(std::unique_ptr<DecodedReader> reader, bool deleteStreamIfOpeningFails);

protected:
    /** An empty reader (sample rate 0) when `source` is null. The reader owns the stream. The
        source is taken by reference so that the name can be worked out from it in the same call. */
    DecodedReader(juce::InputStream* stream, std::unique_ptr<kestal::MediaReader>&& source, const juce::String& formatName);

private:
    bool readNextBuffer();
    juce::int64 durationToSamples(juce::int64 duration) const;

    std::unique_ptr<kestal::MediaReader> source;
    const char* data = nullptr;        // the decoded buffer being delivered
    juce::uint32 dataLength = 0;       // its length in bytes; 0 after the end of the stream
    juce::uint32 dataPosition = 0;     // bytes of it already delivered
    int bytesPerFrame = 0;
    juce::int64 framesDelivered = 0;   // frames of the stream handed out so far

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DecodedReader)
};
