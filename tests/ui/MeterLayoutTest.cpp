// Where the six meters and their bars lie for a box's size and channel format: the stacked rows
// with their worked numbers, rounding ties as JUCE's roundToInt (halves to even), and boxes too
// small for any bar.

#include "ui/scale/MeterBox.h"

#include <gtest/gtest.h>

namespace
{
struct RowCase
{
    int width, height, channels;
    int monoHeight, perChannelHeight, firstRowY; // rows 0-2 mono, 3-5 per channel
    juce::Rectangle<int> monoBar;                // the bar of a mono row, relative to the row
    juce::Rectangle<int> firstChannelBar;        // channel 0 of a per-channel row
    int channelPitch;                            // from one channel's top to the next
    int perChannelBars;
};

TEST(MeterLayout, StackedRows)
{
    const RowCase cases[] = {
        // 500 high: P = 100, M = (500 - 300) / 3 = 66, 498 in all, so every row moves down by 1.
        {1000, 500, 2, 66, 100, 1, {40, 18, 940, 12}, {40, 18, 940, 28}, 29, 2},
        // Eight channels in a row of 100: c = round(59) / 8 = 7, bars 6 high from y 18.
        {1000, 500, 8, 66, 100, 1, {40, 18, 940, 12}, {40, 18, 940, 6}, 7, 8},
        {1000, 500, 6, 66, 100, 1, {40, 18, 940, 12}, {40, 18, 940, 8}, 9, 6},
        // 1125 high: M = 150 and P = 225. 0.27 × 150 and 0.18 × 225 are both 40.5 in single
        // precision: halves go to the even 40 (half up would give 41).
        {1000, 1125, 2, 150, 225, 0, {40, 40, 940, 29}, {40, 40, 940, 65}, 66, 2},
        // 720 × 700: P = 140, M = 93, 699 in all; the bars' width round(676.8) = 677.
        {720, 700, 2, 93, 140, 0, {29, 25, 677, 18}, {29, 25, 677, 40}, 41, 2},
        {720, 700, 8, 93, 140, 0, {29, 25, 677, 18}, {29, 25, 677, 9}, 10, 8},
        // Small: eight bars of a row of 30 are 1 pixel high; in a row of 24 they would be none
        // (round(14.16) / 8 = 1, less its gap), while the mono rows keep theirs.
        {20, 150, 8, 20, 30, 0, {1, 5, 19, 3}, {1, 5, 19, 1}, 2, 8},
        {20, 120, 8, 16, 24, 0, {1, 4, 19, 2}, {}, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.channels << " channels");
        const MeterRectSet set = layoutStackedRows(c.width, c.height, c.channels);
        int y = c.firstRowY;
        for (int m = 0; m < numMeters; ++m)
        {
            const int h = m < 3 ? c.monoHeight : c.perChannelHeight;
            EXPECT_EQ(set.meters[(size_t) m], juce::Rectangle<int>(0, y, c.width, h)) << "meter " << m;
            y += h;
            const auto& bars = set.channels[(size_t) m];
            if (m < 3)
            {
                ASSERT_EQ(bars.getNumRectangles(), 1);
                EXPECT_EQ(bars.getRectangle(0), c.monoBar);
                continue;
            }
            ASSERT_EQ(bars.getNumRectangles(), c.perChannelBars) << "meter " << m;
            for (int k = 0; k < c.perChannelBars; ++k)
                EXPECT_EQ(bars.getRectangle(k), c.firstChannelBar.translated(0, k * c.channelPitch)) << "bar " << k;
        }
    }
}

TEST(MeterLayout, BoxesTooSmallForAnyBar)
{
    struct Case
    {
        int width, height;
    };
    // Sizes that the meters page's formulas can give a small window, negative ones included.
    for (const auto& c : std::initializer_list<Case>{{10, 10}, {0, 500}, {1000, 0}, {1, 1}, {1000, 10}, {-5, 300}, {300, -20}})
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const MeterRectSet set = layoutStackedRows(c.width, c.height, 8);
        for (int m = 0; m < numMeters; ++m)
            EXPECT_TRUE(set.channels[(size_t) m].isEmpty()) << "meter " << m;
    }
}

/** The smallest box with a layout: for the queries of the meters page. */
class PlacedBox : public MeterBox
{
public:
    PlacedBox() : MeterBox(nullptr, nullptr) {}
    void setBounds(juce::Component&, int x, int y, int w, int h, int orientation) override
    {
        laidOut = layout({x, y, w, h}, {x, y, w, h}, orientation, h, 1.0);
        makeChannelsRelativeToArea(laidOut.component);
    }
};

TEST(MeterLayout, AreasForTheMetersPage)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Component page;
    PlacedBox box;
    EXPECT_TRUE(box.getChannelArea(0).isEmpty()) << "nothing before the first placing";

    box.setBounds(page, 30, 10, 1000, 500, 0);
    EXPECT_EQ(box.getMeterArea(3), juce::Rectangle<int>(0, 199, 1000, 100));
    // Relative to the box: row 3 starts at 199, its bars 18 below, two of 28 with a gap.
    EXPECT_EQ(box.getChannelArea(3), juce::Rectangle<int>(40, 217, 940, 57));
    EXPECT_EQ(box.getChannelArea(0), juce::Rectangle<int>(40, 19, 940, 12));
    EXPECT_TRUE(box.getChannelArea(6).isEmpty());
    EXPECT_TRUE(box.getMeterArea(-1).isEmpty());

    box.setBounds(page, 0, 0, 1000, 20, 0); // too low for any bar
    EXPECT_TRUE(box.getChannelArea(5).isEmpty());
    EXPECT_EQ(box.getMeterArea(5), juce::Rectangle<int>(0, 15, 1000, 4));
}

TEST(MeterLayout, ScalesFollowRangeAndModeOfTheLoudnessMeters)
{
    struct Case
    {
        int range, mode;
        float loudnessMin, loudnessMax;
        int loudnessStep;
    };
    const Case cases[] = {{1, 0, -41, -14, 3}, {2, 0, -59, -5, 9}, {1, 1, -18, 9, 3}, {2, 1, -36, 18, 9}};
    for (const auto& c : cases)
    {
        const auto scales = makeMeterScales(c.range, c.mode);
        for (int m = 0; m < numMeters; ++m)
        {
            SCOPED_TRACE(testing::Message() << "range " << c.range << " mode " << c.mode << " meter " << m);
            const bool loudness = m < 3;
            EXPECT_EQ(scales[(size_t) m].minDb, loudness ? c.loudnessMin : -30.0f);
            EXPECT_EQ(scales[(size_t) m].maxDb, loudness ? c.loudnessMax : 5.0f);
            EXPECT_EQ(scales[(size_t) m].tickStep, loudness ? c.loudnessStep : 5);
        }
    }
}
} // namespace
