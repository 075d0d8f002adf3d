#include "engine/input/AudioInputWASAPI.h"

#include "engine/input/ServerTexts.h"
#include "engine/input/WasapiDeviceType.h"
#include "engine/processor/Processor.h"

#include <algorithm>

namespace
{
juce::Result unsupportedRateFailure(int rate)
{
    return juce::Result::fail("Sample rate " + juce::String(rate)
                              + " Hz not supported.\n\nPlease set your audio device to 44.1 kHz or 48 kHz sampling"
                                " in the sound server's settings (default-sample-rate in PulseAudio's daemon.conf).");
}

juce::BigInteger firstChannels(int count)
{
    juce::BigInteger channels;
    channels.setRange(0, std::max(count, 0), true);
    return channels;
}
} // namespace

AudioInputWASAPI::AudioInputWASAPI() : AudioInputWASAPI(WasapiLoopbackClasses::createWasapiLoopbackDeviceType()) {}

AudioInputWASAPI::AudioInputWASAPI(std::unique_ptr<juce::AudioIODeviceType> deviceType)
    : AudioInputJuce(deviceType.release())
{
    rescan();
}

void AudioInputWASAPI::rescan()
{
    if (type == nullptr)
        return;
    // A server that does not answer lists nothing; what it listed last stays until it can say.
    if (serverState() == kestal::coreaudio::ServerState::notAnswering)
        return;
    type->scanForDevices();
    outputDevices = type->getDeviceNames(false);
    inputDevices = type->getDeviceNames(true);
}

kestal::coreaudio::ServerState AudioInputWASAPI::serverState() const
{
    const auto* endpoints = dynamic_cast<const WasapiLoopbackClasses::WASAPIAudioIODeviceType*>(type.get());
    return endpoints != nullptr ? endpoints->serverState() : kestal::coreaudio::ServerState::answers;
}

juce::Result AudioInputWASAPI::serverFailureOr(juce::Result otherwise) const
{
    switch (serverState())
    {
    case kestal::coreaudio::ServerState::unreachable:
        return juce::Result::fail(serverUnreachableText(pulseAudioServer));
    case kestal::coreaudio::ServerState::notAnswering:
        return juce::Result::fail(serverNotAnsweringText(pulseAudioServer));
    case kestal::coreaudio::ServerState::answers:
        break;
    }
    return otherwise;
}

juce::String AudioInputWASAPI::serverStateText()
{
    if (type == nullptr)
        return {};
    return serverFailureOr(juce::Result::ok()).getErrorMessage();
}

AudioInputWASAPI::~AudioInputWASAPI()
{
    stop();
}

juce::String AudioInputWASAPI::getTypeName()
{
    return "WASAPI";
}

juce::StringArray AudioInputWASAPI::getDeviceList(bool withHeadings)
{
    juce::StringArray list;
    if (withHeadings)
        list.addArray({"&Output loopback", "&"});
    list.addArray(outputDevices);
    list.add({});
    if (withHeadings)
        list.addArray({"&Input", "&"});
    list.addArray(inputDevices);
    return list;
}

juce::AudioIODevice* AudioInputWASAPI::createDeviceFor(const juce::String& deviceName)
{
    if (type == nullptr)
        return nullptr;
    // The same name as output and input asks the type for the loopback of that endpoint.
    if (outputDevices.contains(deviceName))
        return type->createDevice(deviceName, deviceName);
    if (inputDevices.contains(deviceName))
        return type->createDevice({}, deviceName);
    return nullptr;
}

// The endpoints were listed when the input was made or last opened: one that has come back
// since (a sink loaded again, the server restarted) may have a new id. One more look finds it.
juce::AudioIODevice* AudioInputWASAPI::createDevice(const juce::String& deviceName)
{
    if (auto* created = createDeviceFor(deviceName))
        return created;
    rescan();
    return createDeviceFor(deviceName);
}

// A device held for another endpoint (one refused at its last open) never answers for this one.
bool AudioInputWASAPI::holdsDevice(const juce::String& deviceName) const
{
    return device != nullptr && device->getName() == deviceName;
}

juce::StringArray AudioInputWASAPI::getChannelNames(const juce::String& deviceName)
{
    const bool loopback = outputDevices.contains(deviceName);
    if (!loopback && !inputDevices.contains(deviceName))
        return {};

    std::unique_ptr<juce::AudioIODevice> temporary;
    juce::AudioIODevice* endpoint = device.get();
    if (!holdsDevice(deviceName))
    {
        temporary.reset(createDeviceFor(deviceName));
        endpoint = temporary.get();
    }
    if (endpoint == nullptr)
        return {};
    return loopback ? endpoint->getOutputChannelNames() : endpoint->getInputChannelNames();
}

juce::Result AudioInputWASAPI::open(juce::String deviceName, float /*refreshIntervalMs*/)
{
    if (deviceName.isEmpty())
        return noDeviceNameFailure();
    adoptDevice(createDevice(deviceName));
    if (!holdsDevice(deviceName))
        return serverFailureOr(deviceNotFoundFailure(deviceName));

    // Every channel the map may take from, so that the callback's channel numbers are the
    // endpoint's. A loopback device also runs the playback side, on the same channels; the
    // input never writes its output buffers, so that side plays silence.
    const juce::BigInteger inputChannels = firstChannels(map.getNumSources());
    const juce::BigInteger outputChannels = outputDevices.contains(deviceName) ? inputChannels : juce::BigInteger();

    // A device that has never been opened has rate 0, which opens it at the endpoint's own rate.
    const juce::String error = device->open(inputChannels, outputChannels, device->getCurrentSampleRate(),
                                            device->getDefaultBufferSize());
    if (error.isNotEmpty())
    {
        running = false;
        return serverFailureOr(couldNotOpenFailure());
    }
    return startAtDeviceRate(deviceName);
}

juce::Result AudioInputWASAPI::startAtDeviceRate(const juce::String& deviceName)
{
    const int rate = juce::roundToInt(device->getCurrentSampleRate());
    if (!converter.setSampleRate(rate))
    {
        // Nobody would read the stream: close it rather than leave its thread running. The
        // device is kept, so getSampleRate still tells the rate that was refused.
        device->close();
        running = false;
        return unsupportedRateFailure(rate);
    }
    jassert(converter.outputCapacity(maxFramesPerConversion) <= convertedCapacity);
    converter.reset();

    startedName = deviceName;
    lostWhileStarting = false;
    running = true;
    startDevice();
    if (lostWhileStarting)
        return juce::Result::fail(deviceLostText(deviceName));
    return juce::Result::ok();
}

void AudioInputWASAPI::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                        float* const*, int, int numSamples,
                                                        const juce::AudioIODeviceCallbackContext&)
{
    Processor* target = processor.load();
    if (target == nullptr || inputChannelData == nullptr || numSamples <= 0)
        return;
    target->updateInputPeaks(inputChannelData, numInputChannels, numSamples, map);
    if (converter.getSampleRate() == kestal::sampleRate)
        queueAudio(*target, inputChannelData, numInputChannels, numSamples);
    else
        convertAndQueue(*target, inputChannelData, numInputChannels, numSamples);
}

// Each channel keeps its own history in the converter, so consecutive callbacks (and pieces of
// a long one) continue one signal per channel. Channels beyond eight cannot be measured and
// are not converted; a map that names one gets silence.
void AudioInputWASAPI::convertAndQueue(Processor& target, const float* const* channels, int numChannels,
                                       int numFrames)
{
    const int count = std::min(numChannels, maxConvertedChannels);
    const float* convertedChannels[maxConvertedChannels] = {};
    for (int offset = 0; offset < numFrames; offset += maxFramesPerConversion)
    {
        const int frames = std::min(numFrames - offset, maxFramesPerConversion);
        int produced = 0;
        for (int c = 0; c < count; ++c)
        {
            convertedChannels[c] = channels[c] != nullptr ? converted[c] : nullptr;
            if (channels[c] != nullptr)
                produced = converter.process(c, frames, channels[c] + offset, convertedCapacity, converted[c]);
        }
        if (produced > 0)
            queueAudio(target, convertedChannels, count, produced);
    }
}

void AudioInputWASAPI::audioDeviceError(const juce::String&)
{
    running = false;
    if (juce::MessageManager::existsAndIsCurrentThread())
        lostWhileStarting = true;
    else
        notice(deviceLostText(startedName));
}

juce::String AudioInputWASAPI::deviceLostText(const juce::String& deviceName) const
{
    return AudioInputJuce::deviceLostText(deviceName) + " It was removed, or the sound server has stopped.";
}
