#pragma once
// The audio endpoint operations the WASAPI device classes are written against: the active
// endpoints with their ids, friendly names and data flow, shared-mode audio clients with
// event-driven capture (of a capture endpoint, or the loopback of a render endpoint) and
// render, the session's disconnect notice, and the "Pro Audio" thread class.
// createDeviceEnumerator() gives the system's endpoints, served by a PulseAudio server
// (PipeWire's pulse server too); tests put scripted endpoints behind the same interfaces.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestal::coreaudio
{
enum class DataFlow
{
    render,
    capture
};

/** What a call returned. `closestMatch` is isFormatSupported's "supported, with a closest
    match" answer. `deviceInvalidated` means the endpoint or the whole sound server has gone:
    the stream is lost and every later call of that client answers the same. */
enum class Status
{
    ok,
    closestMatch,
    failed,
    unsupportedFormat,
    wrongEndpointType,
    deviceInvalidated
};

inline bool succeeded(Status status)
{
    return status == Status::ok || status == Status::closestMatch;
}

constexpr std::uint16_t waveFormatPcm = 1;
constexpr std::uint16_t waveFormatExtensible = 0xFFFE;

enum class SubFormat
{
    pcm,
    ieeeFloat
};

/** A stream format with the fields of WAVEFORMATEXTENSIBLE. `validBitsPerSample`,
    `channelMask` and `subFormat` belong to the extension (extraSize 22, tag extensible). */
struct WaveFormat
{
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
    std::uint16_t validBitsPerSample = 0;
    std::uint32_t channelMask = 0;
    SubFormat subFormat = SubFormat::pcm;

    bool isFloat() const { return formatTag == waveFormatExtensible && subFormat == SubFormat::ieeeFloat; }
};

constexpr std::uint32_t streamFlagLoopback = 0x20000;      // capture what a render endpoint plays
constexpr std::uint32_t streamFlagEventCallback = 0x40000; // signal the client event per period
constexpr std::uint32_t bufferFlagSilent = 0x2;            // the packet is silence (a hole)

/** Periods and latencies in 100-nanosecond units. */
using ReferenceTime = std::int64_t;

enum class DisconnectReason
{
    deviceRemoval,
    serverShutdown,
    formatChanged
};

/** The session sink of a stream. Called on the sound system's own thread. */
class AudioSessionEvents
{
public:
    virtual ~AudioSessionEvents() = default;
    virtual void onSessionDisconnected(DisconnectReason reason) = 0;
};

/** An auto-reset event: one wait consumes one signal. The audio client signals it whenever
    data or room arrives and when its stream is lost, so a waiting reader always wakes. */
class ClientEvent
{
public:
    void signal();
    void reset();
    /** True when signalled within the time, false on a time-out. */
    bool wait(int timeoutMs);

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;
};

/** One shared-mode stream on an endpoint, with its capture or render service. A client is
    initialised once, as a capture stream (of a capture endpoint, or with streamFlagLoopback
    of a render endpoint) or as a render stream. Calls come from one thread at a time. */
class AudioClient
{
public:
    virtual ~AudioClient() = default;

    virtual Status getDevicePeriod(ReferenceTime& defaultPeriod, ReferenceTime& minimumPeriod) = 0;
    virtual Status getMixFormat(WaveFormat& format) = 0;
    /** With `closestMatch` null only a plain yes or no; otherwise `closestMatch` may be filled
        and Status::closestMatch returned. */
    virtual Status isFormatSupported(const WaveFormat& format, WaveFormat* closestMatch) = 0;
    virtual Status initialize(std::uint32_t streamFlags, const WaveFormat& format) = 0;
    virtual Status getStreamLatency(ReferenceTime& latency) = 0;
    /** Frames of the client's buffer; no capture packet is ever larger. */
    virtual Status getBufferSize(std::uint32_t& frames) = 0;
    virtual Status setEventHandle(std::shared_ptr<ClientEvent> event) = 0;
    virtual Status start() = 0;
    virtual Status stop() = 0;
    /** Frames waiting in the buffer: queued for playing, or captured and not yet read. */
    virtual Status getCurrentPadding(std::uint32_t& frames) = 0;

    // Capture service: packets of whole frames in the initialised format.
    virtual Status getNextPacketSize(std::uint32_t& frames) = 0;
    /** The next packet, valid until releaseBuffer; `frames` 0 when none is waiting. */
    virtual Status getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) = 0;
    /** Releases the whole packet (`framesRead` its size) or keeps it for the next getBuffer (0). */
    virtual Status releaseBuffer(std::uint32_t framesRead) = 0;

    // Render service. Render streams play muted: the one kind the system opens is the silent
    // companion of a loopback capture, which keeps its endpoint running and must never be heard.
    /** Room for `frames` frames, zero-filled, valid until releaseRenderBuffer. */
    virtual Status getRenderBuffer(std::uint32_t frames, std::uint8_t*& data) = 0;
    virtual Status releaseRenderBuffer(std::uint32_t framesWritten, std::uint32_t flags) = 0;

    // Session: after unregister returns, the sink is no longer called.
    virtual Status registerSessionNotification(AudioSessionEvents* sink) = 0;
    virtual Status unregisterSessionNotification(AudioSessionEvents* sink) = 0;
};

/** One active endpoint, as it was when the enumerator listed it. */
class Endpoint
{
public:
    virtual ~Endpoint() = default;
    virtual std::string getId() const = 0;
    virtual std::string getFriendlyName() const = 0;
    virtual DataFlow getDataFlow() const = 0;
    /** A new, uninitialised client on the endpoint; null when the endpoint is gone. */
    virtual std::unique_ptr<AudioClient> activate() = 0;
};

class DeviceEnumerator
{
public:
    virtual ~DeviceEnumerator() = default;
    /** The id of the default endpoint of that flow, or "" when there is none. */
    virtual std::string getDefaultAudioEndpoint(DataFlow flow) = 0;
    /** Every active endpoint of both flows in the system's order; empty when it cannot list. */
    virtual std::vector<std::shared_ptr<Endpoint>> enumerateAudioEndpoints() = 0;
};

/** Whether a sound server answers: none can be reached (none runs), or one runs but does not
    answer (it is stopped or hung). */
enum class ServerState
{
    answers,
    unreachable,
    notAnswering
};

/** The system's endpoints, or null when no sound server answers. Never starts a server. */
std::unique_ptr<DeviceEnumerator> createDeviceEnumerator();

/** Asks the system's sound server whether it answers, waiting a few seconds at most; a server
    known not to answer is not waited for again until it has answered. Never starts a server. */
ServerState querySoundServer();

/** Puts the calling thread in the "Pro Audio" class: real-time round-robin scheduling at
    `priority` from 0 to 10, spread over the system's real-time range as JUCE spreads its
    real-time threads, so the two scales order alike. False when not permitted; the thread
    then keeps its ordinary priority. */
bool joinProAudioThreadClass(int priority);
} // namespace kestal::coreaudio
