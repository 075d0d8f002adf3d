#include "platform/mediareader/MediaReader.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include "platform/os/PathCodec.h"
#include "platform/os/RegularFile.h"

#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

namespace kestal
{
namespace
{
/** What FFmpeg reads a file through: the checked descriptor, at a position of its own. */
struct FileSource
{
    std::shared_ptr<const RegularFile> file;
    std::int64_t position = 0;
};

/** The I/O context over a source, and the source; FFmpeg leaves custom I/O to its maker. */
void freeSourceIo(AVIOContext* io)
{
    if (io == nullptr)
        return;
    delete static_cast<FileSource*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

struct FormatCloser
{
    void operator()(AVFormatContext* c) const
    {
        AVIOContext* io = c->pb;
        avformat_close_input(&c);
        freeSourceIo(io);
    }
};
struct CodecCloser
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ResamplerCloser
{
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerCloser>;

constexpr AVRational hundredNanoseconds{1, 10000000};

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg would otherwise print its warnings about damaged files on the program's stderr.
void silenceLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int firstAudioStream(const AVFormatContext& container)
{
    for (unsigned i = 0; i < container.nb_streams; ++i)
        if (container.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return static_cast<int>(i);
    return -1;
}

const char* demuxersOf(MediaContainer container)
{
    switch (container)
    {
    case MediaContainer::mp3: return "mp3";
    case MediaContainer::flac: return "flac";
    case MediaContainer::mpeg4: break;
    }
    return "mov,aac";
}

const char* containerName(MediaContainer container)
{
    switch (container)
    {
    case MediaContainer::mp3: return "an MP3 file";
    case MediaContainer::flac: return "a FLAC file";
    case MediaContainer::mpeg4: break;
    }
    return "an MPEG-4, QuickTime or AAC file";
}

// As FFmpeg's file protocol reads and seeks, but through the descriptor that was checked.
int readSource(void* opaque, std::uint8_t* buffer, int size)
{
    auto& source = *static_cast<FileSource*>(opaque);
    const std::int64_t got = source.file->readAt(buffer, static_cast<std::size_t>(size), source.position);
    if (got < 0)
        return AVERROR(EIO);
    if (got == 0)
        return AVERROR_EOF;
    source.position += got;
    return static_cast<int>(got);
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence)
{
    auto& source = *static_cast<FileSource*>(opaque);
    const std::int64_t size = source.file->size();
    if (whence & AVSEEK_SIZE)
        return size >= 0 ? size : AVERROR(EIO);
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE)
    {
    case SEEK_SET: break;
    case SEEK_CUR: base = source.position; break;
    case SEEK_END:
        if (size < 0)
            return AVERROR(EIO);
        base = size;
        break;
    default: return AVERROR(EINVAL);
    }
    if (offset > std::numeric_limits<std::int64_t>::max() - base || base + offset < 0)
        return AVERROR(EINVAL);
    source.position = base + offset;
    return source.position;
}

constexpr int ioBufferBytes = 32768; // what FFmpeg's file protocol reads through

/** Opens the container over an opened file. No protocol is opened: FFmpeg reads the file only
    through it, and a nested open that a demuxer may try is held to the local-file protocol.
    The file's name is still given, as the file protocol would have it (its bytes on disk), for
    the demuxers' look at its extension. Only the container's own demuxers are tried. */
FormatPtr openContainer(const std::shared_ptr<const RegularFile>& file, MediaContainer container, std::string& error)
{
    auto source = std::make_unique<FileSource>(FileSource{file, 0});
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferBytes));
    AVIOContext* io = buffer != nullptr
        ? avio_alloc_context(buffer, ioBufferBytes, 0, source.get(), readSource, nullptr, seekSource)
        : nullptr;
    if (io == nullptr)
    {
        av_free(buffer);
        error = "out of memory";
        return nullptr;
    }
    source.release(); // the I/O context holds it from here on
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr)
    {
        freeSourceIo(io);
        error = "out of memory";
        return nullptr;
    }
    raw->pb = io;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", demuxersOf(container), 0);
    const int result = avformat_open_input(&raw, ("file:" + pathcodec::toNative(file->path())).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0)
    {
        freeSourceIo(io); // avformat_open_input freed the context, not the I/O it was given
        error = std::string("cannot open as ") + containerName(container) + ": " + errorText(result);
        return nullptr;
    }
    return FormatPtr(raw);
}

struct CodecName
{
    AVCodecID id;
    MediaCodec codec;
};

const CodecName codecTable[] = {
    // linear PCM as MPEG-4 and QuickTime carry it, integer and float
    {AV_CODEC_ID_PCM_U8, MediaCodec::pcm},      {AV_CODEC_ID_PCM_S8, MediaCodec::pcm},
    {AV_CODEC_ID_PCM_S16LE, MediaCodec::pcm},   {AV_CODEC_ID_PCM_S16BE, MediaCodec::pcm},
    {AV_CODEC_ID_PCM_S24LE, MediaCodec::pcm},   {AV_CODEC_ID_PCM_S24BE, MediaCodec::pcm},
    {AV_CODEC_ID_PCM_S32LE, MediaCodec::pcm},   {AV_CODEC_ID_PCM_S32BE, MediaCodec::pcm},
    {AV_CODEC_ID_PCM_F32LE, MediaCodec::pcm},   {AV_CODEC_ID_PCM_F32BE, MediaCodec::pcm},
    {AV_CODEC_ID_PCM_F64LE, MediaCodec::pcm},   {AV_CODEC_ID_PCM_F64BE, MediaCodec::pcm},
    {AV_CODEC_ID_AAC, MediaCodec::aac},         {AV_CODEC_ID_MP3, MediaCodec::mp3},
    {AV_CODEC_ID_MP1, MediaCodec::mpeg},        {AV_CODEC_ID_MP2, MediaCodec::mpeg},
    {AV_CODEC_ID_DTS, MediaCodec::dts},         {AV_CODEC_ID_AC3, MediaCodec::ac3},
    {AV_CODEC_ID_WMAV2, MediaCodec::wmaV2},     {AV_CODEC_ID_WMAPRO, MediaCodec::wmaPro},
};

MediaCodec codecOf(AVCodecID id)
{
    for (const auto& entry : codecTable)
        if (entry.id == id)
            return entry.codec;
    return MediaCodec::other;
}

/** Adds up the stream's packet durations without decoding, in the stream's time base, or -1
    when a packet's duration is unknown or the file fails before its end. Where a duration of
    0 is taken as no frames rather than as unknown, `zeroIsUnknown` is false. */
std::int64_t sumPacketDurations(AVFormatContext& container, int streamIndex, bool zeroIsUnknown,
                                const std::function<bool()>& shouldStop)
{
    const PacketPtr packet(av_packet_alloc());
    if (packet == nullptr)
        return -1;
    std::int64_t total = 0;
    int result;
    while ((result = av_read_frame(&container, packet.get())) >= 0)
    {
        const bool ours = packet->stream_index == streamIndex;
        const std::int64_t duration = packet->duration;
        av_packet_unref(packet.get());
        if (!ours)
            continue;
        if (duration < 0 || (duration == 0 && zeroIsUnknown) || duration > std::numeric_limits<std::int64_t>::max() - total)
            return -1;
        total += duration;
        if (shouldStop && shouldStop())
            return total;
    }
    return result == AVERROR_EOF ? total : -1;
}

/** The file opened a second time, with the stream information that sets up the parser which
    gives each frame its duration. */
FormatPtr openWithStreamInfo(const std::shared_ptr<const RegularFile>& file, MediaContainer kind)
{
    std::string ignored;
    FormatPtr container = openContainer(file, kind, ignored);
    if (container != nullptr && avformat_find_stream_info(container.get(), nullptr) < 0)
        container.reset();
    return container;
}

/** Raw ADTS has no stored length, and FFmpeg's estimate from the first frames' bit rate is far
    off when a file starts quietly: the packets tell. */
std::int64_t scanStreamDuration(const std::shared_ptr<const RegularFile>& file, MediaContainer kind, int streamIndex)
{
    const FormatPtr container = openWithStreamInfo(file, kind);
    return container != nullptr ? sumPacketDurations(*container, streamIndex, true, {}) : -1;
}

/** The duration in 100 ns units, rounded up (see MediaReader::duration), or -1 when unknown. */
std::int64_t streamDuration(const std::shared_ptr<const RegularFile>& file, MediaContainer kind,
                            const AVFormatContext& container, int streamIndex)
{
    const AVStream& stream = *container.streams[streamIndex];
    if (container.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
    {
        const std::int64_t total = scanStreamDuration(file, kind, streamIndex);
        return total > 0 ? av_rescale_q_rnd(total, stream.time_base, hundredNanoseconds, AV_ROUND_UP) : -1;
    }
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        return av_rescale_q_rnd(stream.duration, stream.time_base, hundredNanoseconds, AV_ROUND_UP);
    if (container.duration != AV_NOPTS_VALUE && container.duration > 0)
        return av_rescale_q_rnd(container.duration, AV_TIME_BASE_Q, hundredNanoseconds, AV_ROUND_UP);
    return -1;
}

CodecPtr openDecoder(const AVStream& stream, std::string& error)
{
    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (decoder == nullptr)
    {
        error = std::string("no decoder for ") + avcodec_get_name(stream.codecpar->codec_id);
        return nullptr;
    }
    CodecPtr context(avcodec_alloc_context3(decoder));
    if (context == nullptr || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0)
    {
        error = "cannot set up the decoder";
        return nullptr;
    }
    context->pkt_timebase = stream.time_base; // lets the decoder drop the encoder's priming samples
    context->thread_count = 1;                // one reader, one thread: the analysis runs its own
    const int result = avcodec_open2(context.get(), decoder, nullptr);
    if (result < 0)
    {
        error = "cannot open the decoder: " + errorText(result);
        return nullptr;
    }
    return context;
}
} // namespace

struct MediaReader::Impl
{
    FormatPtr container;
    CodecPtr decoder;
    FramePtr frame{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    ResamplerPtr converter;
    int converterFormat = AV_SAMPLE_FMT_NONE;
    std::vector<float> decoded;

    MediaCodec codec = MediaCodec::other;
    int streamIndex = -1;
    int sampleRate = 0;
    int numChannels = 0;
    std::int64_t duration = 0;
    bool draining = false;
    bool ended = false;

    MediaReadResult deliverFrame(MediaBuffer& buffer);
    bool prepareConverter(int format);
    bool feedDecoder();
};

/** Decoders give planar or integer samples; the converter interleaves them as float, at the
    same rate and in the same channel order (FFmpeg's order is the WAVE-extensible one). */
bool MediaReader::Impl::prepareConverter(int format)
{
    if (converter != nullptr && format == converterFormat)
        return true;
    converter.reset();
    AVChannelLayout layout{};
    layout.order = AV_CHANNEL_ORDER_UNSPEC;
    layout.nb_channels = numChannels;
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, sampleRate, &layout,
                            static_cast<AVSampleFormat>(format), sampleRate, 0, nullptr) < 0)
        return false;
    converter.reset(raw);
    if (swr_init(raw) < 0)
    {
        converter.reset();
        return false;
    }
    converterFormat = format;
    return true;
}

MediaReadResult MediaReader::Impl::deliverFrame(MediaBuffer& buffer)
{
    const int frames = frame->nb_samples;
    if (frame->sample_rate != sampleRate || frame->ch_layout.nb_channels != numChannels)
    {
        av_frame_unref(frame.get());
        return MediaReadResult::typeChanged;
    }
    if (!prepareConverter(frame->format))
        return MediaReadResult::error;
    decoded.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(numChannels));
    auto* out = reinterpret_cast<std::uint8_t*>(decoded.data());
    const int converted = swr_convert(converter.get(), &out, frames,
                                      const_cast<const std::uint8_t**>(frame->extended_data), frames);
    av_frame_unref(frame.get());
    if (converted < 0)
        return MediaReadResult::error;
    buffer.samples = decoded.data();
    buffer.numFrames = converted;
    return MediaReadResult::buffer;
}

/** Gives the decoder the stream's next packet, or the end of the stream; false when the file
    or the decoder fails. Packets of the other streams are passed over. */
bool MediaReader::Impl::feedDecoder()
{
    for (;;)
    {
        const int read = av_read_frame(container.get(), packet.get());
        if (read == AVERROR_EOF)
        {
            draining = true;
            return avcodec_send_packet(decoder.get(), nullptr) >= 0;
        }
        if (read < 0)
            return false;
        if (packet->stream_index != streamIndex)
        {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        return sent >= 0;
    }
}

std::unique_ptr<MediaReader> MediaReader::open(const std::string& path, std::string& error, MediaContainer container)
{
    std::string whyNot;
    const auto file = RegularFile::open(path, whyNot);
    if (file == nullptr)
    {
        error = std::string("cannot open as ") + containerName(container) + ": " + whyNot;
        return nullptr;
    }
    return open(file, error, container);
}

std::unique_ptr<MediaReader> MediaReader::open(std::shared_ptr<const RegularFile> file, std::string& error,
                                               MediaContainer container)
{
    silenceLibraryLog();
    auto impl = std::make_unique<Impl>();
    if (impl->frame == nullptr || impl->packet == nullptr)
    {
        error = "out of memory";
        return nullptr;
    }
    impl->container = openContainer(file, container, error);
    if (impl->container == nullptr)
        return nullptr;
    const int found = avformat_find_stream_info(impl->container.get(), nullptr);
    if (found < 0)
    {
        error = "cannot read the stream information: " + errorText(found);
        return nullptr;
    }
    impl->streamIndex = firstAudioStream(*impl->container);
    if (impl->streamIndex < 0)
    {
        error = "no audio stream";
        return nullptr;
    }
    const AVStream& stream = *impl->container->streams[impl->streamIndex];
    impl->decoder = openDecoder(stream, error);
    if (impl->decoder == nullptr)
        return nullptr;
    impl->codec = codecOf(stream.codecpar->codec_id);
    impl->sampleRate = impl->decoder->sample_rate;
    impl->numChannels = impl->decoder->ch_layout.nb_channels;
    if (impl->sampleRate <= 0 || impl->numChannels <= 0)
    {
        error = "no sample rate or no channels";
        return nullptr;
    }
    impl->duration = streamDuration(file, container, *impl->container, impl->streamIndex);
    if (impl->duration <= 0)
    {
        error = "the length of the audio cannot be known";
        return nullptr;
    }
    return std::unique_ptr<MediaReader>(new MediaReader(std::move(impl)));
}

std::int64_t MediaReader::countFrames(const std::string& path, MediaContainer container,
                                     const std::function<bool()>& shouldStop)
{
    std::string ignored;
    const auto file = RegularFile::open(path, ignored);
    return file != nullptr ? countFrames(file, container, shouldStop) : -1;
}

std::int64_t MediaReader::countFrames(std::shared_ptr<const RegularFile> file, MediaContainer container,
                                     const std::function<bool()>& shouldStop)
{
    silenceLibraryLog();
    const FormatPtr opened = openWithStreamInfo(file, container);
    if (opened == nullptr)
        return -1;
    const int index = firstAudioStream(*opened);
    if (index < 0 || opened->streams[index]->codecpar->sample_rate <= 0)
        return -1;
    const AVStream& stream = *opened->streams[index];
    const std::int64_t total = sumPacketDurations(*opened, index, false, shouldStop);
    if (total < 0)
        return -1;
    // Packet durations are in the stream's time base, which need not be one over the rate.
    return av_rescale_q(total, stream.time_base, AVRational{1, stream.codecpar->sample_rate});
}

MediaReader::MediaReader(std::unique_ptr<Impl> i) : impl(std::move(i)) {}
MediaReader::~MediaReader() = default;

MediaCodec MediaReader::codec() const noexcept { return impl->codec; }
int MediaReader::streamIndex() const noexcept { return impl->streamIndex; }
int MediaReader::sampleRate() const noexcept { return impl->sampleRate; }
int MediaReader::numChannels() const noexcept { return impl->numChannels; }
std::int64_t MediaReader::duration() const noexcept { return impl->duration; }

MediaReadResult MediaReader::readNextBuffer(MediaBuffer& buffer)
{
    buffer = {};
    while (!impl->ended)
    {
        const int received = avcodec_receive_frame(impl->decoder.get(), impl->frame.get());
        if (received == 0)
        {
            if (impl->frame->nb_samples > 0)
                return impl->deliverFrame(buffer);
            av_frame_unref(impl->frame.get());
            continue;
        }
        if (received == AVERROR_EOF)
            impl->ended = true;
        else if (received != AVERROR(EAGAIN) || impl->draining)
            return MediaReadResult::error;
        else if (!impl->feedDecoder())
            return MediaReadResult::error;
    }
    return MediaReadResult::endOfStream;
}
} // namespace kestal
