#include "analysis/readers/ReaderChecks.h"

#include "analysis/readers/AudioFormatMP3.h"
#include "analysis/readers/MP3StreamTag.h"
#include "analysis/readers/OggVorbisLength.h"
#include "analysis/readers/RegularFileStream.h"
#include "platform/mediareader/MediaReader.h"

#include <FLAC/stream_decoder.h>

namespace readerchecks
{
namespace
{
const juce::String wavName = "WAV file";
const juce::String aiffName = "AIFF file";
const juce::String flacName = "FLAC file";
const juce::String oggName = "Ogg-Vorbis file";

/** The buffer through which JUCE's WAV and AIFF readers take their frames. */
constexpr juce::int64 pcmReadBufferBytes = 480 * 3 * 4;

bool isPcm(const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == wavName || reader.getFormatName() == aiffName;
}

/** Data sizes that writers put in a header for a length they do not know: writing to a pipe,
    they cannot go back to put in the real one. FFmpeg writes the largest 32-bit size; sox the
    most whole frames that a size just under 2 GiB holds, its AIFF frame count likewise. */
struct PlaceholderSize
{
    const juce::String& format;
    juce::uint32 bytes;
};

const PlaceholderSize placeholderSizes[] = {
    {wavName, 0xffffffffu},  // FFmpeg
    {wavName, 0x7ffff000u},  // sox
    {aiffName, 0x7f000000u}, // sox
};

/** Whether the reader's length is that of a placeholder size. The readers give a length of
    the data size over the frame size, AIFF's the frame count, which sox sets from its size. */
bool isPlaceholderLength(const juce::AudioFormatReader& reader)
{
    const auto frameBytes = static_cast<juce::int64>(reader.numChannels) * reader.bitsPerSample / 8;
    if (frameBytes <= 0)
        return false;
    for (const auto& placeholder : placeholderSizes)
        if (reader.getFormatName() == placeholder.format && reader.lengthInSamples == placeholder.bytes / frameBytes)
            return true;
    return false;
}

/** The header's length against the frames present. */
juce::String headerShortfall(const juce::AudioFormatReader& reader, juce::int64 present)
{
    if (present >= reader.lengthInSamples || isPlaceholderLength(reader))
        return {};
    const auto seconds = [&](juce::int64 frames) { return juce::String(static_cast<double>(frames) / reader.sampleRate, 1); };
    return "it holds " + seconds(present) + " s of the " + seconds(reader.lengthInSamples) + " s its header promises";
}

/** The byte count of the first frame's tag against the bytes from that frame on. LAME and
    FFmpeg count every frame from the tag's own on, and no tag. What follows the frames (an
    ID3v1 or APE tag) counts as held all the same: it comes after the last frame, so a copy
    that holds it holds them all, and a tag-like tail of audio never makes a whole file short. */
juce::String mp3Shortfall(const kestal::RegularFile& file)
{
    const auto tag = mp3::findStreamTag(file);
    const auto size = static_cast<juce::int64>(file.size());
    if (!tag || tag->streamBytes == 0 || size < 0)
        return {};
    const auto held = juce::jmax(juce::int64{0}, size - tag->frameStart);
    if (held >= tag->streamBytes)
        return {};
    return "it holds " + juce::String(held) + " of the " + juce::String(tag->streamBytes) + " bytes of MPEG audio its "
           + tag->name + " frame promises";
}

juce::String oggShortfall(const std::shared_ptr<const kestal::RegularFile>& file, const std::function<bool()>& shouldStop)
{
    RegularFileStream in(file);
    if (oggvorbis::lacksEndOfStream(in, shouldStop))
        return "its Ogg stream breaks off before the end page it promises";
    return {};
}

/** The frames from the start of the data to the end of the file, as the format's
    memory-mapped reader works them out from the same header. The reader maps a file by name:
    it is given the name of the very file that was opened. */
juce::int64 pcmFramesPresent(const kestal::RegularFile& opened, const juce::AudioFormatReader& reader,
                             juce::AudioFormatManager& formats)
{
    const juce::File file(opened.sameFileName());
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat(i);
        if (format->getFormatName() != reader.getFormatName())
            continue;
        std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped(format->createMemoryMappedReader(file));
        if (mapped != nullptr && mapped->mapEntireFile())
            return mapped->getMappedSection().getEnd();
        break;
    }
    return reader.lengthInSamples;
}

juce::int64 flacFramesPresent(const std::shared_ptr<const kestal::RegularFile>& file,
                              const std::function<bool()>& shouldStop)
{
    return kestal::MediaReader::countFrames(file, kestal::MediaContainer::flac, shouldStop);
}

/** The depths that a FLAC file's stream information and its first frame give, and where
    the decoder reads the file. */
struct FlacDepths
{
    unsigned streamInfo = 0;
    unsigned firstFrame = 0;
    const kestal::RegularFile* file = nullptr;
    juce::int64 position = 0;
};

FLAC__StreamDecoderReadStatus readFlac(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* depths)
{
    auto& d = *static_cast<FlacDepths*>(depths);
    const auto got = d.file->readAt(buffer, *bytes, d.position);
    *bytes = got > 0 ? static_cast<size_t>(got) : 0;
    if (got < 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    if (got == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    d.position += got;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus takeFrameDepth(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const[], void* depths)
{
    static_cast<FlacDepths*>(depths)->firstFrame = frame->header.bits_per_sample;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT; // one frame is all it takes
}

void takeStreamDepth(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* depths)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacDepths*>(depths)->streamInfo = metadata->data.stream_info.bits_per_sample;
}

void ignoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

FlacDepths flacDepths(const kestal::RegularFile& file)
{
    FlacDepths depths;
    depths.file = &file;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return depths;
    // Only the metadata and the first frame are read: no seeking, so no seek callbacks.
    if (FLAC__stream_decoder_init_stream(decoder, readFlac, nullptr, nullptr, nullptr, nullptr, takeFrameDepth,
                                         takeStreamDepth, ignoreError, &depths)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_process_until_end_of_metadata(decoder);
        FLAC__stream_decoder_process_single(decoder);
        FLAC__stream_decoder_finish(decoder);
    }
    FLAC__stream_decoder_delete(decoder);
    return depths;
}
} // namespace

juce::String refusalOfContent(const kestal::RegularFile& file, const juce::AudioFormatReader& reader)
{
    if (reader.getFormatName() != flacName)
        return {};
    const auto depths = flacDepths(file);
    if (depths.firstFrame != 0 && depths.firstFrame != depths.streamInfo)
        return "FLAC frames of " + juce::String(depths.firstFrame) + "-bit samples in a stream said to be of "
               + juce::String(depths.streamInfo) + " bits";
    return {};
}

juce::String refusalOf(const juce::AudioFormatReader& reader)
{
    if (!isPcm(reader))
        return {};
    const auto bits = reader.bitsPerSample;
    if (reader.usesFloatingPointData ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return juce::String(bits) + "-bit " + (reader.usesFloatingPointData ? "floating-point " : "")
               + "samples, which the reader does not decode";
    if (static_cast<juce::int64>(reader.numChannels) * bits / 8 > pcmReadBufferBytes)
        return juce::String(reader.numChannels) + " channels of " + juce::String(bits)
               + " bits: frames wider than the reader takes";
    return {};
}

juce::String shortOfPromise(const std::shared_ptr<const kestal::RegularFile>& file, const juce::AudioFormatReader& reader,
                            juce::int64 present, const std::function<bool()>& shouldStop)
{
    const auto format = reader.getFormatName();
    if (isPcm(reader) || format == flacName)
        return headerShortfall(reader, present);
    if (format == mp3FormatName)
        return mp3Shortfall(*file);
    if (format == oggName)
        return oggShortfall(file, shouldStop);
    return {};
}

juce::int64 framesPresent(const std::shared_ptr<const kestal::RegularFile>& file, const juce::AudioFormatReader& reader,
                          juce::AudioFormatManager& formats, const std::function<bool()>& shouldStop)
{
    juce::int64 present = reader.lengthInSamples;
    if (isPcm(reader))
    {
        present = pcmFramesPresent(*file, reader, formats);
    }
    else if (reader.getFormatName() == flacName)
    {
        present = flacFramesPresent(file, shouldStop);
    }
    else if (reader.getFormatName() == oggName)
    {
        RegularFileStream in(file);
        present = oggvorbis::framesPresent(in, shouldStop);
    }
    return present < 0 ? -1 : juce::jmin(present, reader.lengthInSamples);
}

juce::int64 framesPresent(const juce::File& file, const juce::AudioFormatReader& reader,
                          juce::AudioFormatManager& formats, const std::function<bool()>& shouldStop)
{
    std::string whyNot;
    const auto opened = kestal::RegularFile::open(file.getFullPathName().toStdString(), whyNot);
    return opened != nullptr ? framesPresent(opened, reader, formats, shouldStop) : -1;
}
} // namespace readerchecks
