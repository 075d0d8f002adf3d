#pragma once
// What a file's reader claims, checked against what the reader can really deliver: every file
// is untrusted input (the analysed folder may be fed by others).

#include "platform/os/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace readerchecks
{
/** Why the analysis cannot take this reader, or an empty text when it can. WAV and AIFF
    readers deliver samples of 8, 16, 24 and 32 bits only (floating point only at 32), through
    a buffer of 5760 bytes that a wider frame never gets through; any other claim would be
    measured as silence, as garbage, or never end. */
juce::String refusalOf(const juce::AudioFormatReader& reader);

/** Why the file's content cannot be measured although its header could be, or an empty text.
    A FLAC file whose frames hold samples of another depth than its stream information says is
    read by JUCE as garbage: every sample is scaled by the stream information's depth. Reads the
    file's first frame; for the analysis thread. */
juce::String refusalOfContent(const kestal::RegularFile& file, const juce::AudioFormatReader& reader);

/** Why the file holds less than it promises, as a copy still arriving does, or an empty text
    when it holds all it promises or promises nothing. `present` is what framesPresent gives.
    What a file promises:
    - WAV, RF64 and AIFF, their header's data size, and FLAC, its total samples: the reader's
      length, which the frames present must reach. A size that a writer puts in for a length
      it does not know (writing to a pipe, it cannot go back to put in the real one) promises
      nothing: FFmpeg's WAV data size 0xFFFFFFFF, and sox's WAV and AIFF sizes of the most
      whole frames that 0x7ffff000 and 0x7f000000 bytes hold. (A FLAC written to a pipe says
      0 samples, and its reader finds its length by decoding it: it promises nothing either.)
    - MP3, a Xing, Info or VBRI frame's byte count (mp3::StreamTag), which the bytes from that
      frame to the end of the file must reach. A count of 0 is one not known yet. An MP3
      without such a frame promises nothing.
    - Ogg, the end-of-stream page of each stream of its last link (oggvorbis::lacksEndOfStream).
    Other formats promise nothing. Reads an MP3's first frame and an Ogg's every page; for the
    analysis thread. `shouldStop` is asked while the pages are read. */
juce::String shortOfPromise(const std::shared_ptr<const kestal::RegularFile>& file, const juce::AudioFormatReader& reader,
                            juce::int64 present, const std::function<bool()>& shouldStop);

/** The frames of audio that the file really holds, at most the reader's length. A header may
    claim more than the file holds (cut short, damaged, or written as a stream with a
    placeholder length), and the reader then delivers silence for ever. WAV and AIFF: the frames
    that the data really spans; FLAC: the frames of the packets present, counted without
    decoding; Ogg Vorbis: the length its pages and packets give, to the frame (OggVorbisLength);
    -1 when they cannot be counted (the file is damaged, or gone). Other readers find their end
    as they decode (see DecodedReader). `shouldStop` is asked as the
    count goes on; when it says yes the count may be short. */
juce::int64 framesPresent(const std::shared_ptr<const kestal::RegularFile>& file, const juce::AudioFormatReader& reader,
                          juce::AudioFormatManager& formats, const std::function<bool()>& shouldStop);
/** The same for the file a path names, opened as a regular file; -1 when it cannot be. */
juce::int64 framesPresent(const juce::File& file, const juce::AudioFormatReader& reader,
                          juce::AudioFormatManager& formats, const std::function<bool()>& shouldStop);
} // namespace readerchecks
