#include "analysis/tab/PageLayout.h"

#include "analysis/tab/GraphGeometry.h"
#include "engine/processor/MeterTable.h"

#include <algorithm>

namespace analysistab
{
namespace
{
/** Free pixels between a label of the axis and any other part of the page. */
constexpr int labelClearance = 4;
/** How far below the graph the legends and the graph-mode box stand when the axis leaves them
    room (the box 32, the legends 35). */
constexpr int controlsBelowGraph = 32;
constexpr float rowTops[] = {0.81f, 0.851f, 0.892f, 0.933f};

/** What juce::Component::setBoundsRelative gives inside a parent of this size. */
juce::Rectangle<int> relativeBounds(int width, int height, float x, float y, float w, float h)
{
    const auto pw = float(width), ph = float(height);
    return {juce::roundToInt(x * pw), juce::roundToInt(y * ph), juce::roundToInt(w * pw), juce::roundToInt(h * ph)};
}

/** The labels of the axis in both modes and for every scale it can show. */
std::vector<juce::Rectangle<int>> everyAxisLabel(juce::Rectangle<int> graph, int histogramScaleSize)
{
    std::vector<juce::Rectangle<int>> boxes;
    for (const auto& scale : graphAxisScales())
        for (int mode : {lineGraphMode, histogramMode})
            for (const auto& label : graphAxisLabels(mode, scale, graph, histogramScaleSize))
                boxes.push_back(label.box);
    return boxes;
}

/** Whether the histogram's labels, drawn at this size, stand apart from each other, right of
    the list and within the page, for every scale. */
bool histogramLabelsFit(juce::Rectangle<int> graph, int size, int listRight, int pageWidth)
{
    for (const auto& scale : graphAxisScales())
    {
        const auto labels = graphAxisLabels(histogramMode, scale, graph, size);
        if (labels.empty())
            continue;
        if (labels.front().box.getX() < listRight + labelClearance || labels.back().box.getRight() > pageWidth)
            return false;
        for (size_t i = 1; i < labels.size(); ++i)
            if (labels[i - 1].box.getRight() + labelClearance > labels[i].box.getX())
                return false;
    }
    return true;
}

/** The page's height, the size the histogram's axis is drawn at, or the largest size below it
    at which its labels fit. */
int histogramScaleSizeFor(juce::Rectangle<int> graph, int pageHeight, int listRight, int pageWidth)
{
    if (histogramLabelsFit(graph, pageHeight, listRight, pageWidth))
        return pageHeight;
    int fits = 1, fails = pageHeight; // labels grow with the size
    while (fails - fits > 1)
    {
        const int middle = fits + (fails - fits) / 2;
        (histogramLabelsFit(graph, middle, listRight, pageWidth) ? fits : fails) = middle;
    }
    return fits;
}
} // namespace

std::array<MeterScale, 4> graphAxisScales()
{
    return {getMeterScale(cbsMeter, 1, 0), getMeterScale(cbsMeter, 2, 0), getMeterScale(cbsMeter, 1, 1),
            getMeterScale(cbsMeter, 2, 1)};
}

std::vector<ScaleLabel> graphAxisLabels(int graphMode, const MeterScale& scale, juce::Rectangle<int> graph,
                                        int histogramScaleSize)
{
    switch (graphMode)
    {
    case lineGraphMode:
        return verticalScaleLabels(scale, graph.getX(), graph.getY(), graph.getHeight(), lineGraphScaleSize);
    case histogramMode:
        return horizontalScaleLabels(scale, analysisgraph::histogramAxisArea(graph, scale), histogramScaleSize, 1);
    default:
        return {};
    }
}

void drawGraphAxis(juce::Graphics& g, int graphMode, const MeterScale& scale, juce::Rectangle<int> graph,
                   int histogramScaleSize)
{
    switch (graphMode)
    {
    case lineGraphMode:
        drawVerticalMeterScale(g, scale, graph.getX(), graph.getY(), graph.getWidth(), graph.getHeight(),
                               lineGraphScaleSize, juce::Colours::white);
        break;
    case histogramMode:
        drawHorizontalMeterScale(g, scale, analysisgraph::histogramAxisArea(graph, scale), histogramScaleSize,
                                 juce::Colours::white, 1);
        break;
    default:
        break;
    }
}

PageLayout layoutPage(const PageLayoutInputs& in)
{
    const int w = in.width, h = in.height;
    PageLayout out;
    out.listBox = relativeBounds(w, h, 0.05f, 0.1f, 0.2f, 0.8f);
    out.graphArea = relativeBounds(w, h, 0.3f, 0.1f, 0.65f, 0.6f);
    const auto g = out.graph = analysisgraph::layoutStrips(out.graphArea, in.numChannels).graph;

    // The line graph's labels stand left of the graph, right of the list.
    int labelsLeft = g.getX();
    for (const auto& scale : graphAxisScales())
        for (const auto& label : graphAxisLabels(lineGraphMode, scale, g, 0))
            labelsLeft = std::min(labelsLeft, label.box.getX());
    const int listRight = std::min(out.listBox.getRight(), labelsLeft - labelClearance);
    out.listBox.setWidth(std::max(0, listRight - out.listBox.getX()));

    // The histogram's labels stand below the graph, above the legends and the graph-mode box,
    // also when another file's strips give the graph back its whole area.
    out.histogramScaleSize = histogramScaleSizeFor(g, h, out.listBox.getRight(), w);
    int labelsBottom = out.graphArea.getBottom();
    for (const auto& box : everyAxisLabel(out.graphArea, out.histogramScaleSize))
        labelsBottom = std::max(labelsBottom, box.getBottom());
    const int controlsTop = std::max(g.getBottom() + controlsBelowGraph, labelsBottom + labelClearance);

    out.colourSelector = relativeBounds(w, h, 0.4f, 0.3f, 0.45f, 0.35f);
    const auto s = out.colourSelector;
    const int selectorCentre = s.getX() + juce::roundToInt(float(s.getWidth()) * 0.5f);
    out.okButton = juce::Rectangle<int>(60, 30).withCentre({selectorCentre - 80, s.getBottom() + 30});
    out.cancelButton = juce::Rectangle<int>(60, 30).withCentre({selectorCentre, s.getBottom() + 30});
    out.resetButton = juce::Rectangle<int>(60, 30).withCentre({selectorCentre + 80, s.getBottom() + 30});

    const auto l = out.listBox;
    out.addButton = {l.getX() + l.getWidth() / 2 - 40, l.getBottom() + 10, 40, 30};
    out.removeButton = {l.getX() + l.getWidth() / 2, l.getBottom() + 10, 40, 30};

    out.cbsColourButton = {g.getX() + g.getWidth() / 2 + 10, controlsTop + 3, 15, 15};
    out.cbsLegend = {out.cbsColourButton.getRight(), out.cbsColourButton.getY(), 100, 15};
    out.integratedLegend = {out.cbsColourButton.getX() - 20 - in.integratedLegendWidth, out.cbsColourButton.getY(),
                            in.integratedLegendWidth, out.cbsColourButton.getHeight()};
    out.integratedColourButton = {out.integratedLegend.getX() - 15, out.integratedLegend.getY(), 15, 15};
    out.graphModeBox = {g.getX() + juce::roundToInt(float(g.getWidth()) * 0.65f), controlsTop, 150, 20};
    out.fileName = {g.getX(), juce::roundToInt(float(h) * 0.03f), g.getWidth(), 30};

    for (size_t row = 0; row < 4; ++row)
    {
        out.rowTitles[row] = relativeBounds(w, h, 0.33f, rowTops[row], 0.3f, 0.03f);
        out.rowValues[row] = relativeBounds(w, h, 0.635f, rowTops[row], 0.1f, 0.03f);
    }
    const auto& integratedValue = out.rowValues[0];
    out.integratedUnit = {integratedValue.getRight(), integratedValue.getY(), 50, integratedValue.getHeight()};
    out.peakUnit = {integratedValue.getRight(), out.rowValues[2].getY(), 50, integratedValue.getHeight()};
    return out;
}
} // namespace analysistab
