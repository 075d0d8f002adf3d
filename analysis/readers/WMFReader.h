#pragma once
// The reader of MPEG-4, QuickTime and AAC files for the file analysis: decoded 32-bit float,
// delivered strictly in order, named after the file's codec.

#include "analysis/readers/DecodedReader.h"

/** The format's name, and the reader's when the codec has no name of its own. */
inline const char* const windowsMediaFoundationName = "Windows Media Foundation";

class WMFReader : public DecodedReader
{
public:
    /** Opens the file of `stream`, which must be a RegularFileStream (the file it opened is
        decoded) or a juce::FileInputStream (its path is opened again, as a regular file);
        nothing is read from the stream, which the reader owns all the same.
        A file that cannot be opened leaves the reader empty, with sample rate 0. */
    explicit WMFReader(juce::InputStream* stream);

private:
    WMFReader(juce::InputStream* stream, std::unique_ptr<kestal::MediaReader> source);

    static juce::String readCodecName(const kestal::MediaReader* source);
};
