#pragma once
// The dB scales of the meters and of the analysis graph: which span each meter shows for the
// scale range and mode, and how a scale's ticks and labels are drawn.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

/** The span of one meter's bar. */
struct MeterScale
{
    float minDb = -30.0f;          // value at the start of the bar
    float maxDb = 5.0f;            // value at its end
    float scale = 1.0f / 35.0f;    // 1 / (maxDb - minDb): (value - minDb) * scale is the fraction
    std::int32_t tickStep = 5;     // dB between two labelled ticks
};

/** The scale of `meter` (0..5, the meter table's rows) for "Scale range" (1 "EBU +9 Scale",
    2 "EBU +18 Scale") and "Scale mode" (0 absolute, 1 relative). Values outside those ranges
    (a damaged settings file) read as the nearest one, never past the table. */
MeterScale getMeterScale(int meter, int scaleRange, int scaleMode);

/** Tick length and fonts, scaled from a length: the display passes its height, the analysis
    graph a fixed 650. Font heights are kept within 0.1 .. 10000. */
int getScaleTickLength(int size);
juce::Font getVerticalScaleFont(int size);
juce::Font getHorizontalScaleFont(int size);

/** A font of the given height, clamped to 0.1 .. 10000 so a degenerate size draws nothing odd. */
juce::Font makeScaleFont(float height, int styleFlags = juce::Font::plain);

/** "-41", "0", "+9": whole dB without decimals, a sign before positive values. */
juce::String formatScaleLabel(float db);

/** One label of a scale: its text and the box it is drawn in (as wide as the text, as high as
    the font). */
struct ScaleLabel
{
    juce::String text;
    juce::Rectangle<int> box;
};

/** The labels that drawVerticalMeterScale draws with these arguments, where it draws them:
    right-aligned left of the ticks, each centred on its tick. */
std::vector<ScaleLabel> verticalScaleLabels(const MeterScale& scale, int x, int y, int height, int size);

/** The labels that drawHorizontalMeterScale draws with these arguments, where it draws them:
    each centred on its tick, above or below the ticks; none for a side other than 0 and 1. */
std::vector<ScaleLabel> horizontalScaleLabels(const MeterScale& scale, juce::Rectangle<float> area, int size,
                                              int side);

/** Ticks and labels to the left of x, from y + height (minDb) up to y (maxDb). */
void drawVerticalMeterScale(juce::Graphics& g, const MeterScale& scale, int x, int y, int width, int height,
                            int size, juce::Colour colour);

/** Ticks and labels along the area's width: above it for side 0, below it for side 1; any
    other side draws nothing. */
void drawHorizontalMeterScale(juce::Graphics& g, const MeterScale& scale, juce::Rectangle<float> area, int size,
                              juce::Colour colour, int side);
