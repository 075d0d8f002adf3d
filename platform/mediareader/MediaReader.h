#pragma once
// Decodes the first audio stream of an MPEG-4, QuickTime, raw AAC (ADTS) or MP3 file to
// interleaved 32-bit float, strictly in order, and counts the frames that a FLAC file really
// holds. No JUCE here: the file analysis's readers sit on top.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestal
{
class RegularFile;

/** The codecs the analysis names; everything else is `other`. */
enum class MediaCodec
{
    pcm,    // integer or float PCM
    aac,
    mp3,
    mpeg,   // MPEG-1/2 audio layers I and II
    dts,
    ac3,
    wmaV2,
    wmaPro,
    other
};

/** The kinds of file the layer opens: only the demuxers of the kind asked for are tried, so
    stray bytes are never taken for some other format that happens to match. */
enum class MediaContainer
{
    mpeg4, // MPEG-4 and QuickTime, or raw AAC (ADTS)
    mp3,
    flac
};

/** One decoded buffer: whole interleaved frames, valid until the next read or the reader's end. */
struct MediaBuffer
{
    const float* samples = nullptr;
    int numFrames = 0;
};

enum class MediaReadResult
{
    buffer,      // a buffer of at least one frame
    endOfStream, // nothing more; every later read says so too
    typeChanged, // the stream's rate or channel count changed mid-stream
    error        // the file or the decoder failed
};

class MediaReader
{
public:
    /** Opens the file at `path` (a file-system path in the program's form, RegularFile::open;
        never a URL) as the container asked for
        and takes its first audio stream. Returns null with a reason in `error` when the path
        names no regular file (RegularFile), there is no such stream, it cannot be decoded, or
        its length cannot be known. */
    static std::unique_ptr<MediaReader> open(const std::string& path, std::string& error,
                                             MediaContainer container = MediaContainer::mpeg4);
    /** The same over a file already opened: everything is read through its descriptor. */
    static std::unique_ptr<MediaReader> open(std::shared_ptr<const RegularFile> file, std::string& error,
                                             MediaContainer container = MediaContainer::mpeg4);

    /** The frames of the first audio stream that the file really holds, from its packets as the
        demuxer finds them, without decoding; -1 when the file does not open as that container
        or a packet's length is unknown. Exact for FLAC, whose frames state their sizes; not
        for Ogg Vorbis, whose packet durations FFmpeg's demuxer gets wrong at page starts (the
        analysis counts those itself). `shouldStop` is asked between packets; when it says
        yes the count so far is returned. */
    static std::int64_t countFrames(const std::string& path, MediaContainer container,
                                    const std::function<bool()>& shouldStop);
    static std::int64_t countFrames(std::shared_ptr<const RegularFile> file, MediaContainer container,
                                    const std::function<bool()>& shouldStop);

    ~MediaReader();
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    MediaCodec codec() const noexcept;
    /** The audio stream's index among all the file's streams (0 when it comes first). */
    int streamIndex() const noexcept;
    int sampleRate() const noexcept;
    /** Channels in WAVE-extensible order: L R C LFE Ls Rs ... (channel 3 is LFE in 5.1). */
    int numChannels() const noexcept;
    /** The stream's duration in 100 ns units, rounded up, so that
        sampleRate × duration / 10^7, truncated, gives back its exact number of frames. */
    std::int64_t duration() const noexcept;

    /** The next decoded buffer, in stream order. */
    MediaReadResult readNextBuffer(MediaBuffer& buffer);

private:
    struct Impl;
    explicit MediaReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};
} // namespace kestal
