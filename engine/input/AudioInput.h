#pragma once
// The live audio input interface: one family of audio devices, feeding its block queue through
// its channel map while a Processor is attached.

#include "engine/input/AudioBlockQueue.h"
#include "engine/input/ChannelMap.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

class Processor;

/** The virtual operations are in the order the inputs implement them. `processor` is written
    by the message thread and read by the device thread once per callback, hence atomic. */
class AudioInput
{
public:
    /** Receives what the input has to tell the user outside any call, such as its device
        stopping by itself. It may be called on any thread. */
    using NoticeHandler = std::function<void(const juce::String& text)>;

    AudioInput() = default;
    virtual ~AudioInput() { queue.clear(); }

    /** The family's name, shown as its heading in the device menu. */
    virtual juce::String getTypeName() = 0;
    /** The family's devices; with headings, entries that begin with "&" head groups. */
    virtual juce::StringArray getDeviceList(bool withHeadings) = 0;
    /** Null detaches: the callback then drops the audio. */
    virtual void setProcessor(Processor* newProcessor) = 0;
    /** Opens and starts the device through the current map; a failure's text is for the user. */
    virtual juce::Result open(juce::String deviceName, float refreshIntervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() = 0;
    /** The device's rate in Hz, 0 without a device. */
    virtual int getSampleRate() = 0;
    virtual bool supportsRefreshRate() { return false; }
    virtual bool hasControlPanel() { return false; }
    virtual void showControlPanel(juce::String /*deviceName*/) {}
    virtual juce::StringArray getChannelNames(const juce::String& deviceName) = 0;
    /** Lists the family's devices again: its server may have started, or a device come back,
        since the last scan. Only while none of its devices is open. */
    virtual void rescan() {}
    /** What the user must know of the family's server now, naming it: that it cannot be
        reached, or that it does not answer. Empty while it answers, and when its absence is
        nothing to tell (or the family cannot tell). */
    virtual juce::String serverStateText() { return {}; }
    /** Only while the device is stopped or not yet open: the callback reads the map unlocked. */
    virtual void setChannelMap(const ChannelMap& newMap) { map = newMap; }
    virtual ChannelMap* getChannelMap() { return &map; }

    /** The blocks between the device thread and the Processor thread. */
    AudioBlockQueue& getQueue() { return queue; }

    /** The attached Processor, or null. */
    Processor* getProcessor() const { return processor.load(); }

    /** Any thread: true from a successful open until it is stopped, or until the device stops
        by itself (removed, or its server gone). */
    bool isRunning() const { return running.load(); }

    /** Message thread, while no device is open. */
    void setNoticeHandler(NoticeHandler handler) { noticeHandler = std::move(handler); }

    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

protected:
    void notice(const juce::String& text) const
    {
        if (noticeHandler)
            noticeHandler(text);
    }

    AudioBlockQueue queue;
    std::atomic<Processor*> processor{nullptr};
    // Set by open and stop; cleared from the device's thread when the device stops by itself.
    std::atomic<bool> running{false};
    ChannelMap map;

private:
    NoticeHandler noticeHandler;
};
