#pragma once
// One WASAPI audio device as JUCE sees it: a capture device (a capture stream), or the
// loopback of a render endpoint (a render stream and a loopback capture stream on the same
// endpoint), with its own "Juce WASAPI" thread that moves each buffer from the capture stream
// to the callback and from the callback to the render stream.

#include "engine/input/WasapiStreams.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace WasapiLoopbackClasses
{
/** Where a device type and its devices get their endpoints: the system's, or a test's. */
using EnumeratorFactory = std::function<std::unique_ptr<coreaudio::DeviceEnumerator>()>;

class WASAPIAudioIODevice final : public juce::AudioIODevice, private juce::Thread
{
public:
    /** The text given to the callback's audioDeviceError when a running stream is lost (its
        device was removed or the sound server stopped). The thread ends; isPlaying() is
        then false, and opening the device again starts afresh. */
    static const char* const deviceLostText;

    WASAPIAudioIODevice(const juce::String& deviceName, const juce::String& outputDeviceId,
                        const juce::String& inputDeviceId, bool loopback,
                        EnumeratorFactory createEnumerator = coreaudio::createDeviceEnumerator);
    ~WASAPIAudioIODevice() override;

    /** Builds the streams; false when a wanted side cannot be read (the type then drops the device). */
    bool initialise();

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override { return sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return bufferSizes; }
    int getDefaultBufferSize() override { return defaultBufferSize; }
    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                      double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return isOpen_ && isThreadRunning(); }
    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return isStarted && isOpen_ && isThreadRunning(); }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return currentBufferSizeSamples; }
    double getCurrentSampleRate() override { return currentSampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override { return latencyOut; }
    int getInputLatencyInSamples() override { return latencyIn; }

    const juce::String outputDeviceId;
    const juce::String inputDeviceId;

private:
    bool createDevices();
    void setMMThreadPriority();
    void run() override;
    void reportLoss();
    void waitForExit();

    juce::String lastError;
    std::unique_ptr<WASAPIInputDevice> inputDevice;
    std::unique_ptr<WASAPIOutputDevice> outputDevice;
    const bool loopback;
    double defaultSampleRate = 0;
    int minBufferSize = 0, defaultBufferSize = 0;
    int latencyIn = 0, latencyOut = 0;
    juce::Array<double> sampleRates;
    juce::Array<int> bufferSizes;
    bool isOpen_ = false, isStarted = false;
    int currentBufferSizeSamples = 0;
    double currentSampleRate = 0;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool streamLost = false; // set by the thread; with isStarted and callback under the lock
    juce::CriticalSection startStopLock;

    const EnumeratorFactory createEnumerator;
    // One event for both streams: whichever side the thread waits on, a wake-up reaches it.
    const std::shared_ptr<coreaudio::ClientEvent> clientEvent = std::make_shared<coreaudio::ClientEvent>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WASAPIAudioIODevice)
};
} // namespace WasapiLoopbackClasses
