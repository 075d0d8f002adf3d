#pragma once
// What the inputs built on a JUCE audio device type share: the device type, the one device,
// and the device callback that hands the Processor 10 ms blocks.

#include "engine/input/AudioInput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

/** Owns one device type and at most one device, and is that device's callback. Every block it
    queues is exactly 10 ms (480 frames at 48 kHz) whatever the device's period, because the
    Processor counts each block as one refresh interval for its peak holds, the CBS averaging
    and the log interval: shorter callbacks are gathered and longer ones split, sample for
    sample, into blocks of that length.

    A subclass that overrides the callback closes the device in its own destructor (`stop`),
    so that no callback runs while the subclass is being destroyed. */
class AudioInputJuce : public AudioInput, public juce::AudioIODeviceCallback
{
public:
    static constexpr int framesPerBlock = 480;
    static constexpr int maxDestinations = 8;

    /** Closes and deletes the device, then the device type. */
    ~AudioInputJuce() override;

    void setProcessor(Processor* newProcessor) override;
    /** Closes and deletes the device; the Processor stays attached. */
    void stop() override;
    bool isPlaying() override;
    int getSampleRate() override;

    /** Device thread: queues the input channels through the map (the output channels are never
        written) and wakes the Processor. Nothing happens while no Processor is attached. */
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    /** Called by the device's start: fresh blocks for the map's channels. */
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    /** Called by the device's stop. On any thread but the message thread the device stopped by
        itself (its server went away): the input is no longer running and says so. */
    void audioDeviceStopped() override;

protected:
    /** Takes ownership of the type; null when the family is not available here. */
    explicit AudioInputJuce(juce::AudioIODeviceType* deviceType);

    /** Device thread, with the attached Processor: cuts the callback's audio into 10 ms blocks
        through the map, queues every complete one and wakes the Processor when it did. */
    void queueAudio(Processor& target, const float* const* channels, int numChannels, int numFrames);

    /** Makes `created` the input's device unless it is the one held; the held one is deleted.
        Null keeps the held device. */
    void adoptDevice(juce::AudioIODevice* created);

    /** True when the device held is the named one (a device kept from a refused open may be
        another's). */
    bool holdsDevice(const juce::String& deviceName) const;

    /** What the user is told when the device stopped by itself. */
    virtual juce::String deviceLostText(const juce::String& deviceName) const;

    // The failures that every input reports in the same words.
    static juce::Result noDeviceNameFailure();
    static juce::Result deviceNotFoundFailure(const juce::String& deviceName);
    static juce::Result couldNotOpenFailure();

    /** Closes and deletes the device held, if any (one that stopped by itself is only put aside). */
    void releaseDevice();

    std::unique_ptr<juce::AudioIODeviceType> type;
    std::unique_ptr<juce::AudioIODevice> device;

private:
    void stageFrames(const float* const* sources, int offset, int numFrames);

    // Set on the device's thread when the device stopped by itself, before `running` is cleared.
    std::atomic<bool> stoppedByItself{false};
    std::unique_ptr<juce::AudioIODevice> closedByItself; // the last such device, closed

    // Device thread only (and the message thread before the device starts).
    float staging[maxDestinations][framesPerBlock] = {};
    const float* stagingChannels[maxDestinations] = {};
    int stagedFrames = 0;
    int numDestinations = 2;
    ChannelMap blockMap;  // identity over the destinations: staged channels are already mapped
    juce::String deviceName; // the started device's name, for the loss notice
    // Each attach starts a new stream: a part block of an earlier one is dropped, never joined.
    std::atomic<unsigned> attachments{0};
    unsigned attachmentsSeen = 0;
};
