// The dB scales: which span each meter shows, and where ticks and labels land when drawn.

#include "ui/scale/MeterScale.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
struct ScaleCase
{
    int meter, range, mode;
    float minDb, maxDb;
    int tickStep;
};

// Each row pins one meter's span and tick step for a range and mode: meters 0 to 2 follow both,
// while 3 to 5 keep -30 to +5 in steps of 5. Settings out of range fall on the nearest row: range
// 7 reads as range 2, range -3 as range 1, mode 9 as mode 1, meter 9 as the -30 to +5 meters and
// meter -1 as a loudness meter.
TEST(MeterScale, TableRowsAndDamagedSettings)
{
    const ScaleCase cases[] = {
        {0, 1, 0, -41, -14, 3}, {0, 2, 0, -59, -5, 9}, {0, 1, 1, -18, 9, 3}, {0, 2, 1, -36, 18, 9},
        {2, 1, 0, -41, -14, 3}, {1, 2, 1, -36, 18, 9}, {3, 1, 0, -30, 5, 5}, {4, 2, 1, -30, 5, 5},
        {5, 2, 0, -30, 5, 5},
        // A damaged settings file can hold any number: the nearest row, never past the table.
        {0, 7, 0, -59, -5, 9},  {0, -3, 0, -41, -14, 3}, {2, 1, 9, -18, 9, 3}, {9, 1, 0, -30, 5, 5},
        {-1, 1, 0, -41, -14, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "meter " << c.meter << " range " << c.range << " mode " << c.mode);
        const MeterScale s = getMeterScale(c.meter, c.range, c.mode);
        EXPECT_EQ(s.minDb, c.minDb);
        EXPECT_EQ(s.maxDb, c.maxDb);
        EXPECT_EQ(s.tickStep, c.tickStep);
        // The scale maps one dB to its share of the span: for -41 to -14 the span is 27, so each
        // dB is 1/27 of the bar.
        EXPECT_FLOAT_EQ(s.scale, 1.0f / (c.maxDb - c.minDb));
    }
}

TEST(MeterScale, LabelsAndSizes)
{
    // Labels carry a sign except at zero: positive values get a "+", so +9 and +18 read apart from
    // negative ones.
    EXPECT_EQ(formatScaleLabel(-41.0f), "-41");
    EXPECT_EQ(formatScaleLabel(0.0f), "0");
    EXPECT_EQ(formatScaleLabel(9.0f), "+9");
    EXPECT_EQ(formatScaleLabel(18.0f), "+18");
    // The tick length grows with the size argument: 1000 gives 9, and 650 gives 5.85, which comes
    // out as 6 whole pixels.
    EXPECT_EQ(getScaleTickLength(1000), 9);
    EXPECT_EQ(getScaleTickLength(650), 6); // 5.85
    EXPECT_FLOAT_EQ(getVerticalScaleFont(1000).getHeight(), 24.0f);
    EXPECT_FLOAT_EQ(getHorizontalScaleFont(1000).getHeight(), 27.0f);
    // A size of 0 still yields a font 0.1 high rather than none.
    EXPECT_FLOAT_EQ(getHorizontalScaleFont(0).getHeight(), 0.1f);
}

float brightness(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getBrightness();
}

// Half brightness is the cut-off, so a pixel only half covered by a tick at a fractional x does
// not count as lit.
bool lit(const juce::Image& image, int x, int y)
{
    return brightness(image, x, y) > 0.5f;
}

// Unlike lit, any brightness above zero counts, so even faint antialiased edges show up.
bool anyLit(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (brightness(image, x, y) > 0.0f)
                return true;
    return false;
}

// -41 .. -14 at 10 pixels per dB: 28 ticks, labelled ones 3 pixels thick every 3 dB.
TEST(MeterScale, VerticalTicksAndLabels)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image image(juce::Image::RGB, 260, 300, true);
    juce::Graphics g(image);
    const MeterScale s = getMeterScale(0, 1, 0);
    drawVerticalMeterScale(g, s, 200, 10, 20, 270, 1000, juce::Colours::white);

    // Ticks are 9 long and end 2 pixels left of x 200, so they cover 189 to 197; middle samples a
    // pixel inside every tick.
    const int tickX = 200 - 9 - 2, middle = tickX + 4;
    int major = 0, minor = 0;
    for (int i = 0; i <= 27; ++i)
    {
        // The span's 27 dB over 270 pixels puts ticks 10 apart, from -41 at y 280 up to -14 at y
        // 10.
        const int y = 280 - 10 * i;
        ASSERT_TRUE(lit(image, middle, y)) << i;
        const bool labelled = i % 3 == 0;
        // A labelled tick is 3 pixels thick, so the rows just above and below it are lit; a plain
        // tick is 1 pixel, so they stay dark.
        EXPECT_EQ(lit(image, middle, y - 1), labelled) << i;
        EXPECT_EQ(lit(image, middle, y + 1), labelled) << i;
        (labelled ? major : minor)++;
    }
    EXPECT_EQ(major, 10);
    EXPECT_EQ(minor, 18);
    EXPECT_FALSE(lit(image, tickX + 9, 280)) << "ticks end 2 pixels left of x";
    // y 275 lies halfway between the labels at 280 and 270, left of the ticks, where no label
    // reaches.
    EXPECT_FALSE(lit(image, tickX - 1, 275)) << "nothing between two labels";
}

TEST(MeterScale, HorizontalSides)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const MeterScale s = getMeterScale(3, 1, 0); // -30 .. +5, labels every 5 dB
    const juce::Rectangle<float> area(20.0f, 100.0f, 350.0f, 50.0f);

    for (int side : {0, 1, 2})
    {
        juce::Image image(juce::Image::RGB, 400, 300, true);
        juce::Graphics g(image);
        drawHorizontalMeterScale(g, s, area, 1000, juce::Colours::white, side);

        int litInArea = 0;
        for (int y = 100; y < 150; ++y)
            for (int x = 20; x < 370; ++x)
                litInArea += lit(image, x, y);
        // For every side, nothing is drawn over the meter area itself.
        EXPECT_EQ(litInArea, 0) << "side " << side;

        if (side == 2)
        {
            EXPECT_FALSE(image.isValid() && anyLit(image)) << "side 2 draws nothing";
            continue;
        }
        // Ticks sit at fractional x: a labelled one is 3 pixels wide from x - 1.5 (two full
        // pixels, two half), the others 1 pixel wide from x - 0.5 (two half pixels).
        const int tickY = side == 0 ? 100 - 9 - 3 : 150 + 3;
        for (int i = 0; i <= 35; ++i)
        {
            const int x = 20 + 10 * i;
            // tickY + 4 is the middle of a tick 9 long.
            const float b = brightness(image, x, tickY + 4);
            if (i % 5 == 0)
                EXPECT_GT(b, 0.9f) << "side " << side << " tick " << i;
            else
                EXPECT_NEAR(b, 0.5f, 0.1f) << "side " << side << " tick " << i;
        }
    }
}

/** Lit pixels of the image inside the boxes, and outside them within `region`. */
std::pair<int, int> litInAndOutside(const juce::Image& image, const std::vector<ScaleLabel>& labels,
                                    juce::Rectangle<int> region)
{
    int in = 0, out = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const bool inside = std::any_of(labels.begin(), labels.end(), [&](const ScaleLabel& l) { return l.box.contains(x, y); });
            (inside ? in : out) += lit(image, x, y) ? 1 : 0;
        }
    return {in, out};
}

// The label boxes that layouts reserve room for are where the scales draw their labels: every
// label lights pixels inside its box and none outside the boxes, beside the ticks.
TEST(MeterScale, LabelsAreDrawnInTheirBoxes)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const MeterScale s = getMeterScale(0, 2, 1); // -36 .. +18, labels every 9 dB
    {
        juce::Image image(juce::Image::RGB, 260, 300, true);
        juce::Graphics g(image);
        drawVerticalMeterScale(g, s, 200, 10, 20, 270, 1000, juce::Colours::white);
        const auto labels = verticalScaleLabels(s, 200, 10, 270, 1000);
        // The 54 dB from -36 to +18 in steps of 9 give 7 labels: -36, -27, -18, -9, 0, +9, +18.
        ASSERT_EQ(labels.size(), 7u);
        EXPECT_EQ(labels.front().text, "-36");
        EXPECT_EQ(labels.back().text, "+18");
        for (const auto& label : labels)
            EXPECT_GT(litInAndOutside(image, {label}, label.box).first, 10) << label.text;
        const int tickX = 200 - getScaleTickLength(1000) - 2;
        // Everything left of the ticks that is lit must fall inside some label box.
        EXPECT_EQ(litInAndOutside(image, labels, {0, 0, tickX, 300}).second, 0);
    }
    {
        juce::Image image(juce::Image::RGB, 400, 300, true);
        juce::Graphics g(image);
        const juce::Rectangle<float> area(20.0f, 100.0f, 350.0f, 50.0f);
        drawHorizontalMeterScale(g, s, area, 1000, juce::Colours::white, 1);
        const auto labels = horizontalScaleLabels(s, area, 1000, 1);
        ASSERT_EQ(labels.size(), 7u);
        for (const auto& label : labels)
            EXPECT_GT(litInAndOutside(image, {label}, label.box).first, 10) << label.text;
        // The region checked starts below the side 1 ticks, 3 pixels gap plus the tick length
        // under the area.
        const int labelTop = 150 + 3 + getScaleTickLength(1000);
        EXPECT_EQ(litInAndOutside(image, labels, {0, labelTop, 400, 300 - labelTop}).second, 0);
        // Side 2 reserves no label boxes, matching the nothing it draws.
        EXPECT_TRUE(horizontalScaleLabels(s, area, 1000, 2).empty());
    }
}
} // namespace

