#pragma once
// The low-latency pro-audio input: JACK clients that play audio, opened at 48 kHz with the
// server's own period.

#include "engine/input/AudioInputJuce.h"
#include "engine/input/ServerCallThread.h"

#include <memory>

/** Built on JUCE's JACK device type. Its devices are the JACK clients that have output ports
    (the sources of audio), listed when the input is created and again when a client is not
    found; each is opened input-only, so the input registers no output ports and never plays
    anything. A JACK server has no driver control panel.

    JUCE's JACK type and devices wait for the server without a time limit when they open,
    activate, deactivate or close a JACK client, so every such call is made on a thread of the
    input's own ("JACK calls"), which owns the type: the message thread waits for it a few
    seconds at most (a server that does not answer is then said to), and a device that is let go
    is closed there without waiting for it. What JUCE's device answers from its own state (its
    ports, rate and period, whether it plays) is asked on the message thread. */
class AudioInputASIO : public AudioInputJuce
{
public:
    static constexpr int requiredSampleRate = 48000;
    static constexpr int maxBufferFrames = 480;
    /** The longest the message thread waits for the JACK server. */
    static constexpr int answerTimeoutMs = 2500;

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
    /** Lists the clients again; a server that does not answer leaves the list as it was. */
    void rescan() override;
    /** That the JACK server does not answer, while it does not. A server that does not run is
        nothing to tell here: many systems never run one. */
    juce::String serverStateText() override;

    /** Device thread: follows the input peaks, then queues the block. */
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;

protected:
    juce::String deviceLostText(const juce::String& deviceName) const override;
    /** Closes the device on the JACK calls thread, never waiting for it here. */
    void disposeDevice(std::unique_ptr<juce::AudioIODevice> stopped, std::unique_ptr<DeviceLink> cutLink) override;

private:
    struct Jack;
    struct Opening;

    /** Runs `call` on the JACK calls thread, waiting answerTimeoutMs at most; notes whether the
        server answered. */
    bool callJack(std::function<void()> call, std::function<void()> ifLate = {});
    juce::Result refusal(const juce::String& deviceName, const Opening& opening) const;
    juce::Result startOpened(const juce::String& deviceName);

    juce::StringArray inputDevices;
    bool answering = true; // the JACK server answered the last call made of it
    std::shared_ptr<Jack> jack;
    ServerCallThread calls{"JACK calls"};
};
