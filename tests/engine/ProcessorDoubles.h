#pragma once
// Stand-ins for the Processor's neighbours, which are not the subject of its tests: an audio
// input whose "device" is the test itself, the list that holds it, and a meter display that
// counts its wake-ups.

#include "engine/input/AudioInput.h"
#include "engine/processor/CurrentInputSource.h"
#include "engine/processor/MeterDisplay.h"
#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

/** Delivers audio the way a device callback does: input peaks, then the mapped block into the
    queue, then the Processor's wake-up; nothing while no Processor is attached. */
class TestInput : public AudioInput
{
public:
    juce::String getTypeName() override { return "Test"; }
    juce::StringArray getDeviceList(bool) override { return {"Test device"}; }
    void setProcessor(Processor* p) override { processor.store(p); }
    juce::Result open(juce::String, float) override
    {
        running = true;
        open_ = true;
        return juce::Result::ok();
    }
    void stop() override
    {
        running = false;
        open_ = false;
    }
    bool isPlaying() override { return open_; }
    int getSampleRate() override { return open_ ? 48000 : 0; }
    juce::StringArray getChannelNames(const juce::String&) override { return {"1", "2"}; }

    bool isAttached() const { return processor.load() != nullptr; }
    bool isOpen() const { return open_; }

    /** As a device removed, or whose server went away: the input no longer runs, though
        nobody has stopped it yet. */
    void stopByItself() { running = false; }

    /** One callback: `channels` holds numChannels pointers to numFrames samples each. */
    void deliver(const float* const* channels, int numChannels, int numFrames)
    {
        Processor* p = processor.load();
        if (p == nullptr || numFrames == 0)
            return;
        p->updateInputPeaks(channels, numChannels, numFrames, map);
        juce::AudioBuffer<float> view(const_cast<float* const*>(channels), numChannels, numFrames);
        queue.push(view, map);
        p->notify();
    }

private:
    bool open_ = false;
};

/** The input list with one input, whose opening can be made to fail. */
class TestInputList : public CurrentInputSource
{
public:
    explicit TestInputList(TestInput* in) : input(in) {}

    AudioInput* getCurrentInput() override { return input; }
    juce::Result openCurrentInput() override
    {
        if (input == nullptr)
            return juce::Result::fail("Audio device not selected.  Please select an audio device from the settings page.");
        if (failure.isNotEmpty())
            return juce::Result::fail(failure);
        return input->open("Test device", 10.0f);
    }

    TestInput* input;
    juce::String failure;
};

/** Counts the blocks it is woken for, so a test can wait until the Processor has measured all
    it was given. */
class CountingDisplay : public MeterDisplay
{
public:
    void wake() override { count.fetch_add(1); }

    bool waitFor(int blocks, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (count.load() < blocks)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::atomic<int> count{0};
};
