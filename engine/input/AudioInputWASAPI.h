#pragma once
// The system's own audio devices: the loopback of every playback endpoint (what the computer
// itself plays to it) and every capture endpoint, opened in shared mode at the endpoint's own
// rate and brought to 48 kHz before the Processor sees them.

#include "engine/input/AudioInputJuce.h"
#include "filters/SampleRateConverter.h"
#include "platform/coreaudio/CoreAudio.h"

#include <memory>

/** Built on the WASAPI device type with loopback. Its endpoints are listed once, when the
    input is created. A name that is both a playback and a capture endpoint means the loopback:
    the playback list is searched first. Endpoints at 44.1, 88.2, 96, 176.4 or 192 kHz are
    converted to 48 kHz; any other rate is refused. */
class AudioInputWASAPI : public AudioInputJuce
{
public:
    static constexpr int maxConvertedChannels = SampleRateConverter::maxChannels;
    /** Room per channel for one conversion. */
    static constexpr int convertedCapacity = 3840;
    /** The most device frames converted at once: at 44.1 kHz, the steepest ratio, they give at
        most convertedCapacity frames. A longer callback is converted in pieces. */
    static constexpr int maxFramesPerConversion = convertedCapacity * 147 / 160 - 1;

    /** The system's endpoints (the sound server's sinks and sources). */
    AudioInputWASAPI();
    /** The same over the given device type; null leaves the input without devices. */
    explicit AudioInputWASAPI(std::unique_ptr<juce::AudioIODeviceType> deviceType);
    ~AudioInputWASAPI() override;

    juce::String getTypeName() override;
    /** "&Output loopback" and "&" (with headings), the playback endpoints with the default
        first, one empty entry, "&Input" and "&" (with headings), the capture endpoints with
        the default first. */
    juce::StringArray getDeviceList(bool withHeadings) override;
    /** Opens the loopback of a playback endpoint, or a capture endpoint, at its own rate
        through the current map, and starts it when the converter takes that rate. */
    juce::Result open(juce::String deviceName, float refreshIntervalMs) override;
    /** The endpoint's channels ("Output channel n" for a loopback, "Input channel n" for a
        capture endpoint), from the held device when it is that endpoint's, else from one made
        for the question; empty for a name the input does not list. */
    juce::StringArray getChannelNames(const juce::String& deviceName) override;
    /** Lists the endpoints again; a server that does not answer leaves the lists as they were. */
    void rescan() override;
    /** That the sound server cannot be reached, or does not answer, while it does not. */
    juce::String serverStateText() override;

    /** Device thread: follows the input peaks at the device's rate, converts to 48 kHz when
        the device runs at another rate, and queues the audio. */
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    /** The device lost its stream and its thread has ended: the input is no longer running.
        On the device's thread the user is told at once; during open (message thread) the loss
        is open's failure instead, so it is told once either way. */
    void audioDeviceError(const juce::String& errorMessage) override;

protected:
    juce::String deviceLostText(const juce::String& deviceName) const override;

private:
    /** A new device for a listed name (loopback for a playback name), or null. */
    juce::AudioIODevice* createDeviceFor(const juce::String& deviceName);
    /** The same, listing the endpoints again when the name is not found as it was listed. */
    juce::AudioIODevice* createDevice(const juce::String& deviceName);
    kestal::coreaudio::ServerState serverState() const;
    /** What the server's state says, or `otherwise` while it answers. */
    juce::Result serverFailureOr(juce::Result otherwise) const;
    bool holdsDevice(const juce::String& deviceName) const;
    juce::Result startAtDeviceRate(const juce::String& deviceName);
    void convertAndQueue(Processor& target, const float* const* channels, int numChannels, int numFrames);

    juce::StringArray inputDevices;
    juce::StringArray outputDevices;
    SampleRateConverter converter;
    // Device thread only while audio runs; `open` sets the rate and clears the histories first.
    float converted[maxConvertedChannels][convertedCapacity] = {};
    // Written by open before the device starts; read by the device thread when it loses the stream.
    juce::String startedName;
    bool lostWhileStarting = false; // message thread
};
