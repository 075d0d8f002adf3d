#include "engine/processor/Meter.h"
#include "engine/settings/Settings.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{
class MeterTest : public ::testing::Test
{
protected:
    MessageThreadScope messageThread;
    TemporaryHome home;
    Settings settings;
};

void feed(Meter& meter, float level, int blocks)
{
    const float values[kestal::maxChannels] = { level, level, level, level, level, level, level, level };
    for (int i = 0; i < blocks; ++i)
        meter.setValues(values, kestal::maxChannels);
}

TEST_F(MeterTest, APeakHoldsFor3000MsOfRefreshIntervalsThenFallsATenthOfADbPerBlock)
{
    struct Case
    {
        float refreshRate;
        int blocksHeld; // 3000 ms / refresh interval
    };
    for (const Case c : { Case { 100.0f, 300 }, Case { 60.0f, 150 }, Case { 30.0f, 75 }, Case { 20.0f, 60 } })
    {
        settings.setRefreshRate(c.refreshRate);
        Meter meter(meterTable[vuMeter], &settings);
        const float interval = settings.refreshIntervalMs;
        SCOPED_TRACE(c.refreshRate);

        feed(meter, -10.0f, 1);
        EXPECT_EQ(meter.getPeak(0), -10.0f);
        EXPECT_EQ(meter.getPeakHoldMs(0), 3000.0f);

        feed(meter, -30.0f, c.blocksHeld - 1);
        EXPECT_EQ(meter.getPeak(0), -10.0f);
        EXPECT_EQ(meter.getPeakHoldMs(0), interval);
        EXPECT_EQ(meter.getValue(0), -30.0f);
        feed(meter, -30.0f, 1);
        EXPECT_EQ(meter.getPeak(0), -10.0f);
        EXPECT_EQ(meter.getPeakHoldMs(0), 0.0f);

        struct Step
        {
            int blocks;
            float peak;
        };
        for (const Step s : { Step { 1, -10.1f }, Step { 1, -10.2f }, Step { 8, -11.0f }, Step { 90, -20.0f } })
        {
            feed(meter, -30.0f, s.blocks);
            EXPECT_NEAR(meter.getPeak(0), s.peak, 1e-3f);
        }

        // About a hundred more blocks bring the peak down to the value, which it then follows.
        feed(meter, -30.0f, 102);
        EXPECT_EQ(meter.getPeak(0), -30.0f);
        EXPECT_GT(meter.getPeakHoldMs(0), 3000.0f - 3 * interval);
        feed(meter, -25.0f, 1);
        EXPECT_EQ(meter.getPeak(7), -25.0f);
        EXPECT_EQ(meter.getPeakHoldMs(7), 3000.0f);
    }
}

TEST_F(MeterTest, ResetAndClearBothEmptyTheMeterButOnlyResetKeepsAFullHold)
{
    Meter meter(meterTable[ppmMeter], &settings);
    for (int c = 0; c < kestal::maxChannels; ++c)
    {
        EXPECT_EQ(meter.getValue(c), -200.0f);
        EXPECT_EQ(meter.getPeak(c), -200.0f);
        EXPECT_EQ(meter.getPeak2(c), -200.0f);
        EXPECT_EQ(meter.getPeakHoldMs(c), 3000.0f);
        EXPECT_EQ(meter.getPeak2HoldMs(c), 3000.0f);
    }

    feed(meter, -20.0f, 1);
    EXPECT_EQ(meter.getPeak(3), -20.0f);
    EXPECT_EQ(meter.getPeakHoldMs(3), 3000.0f);

    meter.clear();
    EXPECT_EQ(meter.getValue(3), -200.0f);
    EXPECT_EQ(meter.getPeak(3), -200.0f);
    EXPECT_EQ(meter.getPeakHoldMs(3), 0.0f);
    EXPECT_EQ(meter.getPeak2HoldMs(3), 0.0f);
    feed(meter, -40.0f, 1);
    EXPECT_EQ(meter.getPeak(3), -40.0f);
    EXPECT_EQ(meter.getPeakHoldMs(3), 3000.0f);
}

TEST_F(MeterTest, TheSecondRowHasItsOwnHoldAndLeavesTheValueAlone)
{
    Meter meter(meterTable[cbsMeter], &settings);
    const float high[] = { -5.0f };
    const float low[] = { -15.0f };
    const float value[] = { -18.0f };
    meter.setValues(value, 1);
    meter.setPeak2Values(high, 1);
    meter.setPeak2Values(low, 1);
    EXPECT_EQ(meter.getPeak2(0), -5.0f);
    EXPECT_EQ(meter.getPeak2HoldMs(0), 2990.0f);
    EXPECT_EQ(meter.getValue(0), -18.0f);
    EXPECT_EQ(meter.getPeak(0), -18.0f);

    const float direct[] = { -7.0f };
    meter.setValue(direct);
    meter.setPeak2(direct);
    EXPECT_EQ(meter.getValue(0), -7.0f);
    EXPECT_EQ(meter.getPeak(0), -18.0f);
    EXPECT_EQ(meter.getPeak2(0), -7.0f);
    EXPECT_EQ(meter.getPeak2HoldMs(0), 2990.0f);
}

TEST_F(MeterTest, MonoMetersHaveOneChannelAndTheOthersTheChannelFormat)
{
    settings.channelCount = 6;
    for (int m = 0; m < numMeters; ++m)
        EXPECT_EQ(Meter(meterTable[m], &settings).getNumChannels(), m < 3 ? 1 : 6) << m;

    Meter vu(meterTable[vuMeter], &settings);
    feed(vu, -3.0f, 1);
    EXPECT_EQ(vu.getValue(8), -200.0f);
    EXPECT_EQ(vu.getPeak(-1), -200.0f);
}

TEST(MeterTable, RowsTitlesUnitsAndChannelNames)
{
    for (int m = 0; m < numMeters; ++m)
        EXPECT_EQ(meterTable[m].id, m);
    EXPECT_EQ(meterTable[3].peakColour, 0xffff0000u);
    EXPECT_EQ(meterTable[5].barColour, 0xffff0000u);
    EXPECT_EQ(meterTable[5].reconstructedPeak, 1);
    EXPECT_EQ(meterTable[4].reconstructedPeak, 0);
    int perChannel = 0;
    for (const auto& row : meterTable)
        perChannel += row.perChannel;
    EXPECT_EQ(perChannel, 3);

    struct Title
    {
        int meter, mode;
        const char* text;
    };
    for (const auto& t : { Title { 2, 0, "ITU BS.1770-1" }, Title { 2, 1, "ITU BS.1770 Short Term & Integrated" },
                           Title { 2, 2, "ITU BS.1770" }, Title { 1, 1, "ITU BS.1770 Momentary" },
                           Title { 0, 0, "CBS" }, Title { 5, 1, "Reconstructed Peak" }, Title { 6, 1, "" } })
        EXPECT_EQ(getMeterTitle(t.meter, t.mode), t.text) << t.meter << " " << t.mode;

    const char* const absolute[] = { "dB", "LKFS", "LKFS", "dBFS", "dBFS", "dBFS" };
    const char* const relative[] = { "dBR", "LK", "LK", "dBFS", "dBFS", "dBFS" };
    for (int m = 0; m < numMeters; ++m)
    {
        EXPECT_STREQ(getMeterUnits(m, 0), absolute[m]);
        EXPECT_STREQ(getMeterUnits(m, 1), relative[m]);
    }
    EXPECT_STREQ(getMeterUnits(-1, 0), "");

    struct Name
    {
        int channel, numChannels;
        const char* text;
    };
    for (const auto& n : { Name { 3, 6, "LFE" }, Name { 1, 2, "R" }, Name { 0, 1, "L" }, Name { 0, 8, "Lf" },
                           Name { 7, 8, "Rb" }, Name { 6, 4, "Lb" }, Name { 2, 2, "" }, Name { 8, 8, "" },
                           Name { -1, 6, "" } })
        EXPECT_STREQ(getChannelName(n.channel, n.numChannels), n.text) << n.channel << " of " << n.numChannels;
}

TEST_F(MeterTest, TheDisplayReadsWhileTheProcessorWrites)
{
    Meter meter(meterTable[reconstructedPeakMeter], &settings);
    std::atomic<bool> done { false };
    std::atomic<int> outOfRange { 0 };

    std::thread display([&] {
        while (!done.load())
            for (int c = 0; c < kestal::maxChannels; ++c)
                if (meter.getValue(c) > 0.0f || meter.getPeak(c) > 0.0f || meter.getPeakHoldMs(c) > 3000.0f)
                    ++outOfRange;
    });

    float values[kestal::maxChannels];
    for (int block = 0; block < 20000; ++block)
    {
        for (int c = 0; c < kestal::maxChannels; ++c)
            values[c] = -(float) ((block * 7 + c * 13) % 60);
        meter.setValues(values, kestal::maxChannels);
        meter.setPeak2Values(values, kestal::maxChannels);
        if (block % 1000 == 0)
            meter.clear();
    }
    done = true;
    display.join();
    EXPECT_EQ(outOfRange.load(), 0);
}
} // namespace
