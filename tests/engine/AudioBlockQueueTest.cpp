#include "engine/input/AudioBlockQueue.h"
#include "TestMaps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
/** A callback's audio: channel c holds the constant c + 1 (or base + c + 1). */
class Callback
{
public:
    Callback(int numChannels, int numFrames, float base = 0.0f)
        : data((size_t) numChannels, std::vector<float>((size_t) numFrames)), frames(numFrames)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            std::fill(data[(size_t) c].begin(), data[(size_t) c].end(), base + (float) (c + 1));
            pointers.push_back(data[(size_t) c].data());
        }
    }

    const float* const* channels() const { return pointers.data(); }
    int numChannels() const { return (int) data.size(); }
    int numFrames() const { return frames; }

private:
    std::vector<std::vector<float>> data;
    int frames;
    std::vector<const float*> pointers;
};

void push(AudioBlockQueue& queue, const Callback& callback, const ChannelMap& map)
{
    queue.push(callback.channels(), callback.numChannels(), callback.numFrames(), map);
}

/** The constant each channel of the block holds, or NaN when a channel is not constant. */
std::vector<float> channelLevels(const AudioBlock& block)
{
    std::vector<float> levels;
    const auto& buffer = block.buffer;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float first = buffer.getSample(c, 0);
        bool constant = true;
        for (int i = 1; i < buffer.getNumSamples(); ++i)
            constant = constant && buffer.getSample(c, i) == first;
        levels.push_back(constant ? first : std::nanf(""));
    }
    return levels;
}

TEST(AudioBlockQueue, ResetMakesAHundredFreeBlocksOf960Frames)
{
    AudioBlockQueue queue;
    EXPECT_EQ(queue.getFreeCount(), 0);
    queue.reset(6);
    EXPECT_EQ(queue.getFreeCount(), 100);
    EXPECT_EQ(queue.getFilledCount(), 0);

    push(queue, Callback(2, 960), ChannelMap());
    const auto block = queue.pop();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->buffer.getNumChannels(), 6);
    EXPECT_EQ(block->buffer.getNumSamples(), 960);
}

TEST(AudioBlockQueue, PushCopiesThroughTheMapAndSilencesWhatHasNoSource)
{
    struct Case
    {
        const char* what;
        int queueChannels;
        ChannelMap map;
        int callbackChannels;
        std::vector<float> expected; // channel c of the callback holds c + 1
    };
    const Case cases[] = {
        { "stereo map into a 5.1 queue", 6, ChannelMap(), 2, { 1, 2, 0, 0, 0, 0 } },
        { "silenced destination", 2, mapWithSources(2, { 0, -1 }), 2, { 1, 0 } },
        { "swapped into 5.1", 6, mapWithSources(2, { 1, 0, -1, -1, -1, -1 }), 2, { 2, 1, 0, 0, 0, 0 } },
        { "sources beyond the callback", 2, mapWithSources(4, { 3, 1 }), 2, { 0, 2 } },
        { "7.1 identity", 8, ChannelMap("D", 8, 8), 8, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "mono device to both sides", 2, mapWithSources(1, { 0, 0 }), 1, { 1, 1 } },
        { "device with more channels", 2, mapWithSources(6, { 4, 5 }), 6, { 5, 6 } },
        { "callback without channels", 2, ChannelMap(), 0, { 0, 0 } },
    };
    for (const auto& c : cases)
    {
        AudioBlockQueue queue;
        queue.reset(c.queueChannels);
        push(queue, Callback(c.callbackChannels, 480), c.map);
        const auto block = queue.pop();
        ASSERT_NE(block, nullptr) << c.what;
        EXPECT_EQ(block->buffer.getNumSamples(), 480) << c.what;
        EXPECT_EQ(channelLevels(*block), c.expected) << c.what;
    }
}

TEST(AudioBlockQueue, ARecycledBlockTakesEachCallbacksLength)
{
    AudioBlockQueue queue;
    queue.reset(2);
    push(queue, Callback(2, 441), ChannelMap());
    auto block = queue.pop();
    EXPECT_EQ(block->buffer.getNumSamples(), 441);
    AudioBlock* const recycled = block.get();
    queue.returnBlock(std::move(block));

    push(queue, Callback(2, 1024, 10.0f), ChannelMap());
    block = queue.pop();
    EXPECT_EQ(block.get(), recycled);
    EXPECT_EQ(block->buffer.getNumSamples(), 1024);
    EXPECT_EQ(channelLevels(*block), (std::vector<float> { 11, 12 }));
    queue.returnBlock(std::move(block));
}

TEST(AudioBlockQueue, ThePoolGrowsPastAHundredBlocksAndKeepsThem)
{
    AudioBlockQueue queue;
    queue.reset(2);
    for (int i = 0; i < 101; ++i)
        push(queue, Callback(2, 480, (float) (10 * i)), ChannelMap());
    EXPECT_EQ(queue.getFilledCount(), 101);
    EXPECT_EQ(queue.getFreeCount(), 0);

    // First in, first out, the extra block included.
    for (int i = 0; i < 101; ++i)
    {
        auto block = queue.pop();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->buffer.getSample(0, 0), (float) (10 * i + 1));
        EXPECT_EQ(block->buffer.getNumChannels(), 2);
        queue.returnBlock(std::move(block));
    }
    EXPECT_EQ(queue.getFilledCount(), 0);
    EXPECT_EQ(queue.getFreeCount(), 101);

    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_EQ(queue.pop(), nullptr);
    // An emptied filled list takes new blocks again from its head.
    push(queue, Callback(2, 480, 5.0f), ChannelMap());
    const auto block = queue.pop();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->buffer.getSample(1, 0), 7.0f);
    EXPECT_EQ(queue.pop(), nullptr);
}

TEST(AudioBlockQueue, ClearAndResetLeaveHeldBlocksToTheirHolders)
{
    AudioBlockQueue queue;
    queue.reset(2);
    for (int i = 0; i < 3; ++i)
        push(queue, Callback(2, 480), ChannelMap());
    auto held = queue.pop();
    ASSERT_NE(held, nullptr);

    queue.clear();
    EXPECT_EQ(queue.getFilledCount(), 0);
    EXPECT_EQ(queue.getFreeCount(), 0);
    EXPECT_EQ(queue.pop(), nullptr);
    queue.returnBlock(std::move(held));
    EXPECT_EQ(queue.getFreeCount(), 1);

    // A block held across a reset keeps its channel count and joins the new free list.
    push(queue, Callback(2, 480), ChannelMap());
    held = queue.pop();
    queue.reset(6);
    queue.returnBlock(std::move(held));
    EXPECT_EQ(queue.getFreeCount(), 101);
    push(queue, Callback(2, 480), ChannelMap());
    const auto stereo = queue.pop();
    EXPECT_EQ(stereo->buffer.getNumChannels(), 2);
    push(queue, Callback(2, 480), ChannelMap());
    const auto surround = queue.pop();
    EXPECT_EQ(channelLevels(*surround), (std::vector<float> { 1, 2, 0, 0, 0, 0 }));

    queue.returnBlock(nullptr);
    EXPECT_EQ(queue.getFreeCount(), 99);
}

/** The device thread pushes numbered callbacks, the Processor thread pops, checks and gives
    back, and the message thread resets and clears now and then, as start, stop and format
    changes do. Each block must arrive whole, in order, and never be shared. */
TEST(AudioBlockQueue, DeviceProcessorAndMessageThreadsShareTheQueue)
{
    AudioBlockQueue queue;
    queue.reset(2);
    const ChannelMap map;
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 }, outOfOrder { 0 }, received { 0 };

    std::thread device([&] {
        for (int n = 1; !done.load(); ++n)
        {
            const Callback callback(2, 480, (float) (2 * n));
            push(queue, callback, map);
            if (n % 8 == 0)
                std::this_thread::yield();
        }
    });

    std::thread processor([&] {
        float last = 0.0f;
        while (!done.load())
        {
            auto block = queue.pop();
            if (block == nullptr)
            {
                std::this_thread::yield();
                continue;
            }
            const auto levels = channelLevels(*block);
            const float n = levels[0] - 1.0f;
            if (levels.size() < 2 || levels[1] != levels[0] + 1.0f)
                ++torn;
            for (size_t c = 2; c < levels.size(); ++c)
                if (levels[c] != 0.0f)
                    ++torn;
            if (n <= last)
                ++outOfOrder;
            last = n;
            ++received;
            queue.returnBlock(std::move(block));
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (i % 3 == 2)
            queue.clear();
        else
            queue.reset(i % 2 == 0 ? 2 : 6);
    }
    done = true;
    device.join();
    processor.join();

    EXPECT_GT(received.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
}
} // namespace
