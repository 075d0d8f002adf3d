#pragma once
// Where the analysis page puts its parts for its size, and where its graph's axis draws its
// labels: plain arithmetic on sizes and fonts, so that it is checked as a table without a
// display. The axis is painted by the page beneath its children; the layout keeps every
// label clear of them.

#include "ui/scale/MeterScale.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace analysistab
{
constexpr int lineGraphMode = 1;
constexpr int histogramMode = 2;
/** The line graph's axis is scaled from a fixed length, whatever the page's size. */
constexpr int lineGraphScaleSize = 650;

struct PageLayoutInputs
{
    int width = 0, height = 0;
    int numChannels = 0;           // of the file shown: its waveform strips shorten the graph
    int integratedLegendWidth = 0; // the legend's text in its font, in whole pixels
};

struct PageLayout
{
    juce::Rectangle<int> listBox, addButton, removeButton;
    juce::Rectangle<int> graphArea; // the graph's place before the waveform strips shorten it
    juce::Rectangle<int> graph;
    juce::Rectangle<int> colourSelector, okButton, cancelButton, resetButton;
    juce::Rectangle<int> integratedColourButton, integratedLegend, cbsColourButton, cbsLegend, graphModeBox;
    juce::Rectangle<int> fileName;
    std::array<juce::Rectangle<int>, 4> rowTitles, rowValues; // integrated, LRA, peak, count
    juce::Rectangle<int> integratedUnit, peakUnit;
    int histogramScaleSize = 0; // the length the histogram's axis scales its font and ticks from
};

/** The page's parts. The file list gives up width on its right, and the legends and the graph-
    mode box below the graph move down, where the labels of the graph's axis need the room, for
    every scale the axis can show; a tall narrow page draws the histogram's labels smaller, so
    that neighbours never overlap. */
PageLayout layoutPage(const PageLayoutInputs& in);

/** The scales the graph's axis can show: the CBS meter's, for both scale ranges and modes. */
std::array<MeterScale, 4> graphAxisScales();

/** The labels of the graph's axis in a graph mode, where drawGraphAxis draws them: left of the
    graph for the line graph, under it for the histogram; none for another mode. */
std::vector<ScaleLabel> graphAxisLabels(int graphMode, const MeterScale& scale, juce::Rectangle<int> graph,
                                        int histogramScaleSize);

/** Draws the graph's axis in white, as graphAxisLabels places its labels. */
void drawGraphAxis(juce::Graphics& g, int graphMode, const MeterScale& scale, juce::Rectangle<int> graph,
                   int histogramScaleSize);
} // namespace analysistab
