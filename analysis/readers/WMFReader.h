#pragma once
// The reader of MPEG-4, QuickTime and AAC files for the file analysis: decoded 32-bit float,
// delivered strictly in order, named after the file's codec.

#include "platform/mediareader/MediaReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** The format's name, and the reader's when the codec has no name of its own. */
inline const char* const windowsMediaFoundationName = "Windows Media Foundation";

class WMFReader : public juce::AudioFormatReader
{
public:
    /** Opens the file of `stream`, which must be a juce::FileInputStream: the file is decoded
        from its path and nothing is read from the stream, which the reader owns all the same.
        A file that cannot be opened leaves the reader empty, with sample rate 0. */
    explicit WMFReader(juce::InputStream* stream);
    ~WMFReader() override;

    /** Continues where the previous call stopped: `startSampleInFile` only decides how much of
        the request lies past the length, which is silence. */
    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    friend class AudioFormatWMF; // hands the stream back when opening fails

    WMFReader(juce::InputStream* stream, std::unique_ptr<kestal::MediaReader> source);

    static std::unique_ptr<kestal::MediaReader> openSource(juce::InputStream* stream);
    static juce::String readCodecName(const kestal::MediaReader* source);
    bool readNextBuffer();
    juce::int64 durationToSamples(juce::int64 duration) const;
    void detachStream() noexcept { input = nullptr; }

    std::unique_ptr<kestal::MediaReader> source;
    const char* data = nullptr;        // the decoded buffer being delivered
    juce::uint32 dataLength = 0;       // its length in bytes; 0 after the end of the stream
    juce::uint32 dataPosition = 0;     // bytes of it already delivered
    int bytesPerFrame = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WMFReader)
};
