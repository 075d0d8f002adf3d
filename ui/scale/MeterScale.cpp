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
    return {(int) std::ceil(font.getStringWidthFloat(text)), juce::roundToInt(font.getHeight())};
}
} // namespace

MeterScale getMeterScale(int meter, int scaleRange, int scaleMode)
{
    meter = std::clamp(meter, 0, 5);
    scaleRange = std::clamp(scaleRange, 1, 2);
    scaleMode = std::clamp(scaleMode, 0, 1);
    const ScaleRow& row = scaleTable[(scaleRange - 1) + 2 * (scaleMode + 2 * meter)];
    MeterScale s;
    s.minDb = row.minDb;
    s.maxDb = row.maxDb;
    s.scale = 1.0f / (row.maxDb - row.minDb);
    s.tickStep = row.tickStep;
    return s;
}

int getScaleTickLength(int size)
{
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
    const juce::String text = whole ? juce::String((int) db) : juce::String(db);
    return db > 0.0f ? "+" + text : text;
}

void drawVerticalMeterScale(juce::Graphics& g, const MeterScale& scale, int x, int y, int, int height, int size,
                            juce::Colour colour)
{
    const juce::Font font = getVerticalScaleFont(size);
    g.setFont(font);
    const int tickLength = getScaleTickLength(size);
    const int tickX = x - tickLength - 2;
    const float span = scale.maxDb - scale.minDb;
    const int steps = juce::roundToInt(span);

    float nextLabel = scale.minDb;
    for (int i = 0; i <= steps; ++i)
    {
        const int tickY = y + height - juce::roundToInt((float) (height * i) / span);
        const float value = scale.minDb + (float) i;
        if (value == nextLabel)
        {
            const juce::String text = formatScaleLabel(value);
            const TextBox box = measureLabel(font, text);
            g.setColour(colour);
            g.drawText(text, tickX - box.width, tickY - box.height / 2, box.width, box.height,
                       juce::Justification::centredRight, false);
            nextLabel += (float) scale.tickStep;
            g.fillRect(tickX, tickY - 1, tickLength, 3);
        }
        else
        {
            g.fillRect(tickX, tickY, tickLength, 1);
        }
    }
}

void drawHorizontalMeterScale(juce::Graphics& g, const MeterScale& scale, juce::Rectangle<float> area, int size,
                              juce::Colour colour, int side)
{
    if (side != 0 && side != 1)
        return;
    const juce::Font font = getHorizontalScaleFont(size);
    g.setFont(font);
    const int tickLength = getScaleTickLength(size);
    const int fontHeight = juce::roundToInt(font.getHeight());
    const int tickY = side == 0 ? juce::roundToInt(area.getY() - (float) tickLength) - 3
                                : juce::roundToInt(area.getBottom()) + 3;
    const int labelY = side == 0 ? tickY - fontHeight : tickY + tickLength;
    const float span = scale.maxDb - scale.minDb;
    const int steps = juce::roundToInt(span);

    float nextLabel = scale.minDb;
    for (int i = 0; i <= steps; ++i)
    {
        const float p = area.getX() + (float) i * area.getWidth() / span;
        const float value = scale.minDb + (float) i;
        if (value == nextLabel)
        {
            const juce::String text = formatScaleLabel(value);
            const TextBox box = measureLabel(font, text);
            g.setColour(colour);
            g.drawText(text, juce::roundToInt(p) - box.width / 2, labelY, box.width, box.height,
                       juce::Justification::centred, false);
            nextLabel += (float) scale.tickStep;
            g.fillRect(juce::Rectangle<float>(p - 1.5f, (float) tickY, 3.0f, (float) tickLength));
        }
        else
        {
            g.fillRect(juce::Rectangle<float>(p - 0.5f, (float) tickY, 1.0f, (float) tickLength));
        }
    }
}
