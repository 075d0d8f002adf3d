#pragma once
// Where the analysis graph puts things: histogram bars and their bins, line-graph heights,
// the waveform strips. Plain functions of sizes and settings, so that they are checked as
// tables without a display.

#include "ui/scale/MeterScale.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace analysisgraph
{
/** The loudness histogram's bin (0 … 54, for −59 … −5 dB) that the bar of a displayed level
    counts, or −1 when it counts none. In relative mode the bar of level L counts the loudness
    L + reference level. Halves round up, so that a reference level ending in .5 still gives
    every bar a bin of its own. */
int histogramBinOfLevel(float level, float referenceOffset);

/** One bar of the histogram: its left edge and width in pixels, and the bin it shows
    (−1: a gap). */
struct HistogramBar
{
    float x = 0.0f;
    float width = 0.0f;
    int bin = -1;
};

/** One bar per whole dB of the scale, from its lowest level up, sharing the width equally. */
std::vector<HistogramBar> histogramBars(const MeterScale& scale, float referenceOffset, float width);

/** The height of a bar of `count` when the largest bin holds `largest`, in floating point (a
    count times a height overflows 32 bits beyond a few million), and never above the full
    height: the analysis thread may raise a bin after its largest count was read. Nothing for
    a largest count of 0 or less. */
float histogramBarHeight(int count, int largest, float height);

/** The axis under the histogram: the graph's area narrowed by half a bar on each side, so
    that the end ticks stand under the centres of the first and last bars. */
juce::Rectangle<float> histogramAxisArea(juce::Rectangle<int> graph, const MeterScale& scale);

/** The line graph's y for a series value shown at value − offset: the scale's top at 0, its
    bottom at the height; values beyond either lie outside. */
float lineGraphY(float value, float offset, const MeterScale& scale, float height);

/** The waveform strips for a file's channels, stacked down the graph's area in whole pixels,
    and the graph's area shortened to exactly cover them. With no channels (or none known
    yet) there are no strips and the area stays. */
struct StripLayout
{
    std::vector<juce::Rectangle<int>> strips;
    juce::Rectangle<int> graph;
};
StripLayout layoutStrips(juce::Rectangle<int> graph, int numChannels);
} // namespace analysisgraph
