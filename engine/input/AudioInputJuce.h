#pragma once
// What the inputs built on a JUCE audio device type share: the device type, the one device,
// and the device callback that hands the Processor 10 ms blocks.

#include "engine/input/AudioInput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <mutex>

/** Owns one device type and at most one device, and is that device's callback. Every block it
    queues is exactly 10 ms (480 frames at 48 kHz) whatever the device's period, because the
    Processor counts each block as one refresh interval for its peak holds, the CBS averaging
    and the log interval: shorter callbacks are gathered and longer ones split, sample for
    sample, into blocks of that length.

    The device calls the input through a link of its own (DeviceLink), so that what an old
    device still says (a JACK server's shutdown reaches its device on JACK's thread, whenever it
    comes) never reaches the input once that device has been let go.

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
    /** One device's callback: it passes the device's calls on to the input until the input
        lets the device go, and remembers whether its device stopped by itself. */
    class DeviceLink final : public juce::AudioIODeviceCallback
    {
    public:
        explicit DeviceLink(AudioInputJuce& input) : owner(&input) {}

        void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                              float* const* outputChannelData, int numOutputChannels,
                                              int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
        void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
        void audioDeviceStopped() override;
        void audioDeviceError(const juce::String& errorMessage) override;

        /** Message thread, once the device is stopped: nothing reaches the input from now on.
            Returns once a call that the device's own threads are making has ended. */
        void release();

        /** True once the device stopped by itself (on a thread of its own, not asked to). */
        bool stoppedByItself() const { return byItself.load(); }

    private:
        std::mutex calling;                      // held by the calls that may come from any thread
        std::atomic<AudioInputJuce*> owner;      // null once released
        std::atomic<bool> byItself{false};
    };

    /** Takes ownership of the type; null when the family is not available here. */
    explicit AudioInputJuce(juce::AudioIODeviceType* deviceType);

    /** Device thread, with the attached Processor: cuts the callback's audio into 10 ms blocks
        through the map, queues every complete one and wakes the Processor when it did. */
    void queueAudio(Processor& target, const float* const* channels, int numChannels, int numFrames);

    /** Makes `created` the input's device, with a link of its own, unless it is the one held;
        the held one is let go (releaseDevice). Null keeps the held device. */
    void adoptDevice(juce::AudioIODevice* created);

    /** Starts the device held, with its link as the callback. */
    void startDevice();

    /** True when the device held is the named one (a device kept from a refused open may be
        another's). */
    bool holdsDevice(const juce::String& deviceName) const;

    /** What the user is told when the device stopped by itself. */
    virtual juce::String deviceLostText(const juce::String& deviceName) const;

    // The failures that every input reports in the same words.
    static juce::Result noDeviceNameFailure();
    static juce::Result deviceNotFoundFailure(const juce::String& deviceName);
    static juce::Result couldNotOpenFailure();

    /** Lets the device held go, if any: stops it here, cuts its link, then disposes of it
        (disposeDevice). */
    void releaseDevice();

    /** Closes and deletes a device that has been stopped and cut off from the input, with its
        link (which must outlive it: the device's own threads may still call it). Here, at once,
        unless a subclass knows better. */
    virtual void disposeDevice(std::unique_ptr<juce::AudioIODevice> stopped, std::unique_ptr<DeviceLink> cutLink);

    std::unique_ptr<juce::AudioIODeviceType> type;
    std::unique_ptr<juce::AudioIODevice> device;
    std::unique_ptr<DeviceLink> link; // the held device's

private:
    void stageFrames(const float* const* sources, int offset, int numFrames);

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
