#include "platform/coreaudio/PulseAudioClient.h"

#include "platform/coreaudio/PulseConnection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestal::coreaudio::pulse
{
namespace
{
// Speaker bits of WAVEFORMATEXTENSIBLE's channel mask; a mono channel counts as front centre.
struct WavePosition
{
    pa_channel_position_t position;
    std::uint32_t bit;
};

constexpr WavePosition wavePositions[] = {
    {PA_CHANNEL_POSITION_MONO, 0x4},
    {PA_CHANNEL_POSITION_FRONT_LEFT, 0x1},
    {PA_CHANNEL_POSITION_FRONT_RIGHT, 0x2},
    {PA_CHANNEL_POSITION_FRONT_CENTER, 0x4},
    {PA_CHANNEL_POSITION_LFE, 0x8},
    {PA_CHANNEL_POSITION_REAR_LEFT, 0x10},
    {PA_CHANNEL_POSITION_REAR_RIGHT, 0x20},
    {PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, 0x40},
    {PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER, 0x80},
    {PA_CHANNEL_POSITION_REAR_CENTER, 0x100},
    {PA_CHANNEL_POSITION_SIDE_LEFT, 0x200},
    {PA_CHANNEL_POSITION_SIDE_RIGHT, 0x400},
    {PA_CHANNEL_POSITION_TOP_CENTER, 0x800},
    {PA_CHANNEL_POSITION_TOP_FRONT_LEFT, 0x1000},
    {PA_CHANNEL_POSITION_TOP_FRONT_CENTER, 0x2000},
    {PA_CHANNEL_POSITION_TOP_FRONT_RIGHT, 0x4000},
    {PA_CHANNEL_POSITION_TOP_REAR_LEFT, 0x8000},
    {PA_CHANNEL_POSITION_TOP_REAR_CENTER, 0x10000},
    {PA_CHANNEL_POSITION_TOP_REAR_RIGHT, 0x20000},
};

std::uint32_t waveBit(pa_channel_position_t position)
{
    for (const auto& p : wavePositions)
        if (p.position == position)
            return p.bit;
    return 0;
}

// The server mixes in its own format; the client sees float32, as a shared-mode mix format.
WaveFormat floatMixFormat(const DeviceInfo& device)
{
    WaveFormat format;
    format.formatTag = waveFormatExtensible;
    format.channels = device.sampleFormat.channels;
    format.samplesPerSec = device.sampleFormat.rate;
    format.bitsPerSample = 32;
    format.blockAlign = static_cast<std::uint16_t>(format.channels * 4);
    format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
    format.extraSize = 22;
    format.validBitsPerSample = 32;
    format.channelMask = waveChannelMask(device.map);
    format.subFormat = SubFormat::ieeeFloat;
    return format;
}

constexpr ReferenceTime period = 100000; // 10 ms: the fragment size of every stream
constexpr std::uint32_t renderBufferPeriods = 10;

std::uint32_t framesOf(ReferenceTime time, std::uint32_t rate)
{
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(rate) * static_cast<double>(time) * 1.0e-7));
}

ReferenceTime timeOf(std::uint32_t frames, std::uint32_t rate)
{
    return rate == 0 ? 0 : static_cast<ReferenceTime>(std::llround(frames * 1.0e7 / rate));
}

struct CorkResult
{
    Connection& connection;
    bool success = false;
};
} // namespace

std::uint32_t waveChannelMask(const pa_channel_map& map)
{
    std::uint32_t mask = 0;
    for (unsigned i = 0; i < map.channels; ++i)
    {
        const auto bit = waveBit(map.map[i]);
        if (bit == 0 || (mask & bit) != 0)
            return 0;
        mask |= bit;
    }
    return mask;
}

pa_channel_map waveChannelOrder(const pa_channel_map& map)
{
    auto ordered = map;
    if (waveChannelMask(map) != 0)
        std::sort(ordered.map, ordered.map + ordered.channels,
                  [](pa_channel_position_t a, pa_channel_position_t b) { return waveBit(a) < waveBit(b); });
    return ordered;
}

PulseAudioClient::PulseAudioClient(std::shared_ptr<Connection> c, DataFlow f, DeviceInfo d)
    : connection(std::move(c)),
      flow(f),
      device(std::move(d)),
      mixFormat(floatMixFormat(device)),
      frameBytes(mixFormat.blockAlign),
      periodFrames(framesOf(period, device.sampleFormat.rate))
{
}

PulseAudioClient::~PulseAudioClient()
{
    Connection::Lock lock(*connection);
    disconnect();
}

Status PulseAudioClient::getDevicePeriod(ReferenceTime& defaultPeriod, ReferenceTime& minimumPeriod)
{
    defaultPeriod = minimumPeriod = period;
    return Status::ok;
}

Status PulseAudioClient::getMixFormat(WaveFormat& format)
{
    format = mixFormat;
    return Status::ok;
}

bool PulseAudioClient::matchesMixFormat(const WaveFormat& format) const
{
    return format.samplesPerSec == mixFormat.samplesPerSec && format.channels == mixFormat.channels
           && format.isFloat() && format.bitsPerSample == 32;
}

// As a shared-mode endpoint: only the mix format itself; any other layout at the mix rate is
// answered with the mix format as the closest match, and other rates are refused.
Status PulseAudioClient::isFormatSupported(const WaveFormat& format, WaveFormat* closestMatch)
{
    if (matchesMixFormat(format))
        return Status::ok;
    if (closestMatch != nullptr && format.samplesPerSec == mixFormat.samplesPerSec)
    {
        *closestMatch = mixFormat;
        return Status::closestMatch;
    }
    return Status::unsupportedFormat;
}

Status PulseAudioClient::initialize(std::uint32_t streamFlags, const WaveFormat& format)
{
    Connection::Lock lock(*connection);
    if (stream != nullptr)
        return Status::failed;
    if (!connection->isReady())
        return Status::deviceInvalidated;
    if (!connection->isAnswering())
        return Status::failed;
    const bool loopback = (streamFlags & streamFlagLoopback) != 0;
    if (loopback && flow != DataFlow::render)
        return Status::wrongEndpointType;
    if (!matchesMixFormat(format))
        return Status::unsupportedFormat;

    direction = loopback || flow == DataFlow::capture ? Direction::capture : Direction::render;
    if (!connectStream(loopback) || !waitUntilReady())
    {
        disconnect();
        direction = Direction::none;
        return Status::failed;
    }

    if (direction == Direction::capture)
    {
        // Two periods: fragments arrive a period at a time; a larger one is handed out in parts.
        bufferFrames = 2 * periodFrames;
        packet.assign(std::size_t(bufferFrames) * frameBytes, 0);
    }
    else
    {
        bufferFrames = pa_stream_get_buffer_attr(stream)->tlength / frameBytes;
        staging.assign(std::size_t(bufferFrames) * frameBytes, 0);
    }
    return Status::ok;
}

bool PulseAudioClient::connectStream(bool loopback)
{
    const pa_sample_spec streamFormat{PA_SAMPLE_FLOAT32LE, device.sampleFormat.rate, device.sampleFormat.channels};
    const auto map = waveChannelOrder(device.map);
    const char* name = loopback ? "Loopback" : direction == Direction::capture ? "Capture" : "Render";
    auto* s = pa_stream_new(connection->context(), name, &streamFormat, &map);
    if (s == nullptr)
        return false;
    stream = s;

    pa_stream_set_state_callback(s, [](pa_stream*, void* self) { static_cast<PulseAudioClient*>(self)->onStateChanged(); }, this);
    auto dataArrived = [](pa_stream*, std::size_t, void* self) { static_cast<PulseAudioClient*>(self)->signalEvent(); };
    pa_stream_set_read_callback(s, dataArrived, this);
    pa_stream_set_write_callback(s, dataArrived, this);

    // DONT_MOVE: when the device goes away the server ends the stream instead of quietly
    // moving it to another device.
    const auto flags = PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE;
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr); // every field "server's choice"
    const std::uint32_t periodBytes = periodFrames * frameBytes;
    if (direction == Direction::capture)
    {
        // Without ADJUST_LATENCY a record stream gets fragments of seconds.
        attr.fragsize = periodBytes;
        const auto& source = loopback ? device.monitorSourceName : device.name;
        return pa_stream_connect_record(s, source.c_str(), &attr, static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY)) >= 0;
    }

    // A render stream only keeps its sink running. A long buffer keeps it from pulling the
    // sink down to a short latency (which would cost every other stream on the sink), and it
    // plays muted: never heard, and never raising a sink's volume where volumes are flat.
    attr.tlength = renderBufferPeriods * periodBytes;
    attr.minreq = periodBytes;
    pa_cvolume muted;
    pa_cvolume_mute(&muted, device.sampleFormat.channels);
    return pa_stream_connect_playback(s, device.name.c_str(), &attr, static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_MUTED),
                                      &muted, nullptr) >= 0;
}

bool PulseAudioClient::waitUntilReady()
{
    const bool settled = connection->waitUntil([this] {
        const auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    });
    return ready = settled && pa_stream_get_state(stream) == PA_STREAM_READY;
}

void PulseAudioClient::onStateChanged()
{
    const auto state = pa_stream_get_state(stream);
    if (ready && !lost && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED))
    {
        lost = true;
        if (sessionSink != nullptr)
            sessionSink->onSessionDisconnected(connection->isReady() ? DisconnectReason::deviceRemoval
                                                                     : DisconnectReason::serverShutdown);
        signalEvent(); // a reader waiting for data learns of the loss at once
    }
    connection->wake();
}

void PulseAudioClient::signalEvent()
{
    if (event != nullptr)
        event->signal();
}

void PulseAudioClient::disconnect()
{
    if (stream == nullptr)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    ready = false;
    fragment = nullptr;
    fragmentBytes = fragmentOffset = 0;
    packetFrames = 0;
}

Status PulseAudioClient::usable(Direction wanted) const
{
    if (lost)
        return Status::deviceInvalidated;
    if (stream == nullptr || (wanted != Direction::none && direction != wanted))
        return Status::failed;
    return Status::ok;
}

Status PulseAudioClient::getStreamLatency(ReferenceTime& latency)
{
    Connection::Lock lock(*connection);
    const auto status = usable(Direction::none);
    if (status != Status::ok)
        return status;
    const auto* attr = pa_stream_get_buffer_attr(stream);
    const auto bytes = direction == Direction::capture ? attr->fragsize : attr->tlength;
    latency = timeOf(bytes / frameBytes, device.sampleFormat.rate);
    return Status::ok;
}

Status PulseAudioClient::getBufferSize(std::uint32_t& frames)
{
    Connection::Lock lock(*connection);
    const auto status = usable(Direction::none);
    if (status == Status::ok)
        frames = bufferFrames;
    return status;
}

Status PulseAudioClient::setEventHandle(std::shared_ptr<ClientEvent> newEvent)
{
    Connection::Lock lock(*connection);
    event = std::move(newEvent);
    return Status::ok;
}

Status PulseAudioClient::cork(bool paused)
{
    Connection::Lock lock(*connection);
    const auto status = usable(Direction::none);
    if (status != Status::ok)
        return status;
    CorkResult result{*connection};
    auto done = [](pa_stream*, int success, void* userdata)
    {
        auto* r = static_cast<CorkResult*>(userdata);
        r->success = success != 0;
        r->connection.wake();
    };
    if (connection->complete(pa_stream_cork(stream, paused ? 1 : 0, done, &result)) && result.success)
        return Status::ok;
    return lost ? Status::deviceInvalidated : Status::failed;
}

Status PulseAudioClient::start()
{
    return cork(false);
}

Status PulseAudioClient::stop()
{
    return cork(true);
}

Status PulseAudioClient::getCurrentPadding(std::uint32_t& frames)
{
    Connection::Lock lock(*connection);
    const auto status = usable(Direction::none);
    if (status != Status::ok)
        return status;
    if (direction == Direction::capture)
    {
        const auto readable = pa_stream_readable_size(stream);
        if (readable == static_cast<std::size_t>(-1))
            return Status::failed;
        frames = packetFrames + static_cast<std::uint32_t>((readable - fragmentOffset) / frameBytes);
    }
    else
    {
        const auto writable = pa_stream_writable_size(stream);
        if (writable == static_cast<std::size_t>(-1))
            return Status::failed;
        frames = bufferFrames - std::min<std::uint32_t>(bufferFrames, static_cast<std::uint32_t>(writable / frameBytes));
    }
    return Status::ok;
}

// Lock held. Copies the next packet out of the server's current fragment; a hole in the
// stream (a fragment without data) becomes a packet of silence.
bool PulseAudioClient::takeNextPacket()
{
    if (fragmentBytes == 0)
    {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0)
            return false;
        if (bytes == 0)
            return true;
        fragment = data;
        fragmentBytes = bytes;
        fragmentOffset = 0;
    }

    const auto frames = std::min<std::size_t>((fragmentBytes - fragmentOffset) / frameBytes, bufferFrames);
    const auto bytes = frames * frameBytes;
    if (fragment != nullptr)
        std::memcpy(packet.data(), static_cast<const std::uint8_t*>(fragment) + fragmentOffset, bytes);
    else
        std::memset(packet.data(), 0, bytes);
    packetFlags = fragment != nullptr ? 0 : bufferFlagSilent;
    packetFrames = static_cast<std::uint32_t>(frames);
    fragmentOffset += bytes;

    if (frames == 0 || fragmentOffset >= fragmentBytes)
    {
        pa_stream_drop(stream);
        fragment = nullptr;
        fragmentBytes = fragmentOffset = 0;
    }
    return true;
}

// Lock held: the packet waiting to be read, taken from the server when there is none.
Status PulseAudioClient::preparePacket()
{
    const auto status = usable(Direction::capture);
    if (status != Status::ok)
        return status;
    return packetFrames > 0 || takeNextPacket() ? Status::ok : Status::failed;
}

Status PulseAudioClient::getNextPacketSize(std::uint32_t& frames)
{
    Connection::Lock lock(*connection);
    const auto status = preparePacket();
    if (status == Status::ok)
        frames = packetFrames;
    return status;
}

Status PulseAudioClient::getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags)
{
    Connection::Lock lock(*connection);
    const auto status = preparePacket();
    if (status == Status::ok)
    {
        data = packet.data();
        frames = packetFrames;
        flags = packetFlags;
    }
    return status;
}

Status PulseAudioClient::releaseBuffer(std::uint32_t framesRead)
{
    Connection::Lock lock(*connection);
    const auto status = usable(Direction::capture);
    if (status != Status::ok)
        return status;
    if (framesRead != 0 && framesRead != packetFrames)
        return Status::failed;
    if (framesRead != 0)
        packetFrames = 0;
    return Status::ok;
}

Status PulseAudioClient::getRenderBuffer(std::uint32_t frames, std::uint8_t*& data)
{
    Connection::Lock lock(*connection);
    const auto status = usable(Direction::render);
    if (status != Status::ok)
        return status;
    if (frames > bufferFrames)
        return Status::failed;
    std::memset(staging.data(), 0, std::size_t(frames) * frameBytes);
    data = staging.data();
    return Status::ok;
}

Status PulseAudioClient::releaseRenderBuffer(std::uint32_t framesWritten, std::uint32_t flags)
{
    Connection::Lock lock(*connection);
    const auto status = usable(Direction::render);
    if (status != Status::ok)
        return status;
    if (framesWritten > bufferFrames)
        return Status::failed;
    const auto bytes = std::size_t(framesWritten) * frameBytes;
    if ((flags & bufferFlagSilent) != 0)
        std::memset(staging.data(), 0, bytes);
    if (bytes > 0 && pa_stream_write(stream, staging.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return Status::failed;
    return Status::ok;
}

Status PulseAudioClient::registerSessionNotification(AudioSessionEvents* sink)
{
    Connection::Lock lock(*connection);
    sessionSink = sink;
    return Status::ok;
}

Status PulseAudioClient::unregisterSessionNotification(AudioSessionEvents* sink)
{
    Connection::Lock lock(*connection);
    if (sessionSink != sink)
        return Status::failed;
    sessionSink = nullptr;
    return Status::ok;
}
} // namespace kestal::coreaudio::pulse
