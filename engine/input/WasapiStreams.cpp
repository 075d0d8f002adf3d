#include "engine/input/WasapiStreams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace WasapiLoopbackClasses
{
using coreaudio::Status;
using coreaudio::succeeded;
using coreaudio::WaveFormat;

namespace
{
// Rates asked of an endpoint besides its mix rate, in this order.
constexpr int probeRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

// The speaker mask of a requested format, by channel count: mono is front centre; 4 is
// front and back pairs; 5.1 and 7.1 in WAVE order. Other counts leave the speakers unnamed.
std::uint32_t channelMaskFor(int numChannels)
{
    switch (numChannels)
    {
        case 1: return 0x4;
        case 2: return 0x3;
        case 4: return 0x33;
        case 6: return 0x3F;
        case 8: return 0xFF;
        default: return 0;
    }
}

// How long one wait for the client event lasts before the loop looks at the exit request.
constexpr int eventWaitMs = 1000;

template <typename T>
struct SampleType
{
    using Type = T;
};

// Calls `make` with the sample type of a stream format: float, else integers by their width.
// Integers convert at full scale.
template <typename Make>
void withSampleType(bool isFloat, int bytesPerSample, Make&& make)
{
    if (isFloat)
        make(SampleType<juce::AudioData::Float32>{});
    else if (bytesPerSample == 4)
        make(SampleType<juce::AudioData::Int32>{});
    else if (bytesPerSample == 3)
        make(SampleType<juce::AudioData::Int24>{});
    else
        make(SampleType<juce::AudioData::Int16>{});
}

using NativeFloat = juce::AudioData::Pointer<juce::AudioData::Float32, juce::AudioData::NativeEndian,
                                             juce::AudioData::NonInterleaved, juce::AudioData::NonConst>;
using NativeConstFloat = juce::AudioData::Pointer<juce::AudioData::Float32, juce::AudioData::NativeEndian,
                                                  juce::AudioData::NonInterleaved, juce::AudioData::Const>;
} // namespace

int refTimeToSamples(coreaudio::ReferenceTime t, double sampleRate) noexcept
{
    return juce::roundToInt(sampleRate * static_cast<double>(t) * 0.0000001);
}

//==============================================================================
WASAPIDeviceBase::WASAPIDeviceBase(std::shared_ptr<coreaudio::Endpoint> endpoint, std::uint32_t flags,
                                   std::shared_ptr<coreaudio::ClientEvent> event)
    : device(std::move(endpoint)), extraStreamFlags(flags), clientEvent(std::move(event))
{
    auto tempClient = device->activate();
    if (tempClient == nullptr)
        return;

    coreaudio::ReferenceTime defaultPeriod = 0, minPeriod = 0;
    if (!succeeded(tempClient->getDevicePeriod(defaultPeriod, minPeriod)))
        return;

    WaveFormat mixFormat;
    if (!succeeded(tempClient->getMixFormat(mixFormat)))
        return;

    numChannels = actualNumChannels = mixFormat.channels;
    defaultSampleRate = mixFormat.samplesPerSec;
    minBufferSize = refTimeToSamples(minPeriod, defaultSampleRate);
    defaultBufferSize = refTimeToSamples(defaultPeriod, defaultSampleRate);

    rates.addUsingDefaultSort(defaultSampleRate);
    for (const int rate : probeRates)
    {
        if (rate == juce::roundToInt(defaultSampleRate))
            continue;
        auto format = mixFormat;
        format.samplesPerSec = static_cast<std::uint32_t>(rate);
        if (succeeded(tempClient->isFormatSupported(format, nullptr)) && !rates.contains(rate))
            rates.addUsingDefaultSort(rate);
    }
}

WASAPIDeviceBase::~WASAPIDeviceBase()
{
    deleteSessionEventCallback();
}

bool WASAPIDeviceBase::openClient(double newSampleRate, const juce::BigInteger& newChannels)
{
    sampleRate = newSampleRate;
    channels = newChannels;
    channels.setRange(actualNumChannels, juce::jmax(0, channels.getHighestBit() + 1 - actualNumChannels), false);
    numChannels = channels.getHighestBit() + 1;

    if (numChannels == 0)
        return true;

    client = device->activate();
    if (client == nullptr)
        return false;

    if (!(tryInitialisingWithFormat(true, 4) || tryInitialisingWithFormat(false, 4)
          || tryInitialisingWithFormat(false, 3) || tryInitialisingWithFormat(false, 2)))
        return false;

    sampleRateHasChanged = false;
    channelMaps.clearQuick();
    for (int i = 0; i <= channels.getHighestBit(); ++i)
        if (channels[i])
            channelMaps.add(i);

    coreaudio::ReferenceTime latency = 0;
    if (succeeded(client->getStreamLatency(latency)))
        latencySamples = refTimeToSamples(latency, sampleRate);
    client->getBufferSize(actualBufferSize);

    createSessionEventCallback();
    return succeeded(client->setEventHandle(clientEvent));
}

bool WASAPIDeviceBase::tryInitialisingWithFormat(bool useFloat, int bytesPerSampleToTry)
{
    WaveFormat format;
    if (numChannels <= 2 && bytesPerSampleToTry <= 2)
    {
        format.formatTag = coreaudio::waveFormatPcm;
    }
    else
    {
        format.formatTag = coreaudio::waveFormatExtensible;
        format.extraSize = 22;
    }
    format.channels = static_cast<std::uint16_t>(numChannels);
    format.samplesPerSec = static_cast<std::uint32_t>(juce::roundToInt(sampleRate));
    format.bitsPerSample = format.validBitsPerSample = static_cast<std::uint16_t>(8 * bytesPerSampleToTry);
    format.blockAlign = static_cast<std::uint16_t>(numChannels * bytesPerSampleToTry);
    format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
    format.subFormat = useFloat ? coreaudio::SubFormat::ieeeFloat : coreaudio::SubFormat::pcm;
    format.channelMask = channelMaskFor(numChannels);

    WaveFormat closest;
    if (client->isFormatSupported(format, &closest) == Status::closestMatch
        && closest.samplesPerSec == format.samplesPerSec)
        format = closest;

    WaveFormat mixFormat;
    if (!succeeded(client->getMixFormat(mixFormat)))
        return false;
    if (mixFormat.formatTag == coreaudio::waveFormatExtensible && format.formatTag == coreaudio::waveFormatExtensible)
        format.channelMask = mixFormat.channelMask;

    if (!succeeded(client->initialize(extraStreamFlags | coreaudio::streamFlagEventCallback, format)))
        return false;

    actualNumChannels = format.channels;
    bytesPerSample = format.bitsPerSample / 8;
    updateFormat(format.isFloat());
    return true;
}

void WASAPIDeviceBase::closeClient()
{
    if (client != nullptr)
        client->stop();
    deleteSessionEventCallback();
    client.reset();
    clientEvent->reset();
}

void WASAPIDeviceBase::createSessionEventCallback()
{
    deleteSessionEventCallback();
    sessionEventCallback = std::make_unique<SessionEventCallback>(*this);
    client->registerSessionNotification(sessionEventCallback.get());
}

void WASAPIDeviceBase::deleteSessionEventCallback()
{
    if (client != nullptr && sessionEventCallback != nullptr)
        client->unregisterSessionNotification(sessionEventCallback.get());
    sessionEventCallback.reset();
}

void WASAPIDeviceBase::SessionEventCallback::onSessionDisconnected(coreaudio::DisconnectReason reason)
{
    if (reason == coreaudio::DisconnectReason::formatChanged)
        owner.sampleRateHasChanged = true;
}

//==============================================================================
WASAPIInputDevice::WASAPIInputDevice(std::shared_ptr<coreaudio::Endpoint> endpoint, std::uint32_t flags,
                                     std::shared_ptr<coreaudio::ClientEvent> event)
    : WASAPIDeviceBase(std::move(endpoint), flags, std::move(event))
{
}

WASAPIInputDevice::~WASAPIInputDevice()
{
    close();
}

bool WASAPIInputDevice::open(double newSampleRate, const juce::BigInteger& newChannels)
{
    reservoirSize = 0;
    if (!openClient(newSampleRate, newChannels))
        return false;
    if (numChannels > 0)
    {
        // A packet is never larger than the client's buffer; one remainder is the most the
        // reservoir ever holds.
        reservoirCapacity = juce::jmax(16384, static_cast<int>(actualBufferSize));
        reservoir.assign(static_cast<std::size_t>(reservoirCapacity) * static_cast<std::size_t>(frameBytes()), 0);
    }
    return true;
}

void WASAPIInputDevice::close()
{
    closeClient();
    reservoir.clear();
    reservoir.shrink_to_fit();
    reservoirSize = reservoirCapacity = 0;
}

void WASAPIInputDevice::updateFormat(bool isFloat)
{
    withSampleType(isFloat, bytesPerSample, [this](auto sampleType)
    {
        using Source = juce::AudioData::Pointer<typename decltype(sampleType)::Type, juce::AudioData::LittleEndian,
                                                juce::AudioData::Interleaved, juce::AudioData::Const>;
        converter = std::make_unique<juce::AudioData::ConverterInstance<Source, NativeFloat>>(actualNumChannels, 1);
    });
}

void WASAPIInputDevice::convert(float* const* destBuffers, int numDestBuffers, int offset,
                                const std::uint8_t* source, int frames)
{
    const int count = juce::jmin(numDestBuffers, channelMaps.size());
    for (int i = 0; i < count; ++i)
        converter->convertSamples(destBuffers[i] + offset, 0, source, channelMaps.getUnchecked(i), frames);
}

void WASAPIInputDevice::keepInReservoir(const std::uint8_t* frames, int count)
{
    // Only a client that breaks its buffer size gets here; growing beats losing samples.
    if (count > reservoirCapacity)
    {
        reservoirCapacity = count;
        reservoir.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(frameBytes()));
    }
    std::memcpy(reservoir.data(), frames, static_cast<std::size_t>(count) * static_cast<std::size_t>(frameBytes()));
    reservoirSize = count;
}

StreamResult WASAPIInputDevice::copyBuffers(float* const* destBuffers, int numDestBuffers, int bufferSize,
                                            juce::Thread& thread)
{
    if (numChannels <= 0)
        return StreamResult::done;

    int offset = 0;
    while (bufferSize > 0)
    {
        if (reservoirSize > 0)
        {
            const int samplesToDo = juce::jmin(bufferSize, reservoirSize);
            convert(destBuffers, numDestBuffers, offset, reservoir.data(), samplesToDo);
            offset += samplesToDo;
            bufferSize -= samplesToDo;
            reservoirSize -= samplesToDo;
            const auto bytesUsed = static_cast<std::size_t>(samplesToDo) * static_cast<std::size_t>(frameBytes());
            std::memmove(reservoir.data(), reservoir.data() + bytesUsed,
                         static_cast<std::size_t>(reservoirSize) * static_cast<std::size_t>(frameBytes()));
            continue;
        }

        std::uint32_t packetLength = 0;
        if (!succeeded(client->getNextPacketSize(packetLength)))
            return StreamResult::lost;

        if (packetLength == 0)
        {
            if (thread.threadShouldExit())
                return StreamResult::exiting;
            // A time-out only means no data yet: wait on rather than hand over old samples.
            clientEvent->wait(eventWaitMs);
            continue;
        }

        const std::uint8_t* inputData = nullptr;
        std::uint32_t numSamplesAvailable = 0;
        std::uint32_t flags = 0;
        if (!succeeded(client->getBuffer(inputData, numSamplesAvailable, flags)))
            continue;

        const int available = static_cast<int>(numSamplesAvailable);
        const int samplesToDo = juce::jmin(bufferSize, available);
        convert(destBuffers, numDestBuffers, offset, inputData, samplesToDo);
        offset += samplesToDo;
        bufferSize -= samplesToDo;
        if (available > samplesToDo)
            keepInReservoir(inputData + static_cast<std::size_t>(samplesToDo) * static_cast<std::size_t>(frameBytes()),
                            available - samplesToDo);
        client->releaseBuffer(numSamplesAvailable);
    }
    return StreamResult::done;
}

//==============================================================================
WASAPIOutputDevice::WASAPIOutputDevice(std::shared_ptr<coreaudio::Endpoint> endpoint, std::uint32_t flags,
                                       std::shared_ptr<coreaudio::ClientEvent> event)
    : WASAPIDeviceBase(std::move(endpoint), flags, std::move(event))
{
}

WASAPIOutputDevice::~WASAPIOutputDevice()
{
    close();
}

bool WASAPIOutputDevice::open(double newSampleRate, const juce::BigInteger& newChannels)
{
    return openClient(newSampleRate, newChannels);
}

void WASAPIOutputDevice::close()
{
    closeClient();
}

void WASAPIOutputDevice::updateFormat(bool isFloat)
{
    withSampleType(isFloat, bytesPerSample, [this](auto sampleType)
    {
        using Dest = juce::AudioData::Pointer<typename decltype(sampleType)::Type, juce::AudioData::LittleEndian,
                                              juce::AudioData::Interleaved, juce::AudioData::NonConst>;
        converter = std::make_unique<juce::AudioData::ConverterInstance<NativeConstFloat, Dest>>(1, actualNumChannels);
    });
}

StreamResult WASAPIOutputDevice::copyBuffers(const float* const* srcBuffers, int numSrcBuffers, int bufferSize,
                                             juce::Thread& thread)
{
    if (numChannels <= 0)
        return StreamResult::done;

    int offset = 0;
    while (bufferSize > 0)
    {
        std::uint32_t padding = 0;
        if (!succeeded(client->getCurrentPadding(padding)))
            return StreamResult::lost;

        const int samplesToDo = juce::jmin(static_cast<int>(actualBufferSize) - static_cast<int>(padding), bufferSize);
        if (samplesToDo <= 0)
        {
            if (thread.threadShouldExit())
                return StreamResult::exiting;
            clientEvent->wait(eventWaitMs);
            continue;
        }

        std::uint8_t* outputData = nullptr;
        if (!succeeded(client->getRenderBuffer(static_cast<std::uint32_t>(samplesToDo), outputData)))
            continue;

        const int count = juce::jmin(numSrcBuffers, channelMaps.size());
        for (int i = 0; i < count; ++i)
            converter->convertSamples(outputData, channelMaps.getUnchecked(i), srcBuffers[i] + offset, 0, samplesToDo);

        client->releaseRenderBuffer(static_cast<std::uint32_t>(samplesToDo), 0);
        offset += samplesToDo;
        bufferSize -= samplesToDo;
    }
    return StreamResult::done;
}
} // namespace WasapiLoopbackClasses
