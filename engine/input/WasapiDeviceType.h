#pragma once
// The WASAPI device family with loopback: it lists the render and capture endpoints by their
// friendly names, the default of each list first and repeated names numbered, and creates
// devices. Asking for a device whose output and input names are the same creates the loopback
// of that render endpoint: it captures what the endpoint plays.

#include "engine/input/WasapiDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace WasapiLoopbackClasses
{
/** Whether the server behind a device type's endpoints answers now. */
using ServerQuery = std::function<coreaudio::ServerState()>;

class WASAPIAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    /** The system's endpoints and its sound server. */
    WASAPIAudioIODeviceType();
    /** Endpoints of another source; without a query, a source that gives no enumerator counts
        as one whose server cannot be reached. */
    explicit WASAPIAudioIODeviceType(EnumeratorFactory createEnumerator, ServerQuery queryServer = {});

    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }

    /** A loopback device for (renderName, renderName), a capture device for ("", captureName);
        null for a name the last scan did not list, or an endpoint that cannot be read. The
        caller owns the device. */
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    /** Whether the sound server answers now (it is asked, within a few seconds; never started). */
    coreaudio::ServerState serverState() const;

private:
    void scan();

    juce::StringArray outputDeviceNames, outputDeviceIds;
    juce::StringArray inputDeviceNames, inputDeviceIds;
    bool hasScanned = false;
    const EnumeratorFactory createEnumerator;
    const ServerQuery queryServer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WASAPIAudioIODeviceType)
};

/** The WASAPI type for the WASAPI input. Every Linux the program runs on has the endpoint
    system it needs, so there is always one. */
std::unique_ptr<juce::AudioIODeviceType> createWasapiLoopbackDeviceType();
} // namespace WasapiLoopbackClasses
