#include "engine/input/AudioInputList.h"

#include "engine/input/AudioInputASIO.h"
#include "engine/input/AudioInputWASAPI.h"
#include "engine/processor/UserNotice.h"
#include "engine/settings/Settings.h"
#include "filters/SampleRateConverter.h"

namespace
{
constexpr const char* noDeviceSelectedText =
    "Audio device not selected.  Please select an audio device from the settings page.";

// The inputs in menu order: the system's own devices first (AudioInputWASAPI joins here, before
// the pro-audio input), then the pro-audio input.
std::vector<std::unique_ptr<AudioInput>> createSystemInputs()
{
    std::vector<std::unique_ptr<AudioInput>> created;
    created.push_back(std::make_unique<AudioInputWASAPI>());
    created.push_back(std::make_unique<AudioInputASIO>());
    return created;
}

// A heading's menu text: what follows the "&", or a lone space for a bare "&" (an empty text
// would make a separator).
juce::String headingText(const juce::String& entry)
{
    const juce::String text = entry.substring(1);
    return text.isEmpty() ? juce::String(" ") : text;
}
} // namespace

AudioInputList::AudioInputList(Settings* s) : settings(s), noticeHandler(showUserNotice)
{
    // Built once, before any input can convert.
    SampleRateConverter::initKernel();
    adoptInputs(createSystemInputs());
    selectDevice(settings->waveInDevice.toString());
}

AudioInputList::AudioInputList(Settings* s, std::vector<std::unique_ptr<AudioInput>> given)
    : settings(s), noticeHandler(showUserNotice)
{
    SampleRateConverter::initKernel();
    adoptInputs(std::move(given));
    selectDevice(settings->waveInDevice.toString());
}

AudioInputList::~AudioInputList()
{
    current = nullptr;
    inputs.clear();
}

void AudioInputList::adoptInputs(std::vector<std::unique_ptr<AudioInput>> newInputs)
{
    inputs = std::move(newInputs);
    for (auto& input : inputs)
        input->setNoticeHandler([this](const juce::String& text) { report(text); });
}

void AudioInputList::setNoticeHandler(NoticeHandler handler)
{
    noticeHandler = std::move(handler);
}

void AudioInputList::report(const juce::String& text) const
{
    if (noticeHandler)
        noticeHandler(text);
}

void AudioInputList::selectDevice(const juce::String& name)
{
    if (name.isEmpty())
        return;
    for (auto& input : inputs)
    {
        if (!input->getDeviceList(false).contains(name))
            continue;
        current = input.get();
        deviceName = name;
        numSourceChannels = current->getChannelNames(name).size();

        // A map that still fits the device and the channel format stays, edits and all.
        const int channelCount = settings->getChannelCount();
        const ChannelMap* held = current->getChannelMap();
        if (held->getNumDests() == channelCount && held->getNumSources() == numSourceChannels)
            continue;
        const ChannelMap identity(name, numSourceChannels, channelCount);
        current->setChannelMap(identity);
        settings->setChannelMap(identity);
    }
}

juce::Result AudioInputList::openCurrentInput()
{
    if (current == nullptr)
    {
        const juce::Result found = findStoredDevice();
        if (found.failed())
            return found;
    }
    current->setChannelMap(settings->getChannelMap(deviceName));
    return current->open(deviceName, settings->refreshIntervalMs.load());
}

// The device lists are made once, when the inputs are created. A stored device that none of
// them listed then may have come since (its server started, the device plugged in or loaded):
// the inputs look again, here, where the user has asked for it.
juce::Result AudioInputList::findStoredDevice()
{
    const juce::String stored = settings->waveInDevice.toString();
    if (stored.isEmpty())
        return juce::Result::fail(noDeviceSelectedText);

    for (auto& input : inputs)
        input->rescan();
    selectDevice(stored);
    if (current != nullptr)
        return juce::Result::ok();

    // Not listed: perhaps because a server that would list it cannot be reached or does not
    // answer. Which server the device belongs to is not known, so every such server is named.
    juce::String text = "Audio device " + stored.quoted() + " not found.";
    for (auto& input : inputs)
    {
        const juce::String server = input->serverStateText();
        if (server.isNotEmpty())
            text << " " << server;
    }
    return juce::Result::fail(text);
}

void AudioInputList::fillDeviceList(juce::StringArray& names, juce::Array<juce::var>& values)
{
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        juce::StringArray texts;
        juce::Array<juce::var> entries;
        bool hasDevice = false;
        for (const juce::String& entry : inputs[i]->getDeviceList(true))
        {
            const bool heading = entry.startsWithChar('&');
            texts.add(heading ? headingText(entry) : entry);
            entries.add(heading ? juce::String() : entry);
            hasDevice = hasDevice || !heading;
        }
        if (!hasDevice)
            continue;

        names.addArray(texts);
        values.addArray(entries);
        if (i + 1 < inputs.size())
        {
            names.add({});
            values.add(juce::String());
        }
    }
}

void AudioInputList::setChannelMap(const ChannelMap& newMap)
{
    if (current == nullptr)
        return;

    // The device thread must never see the map change: the device is stopped around it.
    Processor* attached = current->getProcessor();
    current->setProcessor(nullptr);
    const bool wasPlaying = current->isPlaying();
    current->stop();
    current->setChannelMap(newMap);
    if (!wasPlaying)
        return; // the next start of the Processor attaches it

    const juce::Result reopened = current->open(deviceName, settings->refreshIntervalMs.load());
    current->setProcessor(attached);
    if (reopened.failed())
        report(reopened.getErrorMessage());
}

void AudioInputList::showControlPanel()
{
    if (current != nullptr)
        current->showControlPanel(deviceName);
}

bool AudioInputList::hasControlPanel()
{
    return current != nullptr && current->hasControlPanel();
}

bool AudioInputList::supportsRefreshRate()
{
    return current != nullptr && current->supportsRefreshRate();
}
