#include "analysis/readers/MP3StreamTag.h"

#include <cstring>

namespace mp3
{
namespace
{
/** The ID3v2 tags followed one after the other at the file's start, at most: FFmpeg skips
    every one it finds there, and no tagger writes more than a few. */
constexpr int mostLeadingTags = 16;
constexpr std::size_t id3HeaderBytes = 10;
/** The bytes of the first frame read: enough for any tag's fields (VBRI's frame count ends
    at byte 54, Xing's byte count at byte 52 at most). */
constexpr std::size_t frameHeadBytes = 64;
/** VBRI's place: 32 bytes after the 4-byte frame header, whatever the frame's kind. */
constexpr std::size_t vbriOffset = 4 + 32;

juce::uint32 bigEndian32(const juce::uint8* b)
{
    return (juce::uint32{b[0]} << 24) | (juce::uint32{b[1]} << 16) | (juce::uint32{b[2]} << 8) | juce::uint32{b[3]};
}

/** Reads exactly `count` bytes from `offset`; false at the end of the file or on an error. */
bool readExactly(const kestal::RegularFile& file, juce::int64 offset, juce::uint8* out, std::size_t count)
{
    std::size_t got = 0;
    while (got < count)
    {
        const auto n = file.readAt(out + got, count - got, offset + static_cast<juce::int64>(got));
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

/** Where the audio begins: past every ID3v2 tag that opens the file. A tag's size is 28 bits,
    seven to a byte with the top bit clear, and leaves out its 10-byte header and the 10-byte
    footer its flag announces. Checked as FFmpeg checks it: a header that fails is audio. */
juce::int64 afterLeadingTags(const kestal::RegularFile& file)
{
    juce::int64 at = 0;
    for (int i = 0; i < mostLeadingTags; ++i)
    {
        juce::uint8 h[id3HeaderBytes];
        if (!readExactly(file, at, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xff || h[4] == 0xff
            || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0)
            break;
        const juce::int64 size = (juce::int64{h[6]} << 21) | (juce::int64{h[7]} << 14) | (juce::int64{h[8]} << 7) | h[9];
        at += static_cast<juce::int64>(id3HeaderBytes) + size + ((h[5] & 0x10) != 0 ? 10 : 0);
    }
    return at;
}

/** Where the Xing tag of a Layer III frame with this 4-byte header sits, from the frame's
    start: after the header and the side information, whose size depends on the MPEG version
    and whether the frame is mono (as LAME and FFmpeg place it, without a CRC's 2 bytes); 0
    when the header is no Layer III frame's. */
std::size_t xingOffset(const juce::uint8* header)
{
    const auto h = bigEndian32(header);
    const auto version = (h >> 19) & 3;     // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
    const auto layer = (h >> 17) & 3;       // 1: Layer III
    const auto bitrateIndex = (h >> 12) & 15;
    const auto rateIndex = (h >> 10) & 3;
    if ((h & 0xffe00000u) != 0xffe00000u || version == 1 || layer != 1 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    const bool mono = ((h >> 6) & 3) == 3;
    const std::size_t sideInformation = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return 4 + sideInformation;
}

/** Xing's fields follow its flags, each only when its flag is set: frames (bit 0), then bytes
    (bit 1). */
std::optional<StreamTag> xingTag(const juce::uint8* frame, std::size_t offset, juce::int64 frameStart)
{
    const auto* tag = frame + offset;
    const bool xing = std::memcmp(tag, "Xing", 4) == 0;
    if (!xing && std::memcmp(tag, "Info", 4) != 0)
        return std::nullopt;
    const auto flags = bigEndian32(tag + 4);
    StreamTag found;
    found.name = xing ? "Xing" : "Info";
    found.frameStart = frameStart;
    if ((flags & 2) != 0)
        found.streamBytes = bigEndian32(tag + 8 + ((flags & 1) != 0 ? 4 : 0));
    return found;
}

/** VBRI: its version, delay and quality (2 bytes each), then the bytes and the frames. */
std::optional<StreamTag> vbriTag(const juce::uint8* frame, juce::int64 frameStart)
{
    const auto* tag = frame + vbriOffset;
    if (std::memcmp(tag, "VBRI", 4) != 0)
        return std::nullopt;
    StreamTag found;
    found.name = "VBRI";
    found.frameStart = frameStart;
    found.streamBytes = bigEndian32(tag + 10);
    return found;
}
} // namespace

std::optional<StreamTag> findStreamTag(const kestal::RegularFile& file)
{
    const auto start = afterLeadingTags(file);
    juce::uint8 frame[frameHeadBytes];
    if (!readExactly(file, start, frame, sizeof frame))
        return std::nullopt;
    const auto offset = xingOffset(frame);
    if (offset == 0)
        return std::nullopt;
    if (auto xing = xingTag(frame, offset, start))
        return xing;
    return vbriTag(frame, start);
}
} // namespace mp3
