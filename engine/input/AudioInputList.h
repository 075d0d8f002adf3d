#pragma once
// The system's audio inputs, the device the user selected, and the one way to open audio.

#include "engine/input/AudioInput.h"
#include "engine/processor/CurrentInputSource.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class Settings;

/** Owns the inputs (the system's own audio devices first, then the pro-audio input), knows
    which of them lists the selected device, and opens it with the device's stored channel map.
    Every operation runs on the message thread. */
class AudioInputList : public CurrentInputSource
{
public:
    using NoticeHandler = AudioInput::NoticeHandler;

    /** Builds the converter kernel, creates the program's inputs and selects the device stored
        under "Wave-in device". The settings must outlive the list. */
    explicit AudioInputList(Settings* settings);

    /** The same with the given inputs, in menu order. */
    AudioInputList(Settings* settings, std::vector<std::unique_ptr<AudioInput>> inputs);

    /** Deletes the inputs, each closing its device. */
    ~AudioInputList() override;

    /** Makes the input that lists `name` current, applying its stored map when the counts still
        fit, else the identity map (which is stored). An empty or unknown name changes nothing;
        when two inputs list the name, the later one wins. */
    void selectDevice(const juce::String& name);

    /** Applies the stored map of the selected device and opens it; the failure's text is for
        the user. When no input listed the stored "Wave-in device", the inputs look for their
        devices again first; if it is still not listed, the failure names it, and every server
        that cannot be reached or does not answer. */
    juce::Result openCurrentInput() override;

    /** Appends every input's devices under their headings, for the "Audio Device" row: a
        heading's text without its "&" (a lone space for a bare "&") with an empty value, a
        device's name with itself as value, and an empty separator after each input but the
        last. An input without devices adds nothing. */
    void fillDeviceList(juce::StringArray& names, juce::Array<juce::var>& values);

    /** Replaces the current input's map, reopening the device when it was playing. A failed
        reopen is reported like any other failure to open. */
    void setChannelMap(const ChannelMap& map);

    void showControlPanel();
    bool hasControlPanel();
    bool supportsRefreshRate();

    AudioInput* getCurrentInput() override { return current; }
    juce::String getDeviceName() const { return deviceName; }
    /** The selected device's channel count. */
    int getNumSourceChannels() const { return numSourceChannels; }

    /** Where failures that no call returns go (a failed reopen, a device that stopped by
        itself): by default a message box titled with the application's name. Tests capture
        the text instead. May be called on any thread; set it before opening a device. */
    void setNoticeHandler(NoticeHandler handler);

    AudioInputList(const AudioInputList&) = delete;
    AudioInputList& operator=(const AudioInputList&) = delete;

private:
    void adoptInputs(std::vector<std::unique_ptr<AudioInput>> newInputs);
    void report(const juce::String& text) const;
    juce::Result findStoredDevice();

    std::vector<std::unique_ptr<AudioInput>> inputs;
    Settings* settings;
    juce::String deviceName;
    AudioInput* current = nullptr;
    int numSourceChannels = 0;
    NoticeHandler noticeHandler;
};
