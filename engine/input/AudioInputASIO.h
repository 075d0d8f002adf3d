#pragma once
// The low-latency pro-audio input: JACK clients that play audio, opened at 48 kHz with the
// server's own period.

#include "engine/input/AudioInputJuce.h"

/** Built on JUCE's JACK device type. Its devices are the JACK clients that have output ports
    (the sources of audio), listed once when the input is created; each is opened input-only,
    so the input registers no output ports and never plays anything. A JACK server has no driver
    control panel. */
class AudioInputASIO : public AudioInputJuce
{
public:
    static constexpr int requiredSampleRate = 48000;
    static constexpr int maxBufferFrames = 480;

    AudioInputASIO();
    ~AudioInputASIO() override;

    juce::String getTypeName() override;
    /** "&JACK" first when asked for headings, then the clients, in the server's order. */
    juce::StringArray getDeviceList(bool withHeadings) override;
    juce::Result open(juce::String deviceName, float refreshIntervalMs) override;
    bool supportsRefreshRate() override { return false; }
    bool hasControlPanel() override { return false; }
    /** The client's output ports, from the open device when it is that client's, else from a
        device made for the question; empty when the client cannot be reached. */
    juce::StringArray getChannelNames(const juce::String& deviceName) override;
    /** Lists the clients again. */
    void rescan() override;

    /** Device thread: follows the input peaks, then queues the block. */
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;

protected:
    juce::String deviceLostText(const juce::String& deviceName) const override;

private:
    juce::Result checkDevice(const juce::String& deviceName);

    juce::StringArray inputDevices;
};
