#include "engine/input/AudioInputASIO.h"

#include "engine/input/JackMessages.h"

#include "engine/processor/Processor.h"

AudioInputASIO::AudioInputASIO() : AudioInputJuce(juce::AudioIODeviceType::createAudioIODeviceType_JACK())
{
    routeJackMessages();
    rescan();
}

void AudioInputASIO::rescan()
{
    if (type == nullptr)
        return;
    // The type's input names are the clients with output ports, so each has channels to offer.
    type->scanForDevices();
    inputDevices = type->getDeviceNames(true);
}

AudioInputASIO::~AudioInputASIO()
{
    stop();
}

juce::String AudioInputASIO::getTypeName()
{
    return "JACK";
}

juce::StringArray AudioInputASIO::getDeviceList(bool withHeadings)
{
    juce::StringArray list;
    if (withHeadings)
        list.add("&JACK");
    list.addArray(inputDevices);
    return list;
}

juce::StringArray AudioInputASIO::getChannelNames(const juce::String& deviceName)
{
    if (holdsDevice(deviceName))
        return device->getInputChannelNames();
    if (type == nullptr)
        return {};
    std::unique_ptr<juce::AudioIODevice> client(type->createDevice({}, deviceName));
    return client != nullptr ? client->getInputChannelNames() : juce::StringArray();
}

juce::Result AudioInputASIO::open(juce::String deviceName, float /*refreshIntervalMs*/)
{
    if (deviceName.isEmpty())
        return noDeviceNameFailure();
    // A client that has come since the clients were listed (or since its server restarted).
    if (!inputDevices.contains(deviceName))
        rescan();
    if (type != nullptr && inputDevices.contains(deviceName))
        adoptDevice(type->createDevice({}, deviceName)); // no output name: input-only
    if (!holdsDevice(deviceName))
        return deviceNotFoundFailure(deviceName);

    // A refused device is not kept: its JACK client must be closed while its server runs. When
    // a server has gone, libjack frees its clients' objects as the next client opens (after a
    // restart, say), so a client kept from before would be closed freed, or as the new one.
    const juce::Result checked = checkDevice(deviceName);
    if (checked.failed())
    {
        releaseDevice();
        return checked;
    }

    // Every channel the map may take from, so that the callback's channel numbers are the
    // device's; JUCE hands the callback only the channels it connected, packed together.
    juce::BigInteger inputChannels;
    inputChannels.setRange(0, map.getNumSources(), true);
    const juce::String error =
        device->open(inputChannels, {}, requiredSampleRate, device->getDefaultBufferSize());
    running = error.isEmpty();
    if (!running)
    {
        releaseDevice();
        return couldNotOpenFailure();
    }
    device->start(this);
    return juce::Result::ok();
}

juce::Result AudioInputASIO::checkDevice(const juce::String& deviceName)
{
    // The blocks would be cut to 10 ms whatever the period, but a longer period still brings
    // them in bursts, so the meters would move less often than every refresh interval.
    if (device->getDefaultBufferSize() > maxBufferFrames)
        return juce::Result::fail("Audio device " + deviceName.quoted() + " buffer size too large.");

    // JACK runs every client at the server's rate, whatever is asked, and all measurement is
    // at 48 kHz. A rate of 0 means the server is gone; opening then fails and says so.
    const int rate = juce::roundToInt(device->getCurrentSampleRate());
    if (rate != 0 && rate != requiredSampleRate)
        return juce::Result::fail("Sample rate " + juce::String(rate)
                                  + " Hz not supported.\n\nPlease run the JACK server at 48 kHz.");
    return juce::Result::ok();
}

juce::String AudioInputASIO::deviceLostText(const juce::String& deviceName) const
{
    return AudioInputJuce::deviceLostText(deviceName) + " The JACK server has shut down.";
}

void AudioInputASIO::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                      float* const*, int, int numSamples,
                                                      const juce::AudioIODeviceCallbackContext&)
{
    Processor* target = processor.load();
    if (target == nullptr || inputChannelData == nullptr || numSamples <= 0)
        return;
    target->updateInputPeaks(inputChannelData, numInputChannels, numSamples, map);
    queueAudio(*target, inputChannelData, numInputChannels, numSamples);
}
