#pragma once
// What the WASAPI input's tests share: a Processor to attach (its thread never runs, so the
// blocks stay in the queue for the test to read), the notices the input sends from any
// thread, and waiting for the queue.

#include "common/Poll.h"
#include "TemporaryHome.h"

#include "engine/input/AudioInput.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** The texts an input sends outside its calls, kept in order. */
class NoticeLog
{
public:
    AudioInput::NoticeHandler handler()
    {
        return [this](const juce::String& text) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(text);
            changed.notify_all();
        };
    }

    bool waitForAny(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !texts.empty(); });
    }

    std::vector<juce::String> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<juce::String> texts;
};

struct WasapiInputFixture
{
    TemporaryHome home;
    MessageThreadScope messages;
    Settings settings;
    Processor processor{nullptr, &settings};
    NoticeLog notices;

    /** Until `blocks` are queued; false after `timeoutMs` without them. */
    static bool waitForBlocks(AudioInput& input, int blocks, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (input.getQueue().getFilledCount() < blocks)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    /** Meters `device` through `input`, its notices kept: true once blocks come. */
    bool meter(AudioInput& input, const juce::String& device)
    {
        input.setNoticeHandler(notices.handler());
        input.setProcessor(&processor);
        return input.open(device, 10.0f).wasOk() && waitForBlocks(input, 3, testwait::guardMs);
    }

    static std::vector<std::unique_ptr<AudioBlock>> takeBlocks(AudioInput& input)
    {
        std::vector<std::unique_ptr<AudioBlock>> blocks;
        while (auto block = input.getQueue().pop())
            blocks.push_back(std::move(block));
        return blocks;
    }
};
