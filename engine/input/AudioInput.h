#pragma once
// The live audio input interface: one family of audio devices, feeding its block queue through
// its channel map while a Processor is attached.

#include "engine/input/AudioBlockQueue.h"
#include "engine/input/ChannelMap.h"

#include <juce_core/juce_core.h>

#include <atomic>

class Processor;

/** The virtual operations are in the order the inputs implement them. `processor` is written
    by the message thread and read by the device thread once per callback, hence atomic. */
class AudioInput
{
public:
    AudioInput() = default;
    virtual ~AudioInput() { queue.clear(); }

    virtual juce::String getTypeName() = 0;
    virtual juce::StringArray getDeviceList(bool withHeadings) = 0;
    virtual void setProcessor(Processor* newProcessor) = 0;
    virtual juce::Result open(juce::String deviceName, float refreshIntervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() = 0;
    virtual int getSampleRate() = 0;
    virtual bool supportsRefreshRate() { return false; }
    virtual bool hasControlPanel() { return false; }
    virtual void showControlPanel(juce::String /*deviceName*/) {}
    virtual juce::StringArray getChannelNames(const juce::String& deviceName) = 0;
    virtual void setChannelMap(const ChannelMap& newMap) { map = newMap; }
    virtual ChannelMap* getChannelMap() { return &map; }

    /** The blocks between the device thread and the Processor thread. */
    AudioBlockQueue& getQueue() { return queue; }

    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

protected:
    AudioBlockQueue queue;
    std::atomic<Processor*> processor{nullptr};
    bool running = false;
    ChannelMap map;
};
