#include "engine/input/AudioInputJuce.h"

#include "engine/processor/Processor.h"

#include <algorithm>
#include <cstring>

AudioInputJuce::AudioInputJuce(juce::AudioIODeviceType* deviceType) : type(deviceType)
{
    // JUCE's devices post to the message thread, and audioDeviceStopped tells a device that
    // stopped by itself from the thread it is called on: the message manager must belong to
    // this (the message) thread before any device exists.
    juce::MessageManager::getInstance();

    for (int d = 0; d < maxDestinations; ++d)
        stagingChannels[d] = staging[d];
}

AudioInputJuce::~AudioInputJuce()
{
    releaseDevice();
    type.reset();
}

void AudioInputJuce::setProcessor(Processor* newProcessor)
{
    // Counted before the pointer is published, so a callback that sees the new Processor also
    // sees that a new stream began.
    attachments.fetch_add(1);
    processor.store(newProcessor);
}

void AudioInputJuce::stop()
{
    running = false;
    releaseDevice();
}

void AudioInputJuce::releaseDevice()
{
    if (device == nullptr)
        return;
    device->stop(); // on this thread: the input's own doing, nothing to tell
    if (link != nullptr)
        link->release();
    disposeDevice(std::move(device), std::move(link));
}

void AudioInputJuce::disposeDevice(std::unique_ptr<juce::AudioIODevice> stopped, std::unique_ptr<DeviceLink> cutLink)
{
    stopped->close();
    stopped.reset();
    cutLink.reset();
}

bool AudioInputJuce::isPlaying()
{
    return device != nullptr && device->isPlaying();
}

int AudioInputJuce::getSampleRate()
{
    return device != nullptr ? juce::roundToInt(device->getCurrentSampleRate()) : 0;
}

void AudioInputJuce::adoptDevice(juce::AudioIODevice* created)
{
    if (created == nullptr || created == device.get())
        return;
    releaseDevice();
    device.reset(created);
    link = std::make_unique<DeviceLink>(*this);
}

void AudioInputJuce::startDevice()
{
    device->start(link.get());
}

bool AudioInputJuce::holdsDevice(const juce::String& name) const
{
    return device != nullptr && device->getName() == name;
}

juce::Result AudioInputJuce::noDeviceNameFailure()
{
    return juce::Result::fail("Please select an audio input on the Settings page.");
}

juce::Result AudioInputJuce::deviceNotFoundFailure(const juce::String& name)
{
    return juce::Result::fail("Audio device " + name.quoted() + " not found.");
}

// The device's own error text is not shown: it speaks the driver's language, not the user's.
juce::Result AudioInputJuce::couldNotOpenFailure()
{
    return juce::Result::fail("Could not open audio device.");
}

juce::String AudioInputJuce::deviceLostText(const juce::String& name) const
{
    return "Audio device " + name.quoted() + " has stopped.";
}

void AudioInputJuce::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                      float* const*, int, int numSamples,
                                                      const juce::AudioIODeviceCallbackContext&)
{
    Processor* target = processor.load();
    if (inputChannelData == nullptr || numSamples <= 0 || target == nullptr)
        return;
    queueAudio(*target, inputChannelData, numInputChannels, numSamples);
}

void AudioInputJuce::queueAudio(Processor& target, const float* const* channels, int numChannels, int numFrames)
{
    const unsigned attached = attachments.load();
    if (attached != attachmentsSeen)
    {
        attachmentsSeen = attached;
        stagedFrames = 0;
    }

    // Each destination's source channel, or null for silence.
    const float* sources[maxDestinations];
    for (int d = 0; d < numDestinations; ++d)
    {
        const int source = map.getSource(d);
        sources[d] = source >= 0 && source < numChannels ? channels[source] : nullptr;
    }

    bool queued = false;
    for (int done = 0; done < numFrames;)
    {
        if (stagedFrames == 0 && numFrames - done >= framesPerBlock)
        {
            // A whole block lies in the device's buffers: the queue copies it from there.
            const float* block[maxDestinations];
            for (int d = 0; d < numDestinations; ++d)
                block[d] = sources[d] != nullptr ? sources[d] + done : nullptr;
            queue.push(block, numDestinations, framesPerBlock, blockMap);
            done += framesPerBlock;
            queued = true;
            continue;
        }
        const int n = std::min(numFrames - done, framesPerBlock - stagedFrames);
        stageFrames(sources, done, n);
        done += n;
        if (stagedFrames == framesPerBlock)
        {
            queue.push(stagingChannels, numDestinations, framesPerBlock, blockMap);
            stagedFrames = 0;
            queued = true;
        }
    }

    if (queued)
        target.notify();
}

void AudioInputJuce::stageFrames(const float* const* sources, int offset, int numFrames)
{
    for (int d = 0; d < numDestinations; ++d)
    {
        float* to = staging[d] + stagedFrames;
        if (sources[d] != nullptr)
            std::memcpy(to, sources[d] + offset, sizeof(float) * static_cast<size_t>(numFrames));
        else
            std::fill(to, to + numFrames, 0.0f);
    }
    stagedFrames += numFrames;
}

void AudioInputJuce::audioDeviceAboutToStart(juce::AudioIODevice* startingDevice)
{
    numDestinations = std::min(map.getNumDests(), maxDestinations);
    blockMap = ChannelMap({}, numDestinations, numDestinations);
    stagedFrames = 0;
    deviceName = startingDevice != nullptr ? startingDevice->getName() : juce::String();
    queue.reset(map.getNumDests());
}

void AudioInputJuce::audioDeviceStopped()
{
    queue.clear();
    // Starting and stopping happen on the message thread; a device that calls this from any
    // other thread stopped by itself.
    if (!juce::MessageManager::existsAndIsCurrentThread())
    {
        running = false;
        notice(deviceLostText(deviceName));
    }
}

//==============================================================================
// The audio comes only while the device runs, and the input stops the device before it lets it
// go. The other calls may come from any thread at any time: `calling` holds off the letting go
// until such a call has ended.
void AudioInputJuce::DeviceLink::audioDeviceIOCallbackWithContext(const float* const* inputChannelData,
                                                                  int numInputChannels,
                                                                  float* const* outputChannelData,
                                                                  int numOutputChannels, int numSamples,
                                                                  const juce::AudioIODeviceCallbackContext& context)
{
    if (auto* input = owner.load())
        input->audioDeviceIOCallbackWithContext(inputChannelData, numInputChannels, outputChannelData,
                                                numOutputChannels, numSamples, context);
}

void AudioInputJuce::DeviceLink::audioDeviceAboutToStart(juce::AudioIODevice* startingDevice)
{
    const std::lock_guard<std::mutex> hold(calling);
    if (auto* input = owner.load())
        input->audioDeviceAboutToStart(startingDevice);
}

void AudioInputJuce::DeviceLink::audioDeviceStopped()
{
    const std::lock_guard<std::mutex> hold(calling);
    auto* input = owner.load();
    if (input == nullptr)
        return; // let go: whatever stopped it is no news to the input
    if (!juce::MessageManager::existsAndIsCurrentThread())
        byItself = true;
    input->audioDeviceStopped();
}

void AudioInputJuce::DeviceLink::audioDeviceError(const juce::String& errorMessage)
{
    const std::lock_guard<std::mutex> hold(calling);
    if (auto* input = owner.load())
        input->audioDeviceError(errorMessage);
}

void AudioInputJuce::DeviceLink::release()
{
    const std::lock_guard<std::mutex> hold(calling);
    owner = nullptr;
}
