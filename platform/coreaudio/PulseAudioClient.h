#pragma once
// A shared-mode audio client over one PulseAudio stream: a record stream of a source, or of
// a sink's monitor for the loopback of a render endpoint, or a playback stream into a sink.
// Streams carry float32 at the endpoint's own rate and channel count, in the WAVE-extensible
// channel order, with 10 ms fragments, and are never moved to another device: when their
// device goes away the stream is lost and the client reports it.

#include "platform/coreaudio/CoreAudio.h"
#include "platform/coreaudio/PulseEndpoints.h"

#include <memory>
#include <vector>

namespace kestal::coreaudio::pulse
{
class Connection;

/** The WAVE-extensible speaker bits of a channel map, or 0 when a position has no bit. */
std::uint32_t waveChannelMask(const pa_channel_map& map);

/** The map's positions in WAVE-extensible order; the map unchanged when it has no mask. */
pa_channel_map waveChannelOrder(const pa_channel_map& map);

class PulseAudioClient final : public AudioClient
{
public:
    PulseAudioClient(std::shared_ptr<Connection> connection, DataFlow flow, DeviceInfo device);
    ~PulseAudioClient() override;

    Status getDevicePeriod(ReferenceTime& defaultPeriod, ReferenceTime& minimumPeriod) override;
    Status getMixFormat(WaveFormat& format) override;
    Status isFormatSupported(const WaveFormat& format, WaveFormat* closestMatch) override;
    Status initialize(std::uint32_t streamFlags, const WaveFormat& format) override;
    Status getStreamLatency(ReferenceTime& latency) override;
    Status getBufferSize(std::uint32_t& frames) override;
    Status setEventHandle(std::shared_ptr<ClientEvent> event) override;
    Status start() override;
    Status stop() override;
    Status getCurrentPadding(std::uint32_t& frames) override;

    Status getNextPacketSize(std::uint32_t& frames) override;
    Status getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) override;
    Status releaseBuffer(std::uint32_t framesRead) override;

    Status getRenderBuffer(std::uint32_t frames, std::uint8_t*& data) override;
    Status releaseRenderBuffer(std::uint32_t framesWritten, std::uint32_t flags) override;

    Status registerSessionNotification(AudioSessionEvents* sink) override;
    Status unregisterSessionNotification(AudioSessionEvents* sink) override;

private:
    enum class Direction
    {
        none,
        capture,
        render
    };

    bool matchesMixFormat(const WaveFormat& format) const;
    bool connectStream(bool loopback);
    bool waitUntilReady();
    Status cork(bool paused);
    Status usable(Direction wanted) const;
    bool takeNextPacket();
    Status preparePacket();
    void onStateChanged();
    void signalEvent();
    void disconnect();

    std::shared_ptr<Connection> connection;
    const DataFlow flow;
    const DeviceInfo device;
    const WaveFormat mixFormat;
    const std::uint32_t frameBytes;
    const std::uint32_t periodFrames;

    // Guarded by the connection's lock: the main loop's thread reads and writes them too.
    pa_stream* stream = nullptr;
    Direction direction = Direction::none;
    bool ready = false;
    bool lost = false;
    std::shared_ptr<ClientEvent> event;
    AudioSessionEvents* sessionSink = nullptr;

    std::uint32_t bufferFrames = 0;

    // Capture: the current fragment of the server, read in packets of at most bufferFrames.
    // A packet is copied out under the lock, so the caller reads memory the server cannot free.
    const void* fragment = nullptr;
    std::size_t fragmentBytes = 0;
    std::size_t fragmentOffset = 0;
    std::vector<std::uint8_t> packet;
    std::uint32_t packetFrames = 0;
    std::uint32_t packetFlags = 0;

    // Render: the caller's room, written to the server on release.
    std::vector<std::uint8_t> staging;
};
} // namespace kestal::coreaudio::pulse
