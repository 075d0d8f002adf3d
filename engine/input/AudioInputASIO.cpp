#include "engine/input/AudioInputASIO.h"

#include "engine/input/JackMessages.h"
#include "engine/input/ServerTexts.h"

#include "engine/processor/Processor.h"

#include <vector>

namespace
{
// A device the input cannot measure is refused: the blocks would be cut to 10 ms whatever the
// period, but a longer period still brings them in bursts, so the meters would move less often
// than every refresh interval; and JACK runs every client at the server's rate, whatever is
// asked, while all measurement is at 48 kHz. A rate of 0 means the server is gone; opening
// then fails and says so.
juce::Result checkFormat(const juce::String& deviceName, int bufferSize, int rate)
{
    if (bufferSize > AudioInputASIO::maxBufferFrames)
        return juce::Result::fail("Audio device " + deviceName.quoted() + " buffer size too large.");
    if (rate != 0 && rate != AudioInputASIO::requiredSampleRate)
        return juce::Result::fail("Sample rate " + juce::String(rate)
                                  + " Hz not supported.\n\nPlease run the JACK server at 48 kHz.");
    return juce::Result::ok();
}
} // namespace

/** What the JACK calls thread owns and does: JUCE's JACK device type, and the devices it has
    closed. A closed device is deleted when the next call that the message thread waits for
    begins, or at the end. By then JACK's threads have long left it; the JUCE messages it posted
    to the message thread cannot be delivered as it goes (the message thread is waiting); and
    no client has opened since it closed (when a server has gone, libjack frees its clients'
    objects as the next client opens, so a client closed after that would be closed freed). */
struct AudioInputASIO::Jack
{
    struct Closed
    {
        std::unique_ptr<DeviceLink> link; // outlives its device, which may still call it
        std::unique_ptr<juce::AudioIODevice> device;
    };

    std::unique_ptr<juce::AudioIODeviceType> type;
    std::vector<Closed> closed;

    ~Jack() { shutDown(); }

    /** The devices first: each calls back into the type that made it. */
    void shutDown()
    {
        closed.clear();
        type.reset();
    }

    void close(std::unique_ptr<juce::AudioIODevice> device, std::unique_ptr<DeviceLink> link = {})
    {
        if (device == nullptr)
            return;
        device->close();
        closed.push_back({std::move(link), std::move(device)});
    }

    juce::StringArray scan()
    {
        closed.clear();
        if (type == nullptr)
            return {};
        // The type's input names are the clients with output ports, so each has channels to offer.
        type->scanForDevices();
        return type->getDeviceNames(true);
    }

    juce::StringArray channelNames(const juce::String& deviceName)
    {
        closed.clear();
        if (type == nullptr)
            return {};
        std::unique_ptr<juce::AudioIODevice> client(type->createDevice({}, deviceName));
        if (client == nullptr)
            return {};
        const juce::StringArray names = client->getInputChannelNames();
        close(std::move(client));
        return names;
    }

    void open(Opening& opening, const juce::String& deviceName, const juce::StringArray& listed, int numSources);
};

/** One open, as the JACK calls thread leaves it for the message thread. */
struct AudioInputASIO::Opening
{
    bool scanned = false;
    juce::StringArray listed;  // the clients, when the open listed them again
    bool created = false;      // the client was found, and a device made for it
    juce::Result refused = juce::Result::ok();
    std::unique_ptr<juce::AudioIODevice> device; // opened, not started
};

void AudioInputASIO::Jack::open(Opening& opening, const juce::String& deviceName, const juce::StringArray& listed,
                                int numSources)
{
    closed.clear();
    if (type == nullptr)
        return;
    // A client that has come since the clients were listed (or since its server restarted).
    if (!listed.contains(deviceName))
    {
        opening.listed = scan();
        opening.scanned = true;
        if (!opening.listed.contains(deviceName))
            return;
    }

    std::unique_ptr<juce::AudioIODevice> client(type->createDevice({}, deviceName)); // input-only
    if (client == nullptr)
        return;
    opening.created = true;
    // A refused device is not kept: its JACK client is closed while its server runs.
    const int bufferSize = client->getDefaultBufferSize();
    opening.refused = checkFormat(deviceName, bufferSize, juce::roundToInt(client->getCurrentSampleRate()));
    if (opening.refused.failed())
    {
        close(std::move(client));
        return;
    }

    // Every channel the map may take from, so that the callback's channel numbers are the
    // device's; JUCE hands the callback only the channels it connected, packed together.
    juce::BigInteger inputChannels;
    inputChannels.setRange(0, numSources, true);
    if (client->open(inputChannels, {}, requiredSampleRate, bufferSize).isNotEmpty())
    {
        close(std::move(client));
        return;
    }
    opening.device = std::move(client);
}

//==============================================================================
AudioInputASIO::AudioInputASIO() : AudioInputJuce(nullptr), jack(std::make_shared<Jack>())
{
    routeJackMessages();
    // Made here, used only on the JACK calls thread from now on.
    jack->type.reset(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    rescan();
}

AudioInputASIO::~AudioInputASIO()
{
    stop();
    auto state = jack;
    calls.post([state] { state->shutDown(); });
    // `calls` then waits a few seconds at most for these: a server that does not answer is left
    // to the thread, which ends with the program.
}

bool AudioInputASIO::callJack(std::function<void()> call, std::function<void()> ifLate)
{
    answering = calls.run(std::move(call), std::move(ifLate), answerTimeoutMs);
    return answering;
}

void AudioInputASIO::rescan()
{
    auto listed = std::make_shared<juce::StringArray>();
    auto state = jack;
    if (callJack([state, listed] { *listed = state->scan(); }))
        inputDevices = *listed;
}

juce::String AudioInputASIO::serverStateText()
{
    return answering ? juce::String() : serverNotAnsweringText(jackServer);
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
    auto names = std::make_shared<juce::StringArray>();
    auto state = jack;
    if (!callJack([state, names, deviceName] { *names = state->channelNames(deviceName); }))
        return {};
    return *names;
}

juce::Result AudioInputASIO::open(juce::String deviceName, float /*refreshIntervalMs*/)
{
    running = false;
    if (deviceName.isEmpty())
        return noDeviceNameFailure();
    releaseDevice();

    auto opening = std::make_shared<Opening>();
    auto state = jack;
    const juce::StringArray listed = inputDevices;
    const int numSources = map.getNumSources();
    const bool answered = callJack(
        [state, opening, deviceName, listed, numSources] { state->open(*opening, deviceName, listed, numSources); },
        [state, opening] { state->close(std::move(opening->device)); }); // opened too late: nobody takes it
    if (!answered)
        return juce::Result::fail(serverNotAnsweringText(jackServer));

    if (opening->scanned)
        inputDevices = opening->listed;
    if (!opening->created)
        return deviceNotFoundFailure(deviceName);
    if (opening->refused.failed())
        return opening->refused;
    if (opening->device == nullptr)
        return couldNotOpenFailure();

    adoptDevice(opening->device.release());
    return startOpened(deviceName);
}

// `running` is set before the start, so that a server that shuts down from then on clears it
// (its device says so). One that shut down between the open and the start leaves a device that
// never started and told nobody: the open fails instead.
juce::Result AudioInputASIO::startOpened(const juce::String& deviceName)
{
    running = true;
    startDevice();
    if (device->isPlaying() || link->stoppedByItself())
        return juce::Result::ok();
    running = false;
    releaseDevice();
    return juce::Result::fail(deviceLostText(deviceName));
}

void AudioInputASIO::disposeDevice(std::unique_ptr<juce::AudioIODevice> stopped, std::unique_ptr<DeviceLink> cutLink)
{
    auto state = jack;
    auto held = std::make_shared<Jack::Closed>(Jack::Closed{std::move(cutLink), std::move(stopped)});
    calls.post([state, held] { state->close(std::move(held->device), std::move(held->link)); });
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
