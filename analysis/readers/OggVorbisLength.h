#pragma once
// The length of an Ogg Vorbis file's audio, worked out from its pages and packets without
// decoding, as a Vorbis decoder will deliver it; and whether its streams reach their ends.

#include <juce_core/juce_core.h>

#include <functional>

namespace oggvorbis
{
/** The frames that a decoder delivers from the file's Vorbis audio, every chained link (one
    stream after another) added up; -1 when the file cannot be read or its first link is not
    Vorbis with whole headers.

    Each link's length is the smaller of what its packets hold and what its granule positions
    say. A Vorbis packet's frames depend on the block sizes of the packet and the one before it
    (half of each overlaps), so the packets are walked in order with their real block sizes:
    the first audio packet of a link gives nothing, each later one (previous + current) / 4.
    Vorbis sets a link's length by its last page's granule position, less the first audio
    page's granule where the stream starts past 0; the encoder pads its last block, so the
    packets hold a little more. A file cut short ends with its last whole page, and a granule
    that claims more than the packets hold (damage, or a lying writer) is held to them. Where
    pages are lost in the middle of a link, the decoder places the audio after the gap by the
    next granule position (not by the last page's, which only trims the end), and so does the
    count, unless that places it further on than the lost pages can have held. A link of
    headers alone adds nothing, and the links after it count.

    The file is read from the stream's position to its end. `shouldStop` is asked between
    reads; when it says yes the count so far is returned. */
juce::int64 framesPresent(juce::InputStream& in, const std::function<bool()>& shouldStop);

/** True when a stream of the file's last link (a stream begun and not followed by another
    link) has no end-of-stream page: every writer ends each stream with a page that says so,
    also when it writes to a pipe, so a file without one is cut short, or still arriving. The
    links before the last are not asked: the file goes on past them. A link of more streams
    at once than any audio file multiplexes tells nothing (false). The file is read from the
    stream's position to its end; when `shouldStop` says yes meanwhile, the answer is that of
    the pages read. */
bool lacksEndOfStream(juce::InputStream& in, const std::function<bool()>& shouldStop);
} // namespace oggvorbis
