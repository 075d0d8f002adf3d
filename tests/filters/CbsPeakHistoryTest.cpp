// The CBS peak average: which maxima count, the window, and resets requested from another thread.

#include "filters/CbsPeakHistory.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Block = std::vector<float>;

std::unique_ptr<CbsPeakHistory> freshHistory(float seconds = 4.0f, float refreshMs = 10.0f)
{
    auto history = std::make_unique<CbsPeakHistory>();
    history->requestReset(seconds, refreshMs);
    return history;
}

float feed(CbsPeakHistory& history, const Block& block, float fallback)
{
    return history.update(block.data(), static_cast<int>(block.size()), fallback);
}

TEST(CbsPeakHistory, AveragesTheLargerPeaksOfTheWindow)
{
    struct Case
    {
        const char* name;
        std::vector<Block> blocks;
        float fallback;
        float expected;
    };
    const Case cases[] = {
        {"a rising envelope has no peak: the fallback", {{0.1f, 0.2f, 0.3f, 0.4f}}, 0.42f, 0.42f},
        {"a level envelope reads its own level", {{0.5f, 0.5f, 0.5f, 0.5f}}, 0.5f, 0.5f},
        {"a plateau is one peak, where it begins", {{0.1f, 0.5f, 0.5f, 0.5f, 0.2f}}, 0.9f, 0.5f},
        {"a single peak", {{0.2f, 0.6f, 0.3f}}, 0.1f, 0.6f},
        {"0.8 more than 3 dB above several 0.5 is left out", {{0.0f, 0.8f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f}}, 0.1f, 0.5f},
        {"0.1 is below half of 0.8 and 0.7 keeps 0.8 in", {{0.0f, 0.8f, 0.0f, 0.7f, 0.0f, 0.1f, 0.0f}}, 0.1f, 0.75f},
        {"two equal largest peaks: one is left out, the other stays", {{0.0f, 0.6f, 0.0f, 0.6f, 0.0f}}, 0.1f, 0.6f},
        {"peaks found across block boundaries", {{0.0f, 0.4f}, {0.2f, 0.6f}, {0.1f}}, 0.1f, 0.4f},
    };
    for (const auto& c : cases)
    {
        auto history = freshHistory();
        float result = -1.0f;
        for (const Block& block : c.blocks)
            result = feed(*history, block, c.fallback);
        EXPECT_FLOAT_EQ(result, c.expected) << c.name;
    }
}

TEST(CbsPeakHistory, WindowLengthFollowsAveragingTimeAndRefreshInterval)
{
    struct Case
    {
        float seconds;
        float refreshMs;
        int blocks;
    };
    const Case cases[] = {
        {4, 10, 400}, {1, 50, 20}, {10, 10, 1000}, {1, 30, 33}, {3, 40, 75},
        // Outside the settings' ranges the window still fits the ring.
        {20, 10, 1000}, {4, 0, 1000}, {0.001f, 50, 1}, {-1, 10, 1},
    };
    for (const auto& c : cases)
    {
        auto history = freshHistory(c.seconds, c.refreshMs);
        EXPECT_EQ(history->windowBlocks(), 0) << "a reset waits for the next update";
        feed(*history, {0.1f}, 0.0f);
        EXPECT_EQ(history->windowBlocks(), c.blocks) << c.seconds << " s at " << c.refreshMs << " ms";
    }
}

TEST(CbsPeakHistory, APeakCountsForExactlyTheWindowsBlocks)
{
    auto history = freshHistory(1.0f, 50.0f); // 20 blocks
    EXPECT_FLOAT_EQ(feed(*history, {0.0f, 0.9f, 0.2f}, 0.3f), 0.9f);
    for (int block = 2; block <= 20; ++block)
        EXPECT_FLOAT_EQ(feed(*history, {0.2f, 0.2f}, 0.3f), 0.9f) << "block " << block;
    EXPECT_FLOAT_EQ(feed(*history, {0.2f, 0.2f}, 0.3f), 0.3f) << "the peak has left the window";
}

TEST(CbsPeakHistory, AResetForgetsEarlierPeaks)
{
    auto history = freshHistory();
    feed(*history, {0.0f, 0.9f, 0.0f}, 0.0f);
    EXPECT_FLOAT_EQ(feed(*history, {0.3f, 0.0f}, 0.0f), 0.9f);
    history->requestReset(4.0f, 10.0f);
    EXPECT_FLOAT_EQ(feed(*history, {0.0f, 0.3f, 0.0f}, 0.0f), 0.3f);
}

TEST(CbsPeakHistory, BeforeAnyResetEveryUpdateReturnsTheFallback)
{
    auto history = std::make_unique<CbsPeakHistory>();
    EXPECT_FLOAT_EQ(feed(*history, {0.0f, 0.9f, 0.0f}, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(feed(*history, {0.0f, 0.9f, 0.0f}, 0.35f), 0.35f);
}

TEST(CbsPeakHistory, AnOverlongBlockKeepsAtMostOneRecordOfPeaks)
{
    auto history = freshHistory();
    Block zigzag(6000);
    for (size_t i = 0; i < zigzag.size(); ++i)
        zigzag[i] = i % 2 == 0 ? 0.25f : 0.5f;
    EXPECT_FLOAT_EQ(feed(*history, zigzag, 0.0f), 0.5f);
}

// The live history: resets come from the user interface while the engine feeds it.
TEST(CbsPeakHistory, ResetsFromAnotherThreadWaitForTheEnginesNextUpdate)
{
    std::atomic<bool> done{false};
    std::thread interface([&] {
        for (int i = 0; i < 2000 && !done.load(); ++i)
            resetCbsPeakAverage(i % 2 == 0 ? 1.0f : 4.0f, 10.0f);
    });
    // Every window, however a reset cut it, averages the 0.7 and 0.6 of these blocks.
    const Block peaky = {0.0f, 0.7f, 0.1f, 0.6f, 0.0f};
    int unexpected = 0;
    for (int i = 0; i < 3000; ++i)
    {
        const float average = updateCbsPeakAverage(peaky.data(), static_cast<int>(peaky.size()), 0.05f);
        if (std::fabs(average - 0.65f) > 1e-5f && average != 0.05f)
            ++unexpected;
    }
    done.store(true);
    interface.join();
    EXPECT_EQ(unexpected, 0);

    resetCbsPeakAverage(1.0f, 50.0f);
    EXPECT_FLOAT_EQ(updateCbsPeakAverage(peaky.data(), static_cast<int>(peaky.size()), 0.05f), 0.65f);
}
} // namespace
