/*
 * Looks up each meter's dB span and label step in a fixed table, then places the ticks and labels
 * of a vertical or horizontal scale. The label functions and the draw functions use the same
 * position helpers and the same forEachTick walk, so the boxes the label functions return are
 * exactly where the draw functions put the text. A tick falls on every whole dB from minDb to
 * maxDb. Every tickStep-th tick, counted from minDb, carries a label and is drawn three pixels
 * thick instead of one.
 */
#include "ui/scale/MeterScale.h"

#include <algorithm>
#include <cmath>

namespace
{
struct ScaleRow
{
    float minDb, maxDb;
    std::int8_t tickStep;
};

// Row (range - 1) + 2 * (mode + 2 * meter). The three loudness meters follow range and mode;
// VU, PPM and reconstructed peak always span -30 .. +5 dBFS.
constexpr ScaleRow scaleTable[24] = {
    {-41, -14, 3}, {-59, -5, 9}, {-18, 9, 3}, {-36, 18, 9}, // CBS
    {-41, -14, 3}, {-59, -5, 9}, {-18, 9, 3}, {-36, 18, 9}, // BS.1770 momentary
    {-41, -14, 3}, {-59, -5, 9}, {-18, 9, 3}, {-36, 18, 9}, // BS.1770
    {-30, 5, 5},   {-30, 5, 5},  {-30, 5, 5}, {-30, 5, 5},  // VU
    {-30, 5, 5},   {-30, 5, 5},  {-30, 5, 5}, {-30, 5, 5},  // PPM
    {-30, 5, 5},   {-30, 5, 5},  {-30, 5, 5}, {-30, 5, 5},  // reconstructed peak
};

struct TextBox
{
    int width, height;
};

TextBox measureLabel(const juce::Font& font, const juce::String& text)
{
    // The width is rounded up so the measured text always fits its box; the height is rounded to
    // the nearest pixel.
    return {(int) std::ceil(font.getStringWidthFloat(text)), juce::roundToInt(font.getHeight())};
}

/** Where the ticks of a vertical scale start, left of x. */
int verticalTickX(int x, int size)
{
    // Ticks end 2 px left of x. With size 1000 the tick length is 9, so ticks start at x - 11.
    return x - getScaleTickLength(size) - 2;
}

int verticalTickY(const MeterScale& scale, int y, int height, int i)
{
    // Step i is measured up from the bottom in proportion to the span. For example, a height of
    // 270 over the 27 dB of -41..-14 puts i = 3 at y + 270 - 30.
    return y + height - juce::roundToInt((float) (height * i) / (scale.maxDb - scale.minDb));
}

/** Where the ticks of a horizontal scale start: above the area for side 0, below it for 1. */
int horizontalTickY(juce::Rectangle<float> area, int size, int side)
{
    // For side 0 the ticks end 3 px above the area's top edge; for side 1 they start 3 px below
    // its bottom edge.
    return side == 0 ? juce::roundToInt(area.getY() - (float) getScaleTickLength(size)) - 3
                     : juce::roundToInt(area.getBottom()) + 3;
}

float horizontalTickX(const MeterScale& scale, juce::Rectangle<float> area, int i)
{
    // Kept as a float so the draw function can centre sub-pixel ticks; the label function rounds
    // it itself.
    return area.getX() + (float) i * area.getWidth() / (scale.maxDb - scale.minDb);
}

/** Calls `tick` for every whole dB of the scale from minDb up, with its step number and
    whether it carries a label: minDb, minDb + tickStep, … (the values are compared exactly, as
    every row of the table lies on whole dB). */
template <typename Tick>
void forEachTick(const MeterScale& scale, Tick&& tick)
{
    // The span is a whole number of dB, so the loop visits steps + 1 ticks, including both ends.
    const int steps = juce::roundToInt(scale.maxDb - scale.minDb);
    float nextLabel = scale.minDb;
    for (int i = 0; i <= steps; ++i)
    {
        // Labels fall at minDb and then every tickStep. For -41..-14 with step 3, that gives 28
        // ticks, 10 of them labelled: -41, -38, …, -14.
        const bool labelled = scale.minDb + (float) i == nextLabel;
        if (labelled)
            nextLabel += (float) scale.tickStep;
        tick(i, scale.minDb + (float) i, labelled);
    }
}
} // namespace

MeterScale getMeterScale(int meter, int scaleRange, int scaleMode)
{
    meter = std::clamp(meter, 0, 5);
    scaleRange = std::clamp(scaleRange, 1, 2);
    scaleMode = std::clamp(scaleMode, 0, 1);
    // For example, meter 2, range 2 and mode 1 give (2 - 1) + 2 * (1 + 2 * 2) = 11, the row {-36,
    // 18, 9}.
    const ScaleRow& row = scaleTable[(scaleRange - 1) + 2 * (scaleMode + 2 * meter)];
    MeterScale s;
    s.minDb = row.minDb;
    s.maxDb = row.maxDb;
    // A 27 dB span such as -41..-14 gives 1/27, so that (value - minDb) * scale runs from 0 to 1.
    s.scale = 1.0f / (row.maxDb - row.minDb);
    s.tickStep = row.tickStep;
    return s;
}

int getScaleTickLength(int size)
{
    // The analysis graph's 650 gives 5.85, which rounds to 6 px.
    return juce::roundToInt((float) size * 0.009f);
}

juce::Font makeScaleFont(float height, int styleFlags)
{
    return juce::Font(std::clamp(height, 0.1f, 10000.0f), styleFlags);
}

juce::Font getVerticalScaleFont(int size)
{
    return makeScaleFont((float) size * 0.024f);
}

juce::Font getHorizontalScaleFont(int size)
{
    return makeScaleFont((float) size * 0.027f);
}

juce::String formatScaleLabel(float db)
{
    // The tables hold whole dB; anything else keeps its decimals rather than lose them.
    const bool whole = db == std::floor(db) && std::abs(db) < 1.0e6f;
    // Whole values go through int so that "-41" shows without decimals. The 1e6 bound keeps that
    // cast within int's range. Zero gets no sign.
    const juce::String text = whole ? juce::String((int) db) : juce::String(db);
    return db > 0.0f ? "+" + text : text;
}

std::vector<ScaleLabel> verticalScaleLabels(const MeterScale& scale, int x, int y, int height, int size)
{
    const juce::Font font = getVerticalScaleFont(size);
    const int tickX = verticalTickX(x, size);
    std::vector<ScaleLabel> labels;
    forEachTick(scale, [&](int i, float value, bool labelled) {
        if (!labelled)
            return;
        const juce::String text = formatScaleLabel(value);
        const TextBox box = measureLabel(font, text);
        const int tickY = verticalTickY(scale, y, height, i);
        // The box's right edge is on tickX and it is centred vertically on the tick.
        labels.push_back({text, {tickX - box.width, tickY - box.height / 2, box.width, box.height}});
    });
    return labels;
}

std::vector<ScaleLabel> horizontalScaleLabels(const MeterScale& scale, juce::Rectangle<float> area, int size,
                                              int side)
{
    std::vector<ScaleLabel> labels;
    if (side != 0 && side != 1)
        return labels;
    const juce::Font font = getHorizontalScaleFont(size);
    const int tickY = horizontalTickY(area, size, side);
    // For side 0 the label sits one font height above the ticks' start. For side 1 it starts where
    // the ticks end.
    const int labelY = side == 0 ? tickY - juce::roundToInt(font.getHeight()) : tickY + getScaleTickLength(size);
    forEachTick(scale, [&](int i, float value, bool labelled) {
        if (!labelled)
            return;
        const juce::String text = formatScaleLabel(value);
        const TextBox box = measureLabel(font, text);
        const int centre = juce::roundToInt(horizontalTickX(scale, area, i));
        // The box is centred horizontally on the tick's rounded position.
        labels.push_back({text, {centre - box.width / 2, labelY, box.width, box.height}});
    });
    return labels;
}

void drawVerticalMeterScale(juce::Graphics& g, const MeterScale& scale, int x, int y, int, int height, int size,
                            juce::Colour colour)
{
    g.setColour(colour);
    g.setFont(getVerticalScaleFont(size));
    // All labels are drawn before any ticks, in the same colour.
    for (const auto& label : verticalScaleLabels(scale, x, y, height, size))
        g.drawText(label.text, label.box, juce::Justification::centredRight, false);

    const int tickLength = getScaleTickLength(size);
    const int tickX = verticalTickX(x, size);
    forEachTick(scale, [&](int i, float, bool labelled) {
        const int tickY = verticalTickY(scale, y, height, i);
        if (labelled)
            g.fillRect(tickX, tickY - 1, tickLength, 3);
        else
            g.fillRect(tickX, tickY, tickLength, 1);
    });
}

void drawHorizontalMeterScale(juce::Graphics& g, const MeterScale& scale, juce::Rectangle<float> area, int size,
                              juce::Colour colour, int side)
{
    // Checked before setting the colour and font, so the Graphics state is left untouched for an
    // invalid side.
    if (side != 0 && side != 1)
        return;
    g.setColour(colour);
    g.setFont(getHorizontalScaleFont(size));
    for (const auto& label : horizontalScaleLabels(scale, area, size, side))
        g.drawText(label.text, label.box, juce::Justification::centred, false);

    const float tickLength = (float) getScaleTickLength(size);
    const float tickY = (float) horizontalTickY(area, size, side);
    forEachTick(scale, [&](int i, float, bool labelled) {
        const float p = horizontalTickX(scale, area, i);
        // Labelled ticks are 3 px wide and centred on p, like the vertical scale's thick ticks.
        if (labelled)
            g.fillRect(juce::Rectangle<float>(p - 1.5f, tickY, 3.0f, tickLength));
        else
            g.fillRect(juce::Rectangle<float>(p - 0.5f, tickY, 1.0f, tickLength));
    });
}
