#pragma once
// A device callback for the WASAPI tests: it keeps every block it is given, channel by
// channel, and the order of the calls around them, and lets a test wait for them.

#include <juce_audio_devices/juce_audio_devices.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class WasapiRecordingCallback : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const*, int,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (channels.empty())
            channels.resize(static_cast<std::size_t>(numInputs));
        inputChannelCounts.push_back(numInputs);
        blockSizes.push_back(numSamples);
        for (int c = 0; c < numInputs && c < static_cast<int>(channels.size()); ++c)
            channels[static_cast<std::size_t>(c)].insert(channels[static_cast<std::size_t>(c)].end(), inputs[c],
                                                         inputs[c] + numSamples);
        events.push_back("block");
        changed.notify_all();
    }

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        startRate = device->getCurrentSampleRate();
        events.push_back("start");
    }

    void audioDeviceStopped() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("stopped");
        changed.notify_all();
    }

    void audioDeviceError(const juce::String& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(message.toStdString());
        events.push_back("error");
        changed.notify_all();
    }

    /** True once `blocks` blocks have come, false after `timeoutMs` without them. */
    bool waitForBlocks(std::size_t blocks, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return blockSizes.size() >= blocks; });
    }

    bool waitForError(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !errors.empty(); });
    }

    std::size_t blockCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blockSizes.size();
    }

    /** Copies taken under the lock. */
    std::vector<std::vector<float>> samples() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return channels;
    }
    std::vector<int> sizes() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blockSizes;
    }
    std::vector<int> channelCounts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return inputChannelCounts;
    }
    std::vector<std::string> errorTexts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    double rateAtStart() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return startRate;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<float>> channels;
    std::vector<int> blockSizes;
    std::vector<int> inputChannelCounts;
    std::vector<std::string> errors;
    std::vector<std::string> events;
    double startRate = 0.0;
};
