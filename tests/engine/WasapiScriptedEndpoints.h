#pragma once
// A scripted endpoint system for the WASAPI device classes: endpoints with the mix formats,
// periods, rates and accepted formats a test gives them, capture packets of the sizes the test
// pushes, and on demand a failed start or a lost stream. It stands in for the sound server in
// the cases a real server cannot produce at will.
//
// Every captured sample carries its position: frame f, channel c holds (f * 8 + c) / 2^23
// (exact in every sample format), so a test can check that nothing was lost or repeated.

#include "engine/input/WasapiDevice.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace scripted
{
namespace coreaudio = kestal::coreaudio;

inline float positionValue(long frame, int channel)
{
    return static_cast<float>(frame * 8 + channel) / 8388608.0f;
}

inline coreaudio::WaveFormat floatFormat(std::uint32_t rate, std::uint16_t channels, std::uint32_t mask)
{
    coreaudio::WaveFormat f;
    f.formatTag = coreaudio::waveFormatExtensible;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = f.validBitsPerSample = 32;
    f.blockAlign = static_cast<std::uint16_t>(channels * 4);
    f.avgBytesPerSec = rate * f.blockAlign;
    f.extraSize = 22;
    f.channelMask = mask;
    f.subFormat = coreaudio::SubFormat::ieeeFloat;
    return f;
}

struct EndpointScript
{
    std::string id;
    std::string name;
    coreaudio::DataFlow flow = coreaudio::DataFlow::capture;
    coreaudio::WaveFormat mix = floatFormat(48000, 2, 0x3);
    coreaudio::ReferenceTime defaultPeriod = 100000, minimumPeriod = 100000;
    std::vector<std::uint32_t> otherRates;   // besides the mix rate, what a plain probe accepts
    std::uint32_t bufferFrames = 1056;
    /** The formats initialize takes; the mix format itself when empty. */
    std::function<bool(const coreaudio::WaveFormat&)> accepts;
    bool startFails = false;
};

class System : public std::enable_shared_from_this<System>
{
public:
    std::vector<EndpointScript> endpoints;
    std::string defaultRender, defaultCapture;

    /** Packets for the capture streams, delivered in order. */
    void push(std::initializer_list<std::uint32_t> sizes)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            packets.insert(packets.end(), sizes);
        }
        signalAll();
    }

    /** From now on every client call fails as for a removed device. */
    void loseStreams()
    {
        std::vector<coreaudio::AudioSessionEvents*> sinksToTell;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lost = true;
            sinksToTell = sinks;
        }
        for (auto* sink : sinksToTell)
            sink->onSessionDisconnected(coreaudio::DisconnectReason::deviceRemoval);
        signalAll();
    }

    int packetSizeCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sizeCalls;
    }

    std::vector<coreaudio::WaveFormat> initializeAttempts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return attempts;
    }

    long renderedFrames() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return rendered;
    }

    float loudestRenderedSample() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return loudestRendered;
    }

    WasapiLoopbackClasses::EnumeratorFactory factory();

private:
    friend class Client;
    mutable std::mutex mutex;
    std::deque<std::uint32_t> packets;
    bool lost = false;
    int sizeCalls = 0;
    std::vector<coreaudio::WaveFormat> attempts;
    std::vector<std::shared_ptr<coreaudio::ClientEvent>> events;
    std::vector<coreaudio::AudioSessionEvents*> sinks;
    long rendered = 0;
    float loudestRendered = 0.0f;

    void signalAll()
    {
        std::vector<std::shared_ptr<coreaudio::ClientEvent>> toSignal;
        {
            std::lock_guard<std::mutex> lock(mutex);
            toSignal = events;
        }
        for (auto& e : toSignal)
            e->signal();
    }
};

class Client final : public coreaudio::AudioClient
{
public:
    Client(std::shared_ptr<System> s, const EndpointScript& e) : system(std::move(s)), script(e) {}

    using Status = coreaudio::Status;

    Status getDevicePeriod(coreaudio::ReferenceTime& d, coreaudio::ReferenceTime& m) override
    {
        d = script.defaultPeriod;
        m = script.minimumPeriod;
        return Status::ok;
    }

    Status getMixFormat(coreaudio::WaveFormat& f) override
    {
        f = script.mix;
        return Status::ok;
    }

    Status isFormatSupported(const coreaudio::WaveFormat& f, coreaudio::WaveFormat* closest) override
    {
        if (closest == nullptr)
            return f.samplesPerSec == script.mix.samplesPerSec
                           || std::count(script.otherRates.begin(), script.otherRates.end(), f.samplesPerSec) > 0
                       ? Status::ok
                       : Status::unsupportedFormat;
        return takes(f) ? Status::ok : Status::unsupportedFormat;
    }

    Status initialize(std::uint32_t, const coreaudio::WaveFormat& f) override
    {
        std::lock_guard<std::mutex> lock(system->mutex);
        system->attempts.push_back(f);
        if (!takes(f))
            return Status::unsupportedFormat;
        format = f;
        return Status::ok;
    }

    Status getStreamLatency(coreaudio::ReferenceTime& latency) override
    {
        latency = script.defaultPeriod;
        return Status::ok;
    }

    Status getBufferSize(std::uint32_t& frames) override
    {
        frames = script.bufferFrames;
        return Status::ok;
    }

    Status setEventHandle(std::shared_ptr<coreaudio::ClientEvent> e) override
    {
        std::lock_guard<std::mutex> lock(system->mutex);
        system->events.push_back(std::move(e));
        return Status::ok;
    }

    Status start() override { return script.startFails ? Status::failed : ifAlive(); }
    Status stop() override { return ifAlive(); }

    Status getCurrentPadding(std::uint32_t& frames) override
    {
        frames = 0; // the render side always has room
        return ifAlive();
    }

    Status getNextPacketSize(std::uint32_t& frames) override
    {
        std::lock_guard<std::mutex> lock(system->mutex);
        ++system->sizeCalls;
        if (system->lost)
            return Status::deviceInvalidated;
        frames = system->packets.empty() ? 0 : system->packets.front();
        return Status::ok;
    }

    Status getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) override
    {
        std::lock_guard<std::mutex> lock(system->mutex);
        if (system->lost)
            return Status::deviceInvalidated;
        frames = system->packets.empty() ? 0 : system->packets.front();
        flags = 0;
        fill(frames);
        data = bytes.data();
        return Status::ok;
    }

    Status releaseBuffer(std::uint32_t framesRead) override
    {
        std::lock_guard<std::mutex> lock(system->mutex);
        if (system->lost)
            return Status::deviceInvalidated;
        if (framesRead > 0)
        {
            system->packets.pop_front();
            nextFrame += framesRead;
        }
        return Status::ok;
    }

    Status getRenderBuffer(std::uint32_t frames, std::uint8_t*& data) override
    {
        bytes.assign(std::size_t(frames) * format.blockAlign, 0);
        data = bytes.data();
        return ifAlive();
    }

    Status releaseRenderBuffer(std::uint32_t frames, std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(system->mutex);
        if (system->lost)
            return Status::deviceInvalidated;
        system->rendered += frames;
        if (format.isFloat())
        {
            const auto* samples = reinterpret_cast<const float*>(bytes.data());
            for (std::size_t i = 0; i < std::size_t(frames) * format.channels; ++i)
                system->loudestRendered = std::max(system->loudestRendered, std::abs(samples[i]));
        }
        return Status::ok;
    }

    Status registerSessionNotification(coreaudio::AudioSessionEvents* sink) override
    {
        std::lock_guard<std::mutex> lock(system->mutex);
        system->sinks.push_back(sink);
        return Status::ok;
    }

    Status unregisterSessionNotification(coreaudio::AudioSessionEvents* sink) override
    {
        std::lock_guard<std::mutex> lock(system->mutex);
        system->sinks.erase(std::remove(system->sinks.begin(), system->sinks.end(), sink), system->sinks.end());
        return Status::ok;
    }

private:
    bool takes(const coreaudio::WaveFormat& f) const
    {
        if (script.accepts)
            return script.accepts(f);
        return f.samplesPerSec == script.mix.samplesPerSec && f.channels == script.mix.channels && f.isFloat();
    }

    Status ifAlive() const
    {
        std::lock_guard<std::mutex> lock(system->mutex);
        return system->lost ? Status::deviceInvalidated : Status::ok;
    }

    // Writes `frames` frames of positions in the initialised format, little-endian.
    void fill(std::uint32_t frames)
    {
        const int size = format.bitsPerSample / 8;
        bytes.assign(std::size_t(frames) * format.blockAlign, 0);
        auto* out = bytes.data();
        for (std::uint32_t f = 0; f < frames; ++f)
            for (int c = 0; c < format.channels; ++c, out += size)
            {
                const long position = (nextFrame + long(f)) * 8 + c;
                if (format.isFloat())
                {
                    const float v = positionValue(nextFrame + long(f), c);
                    std::memcpy(out, &v, 4);
                }
                else
                {
                    // Full-scale integers: the position sits in the top 24 bits of 32, or is
                    // cut to the 16 bits a 16-bit test stays within.
                    const std::int64_t v = size == 4 ? position << 8 : size == 3 ? position : position >> 8;
                    for (int b = 0; b < size; ++b)
                        out[b] = static_cast<std::uint8_t>((v >> (8 * b)) & 0xff);
                }
            }
    }

    std::shared_ptr<System> system;
    const EndpointScript script;
    coreaudio::WaveFormat format;
    long nextFrame = 0;
    std::vector<std::uint8_t> bytes;
};

class Endpoint final : public coreaudio::Endpoint
{
public:
    Endpoint(std::shared_ptr<System> s, EndpointScript e) : system(std::move(s)), script(std::move(e)) {}
    std::string getId() const override { return script.id; }
    std::string getFriendlyName() const override { return script.name; }
    coreaudio::DataFlow getDataFlow() const override { return script.flow; }
    std::unique_ptr<coreaudio::AudioClient> activate() override { return std::make_unique<Client>(system, script); }

private:
    std::shared_ptr<System> system;
    const EndpointScript script;
};

class Enumerator final : public coreaudio::DeviceEnumerator
{
public:
    explicit Enumerator(std::shared_ptr<System> s) : system(std::move(s)) {}
    std::string getDefaultAudioEndpoint(coreaudio::DataFlow flow) override
    {
        return flow == coreaudio::DataFlow::render ? system->defaultRender : system->defaultCapture;
    }
    std::vector<std::shared_ptr<coreaudio::Endpoint>> enumerateAudioEndpoints() override
    {
        std::vector<std::shared_ptr<coreaudio::Endpoint>> list;
        for (const auto& e : system->endpoints)
            list.push_back(std::make_shared<Endpoint>(system, e));
        return list;
    }

private:
    std::shared_ptr<System> system;
};

inline WasapiLoopbackClasses::EnumeratorFactory System::factory()
{
    auto self = shared_from_this();
    return [self] { return std::make_unique<Enumerator>(self); };
}
} // namespace scripted
