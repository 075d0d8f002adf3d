#pragma once
// The endpoint streams of a WASAPI device: the shared part (endpoint, shared-mode client,
// mix format and rates, active channels, client event, session sink), the capture stream,
// which reads a capture endpoint or the loopback of a render endpoint through a reservoir,
// and the render stream. Each moves one device buffer at a time between the endpoint's
// interleaved format and the device's float channels.

#include "platform/coreaudio/CoreAudio.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace WasapiLoopbackClasses
{
namespace coreaudio = kestal::coreaudio;

/** The nearest whole number of frames to `t` (in 100-ns units) at `sampleRate`. */
int refTimeToSamples(coreaudio::ReferenceTime t, double sampleRate) noexcept;

/** How a stream's copyBuffers ended. */
enum class StreamResult
{
    done,    // every frame moved
    exiting, // the device thread was asked to exit
    lost     // the stream is gone (device removed, server stopped): it will not come back
};

class WASAPIDeviceBase
{
public:
    /** Reads the endpoint's mix format, periods and rates with a temporary client. `clientEvent`
        is shared by the streams of one device, so one wake-up reaches whichever side waits. */
    WASAPIDeviceBase(std::shared_ptr<coreaudio::Endpoint> endpoint, std::uint32_t extraStreamFlags,
                     std::shared_ptr<coreaudio::ClientEvent> clientEvent);
    virtual ~WASAPIDeviceBase();
    WASAPIDeviceBase(const WASAPIDeviceBase&) = delete;
    WASAPIDeviceBase& operator=(const WASAPIDeviceBase&) = delete;

    /** The endpoint could be read: it has a default period and rate. */
    bool isOk() const noexcept { return defaultBufferSize > 0 && defaultSampleRate > 0; }

    bool openClient(double newSampleRate, const juce::BigInteger& newChannels);
    void closeClient();
    virtual void updateFormat(bool isFloat) = 0;

    void createSessionEventCallback();
    void deleteSessionEventCallback();

    std::shared_ptr<coreaudio::Endpoint> device;
    std::unique_ptr<coreaudio::AudioClient> client;
    double sampleRate = 0, defaultSampleRate = 0;
    int numChannels = 0, actualNumChannels = 0;
    int minBufferSize = 0, defaultBufferSize = 0, latencySamples = 0;
    const std::uint32_t extraStreamFlags;
    juce::Array<double> rates;
    std::shared_ptr<coreaudio::ClientEvent> clientEvent;
    juce::BigInteger channels;
    juce::Array<int> channelMaps;
    std::uint32_t actualBufferSize = 0;
    int bytesPerSample = 0;
    std::atomic<bool> sampleRateHasChanged{false};

    /** The session sink: marks a format change. A removed device needs no mark: every call of
        the stream then fails, and the loops report the loss. */
    class SessionEventCallback final : public coreaudio::AudioSessionEvents
    {
    public:
        explicit SessionEventCallback(WASAPIDeviceBase& o) : owner(o) {}
        void onSessionDisconnected(coreaudio::DisconnectReason reason) override;

    private:
        WASAPIDeviceBase& owner;
    };

    std::unique_ptr<SessionEventCallback> sessionEventCallback;

private:
    bool tryInitialisingWithFormat(bool useFloat, int bytesPerSampleToTry);
};

class WASAPIInputDevice final : public WASAPIDeviceBase
{
public:
    WASAPIInputDevice(std::shared_ptr<coreaudio::Endpoint> endpoint, std::uint32_t extraStreamFlags,
                      std::shared_ptr<coreaudio::ClientEvent> clientEvent);
    ~WASAPIInputDevice() override;

    bool open(double newSampleRate, const juce::BigInteger& newChannels);
    void close();
    void updateFormat(bool isFloat) override;

    /** Fills `bufferSize` frames of each destination channel, waiting for packets as long as
        it takes: it never returns a part-filled buffer, except when exiting or lost. */
    StreamResult copyBuffers(float* const* destBuffers, int numDestBuffers, int bufferSize, juce::Thread& thread);

    /** Frames of the last packet that did not fit the buffer, kept in order for the next call.
        Room for the largest packet the client can deliver, so nothing is ever dropped. */
    std::vector<std::uint8_t> reservoir;
    int reservoirSize = 0;
    int reservoirCapacity = 0;
    std::unique_ptr<juce::AudioData::Converter> converter;

private:
    void convert(float* const* destBuffers, int numDestBuffers, int offset, const std::uint8_t* source, int frames);
    void keepInReservoir(const std::uint8_t* frames, int count);
    int frameBytes() const noexcept { return bytesPerSample * actualNumChannels; }
};

class WASAPIOutputDevice final : public WASAPIDeviceBase
{
public:
    WASAPIOutputDevice(std::shared_ptr<coreaudio::Endpoint> endpoint, std::uint32_t extraStreamFlags,
                       std::shared_ptr<coreaudio::ClientEvent> clientEvent);
    ~WASAPIOutputDevice() override;

    bool open(double newSampleRate, const juce::BigInteger& newChannels);
    void close();
    void updateFormat(bool isFloat) override;

    /** Writes `bufferSize` frames of each source channel, waiting for room as long as it takes. */
    StreamResult copyBuffers(const float* const* srcBuffers, int numSrcBuffers, int bufferSize, juce::Thread& thread);

    std::unique_ptr<juce::AudioData::Converter> converter;
};
} // namespace WasapiLoopbackClasses
