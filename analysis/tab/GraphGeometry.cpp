#include "analysis/tab/GraphGeometry.h"

#include "analysis/engine/AnalysisResults.h"

#include <cmath>

namespace analysisgraph
{
int histogramBinOfLevel(float level, float referenceOffset)
{
    const float position = std::floor(level + referenceOffset - float(AnalysisResults::lowestBinDb) + 0.5f);
    // Compared as a float first: a damaged offset must not reach the conversion to int.
    if (!(position >= 0.0f && position < float(AnalysisResults::numBins)))
        return -1;
    return static_cast<int>(position);
}

std::vector<HistogramBar> histogramBars(const MeterScale& scale, float referenceOffset, float width)
{
    const int numBars = juce::roundToInt(scale.maxDb - scale.minDb) + 1;
    const float barWidth = width / float(numBars);
    std::vector<HistogramBar> bars(static_cast<size_t>(numBars));
    for (int i = 0; i < numBars; ++i)
    {
        auto& bar = bars[static_cast<size_t>(i)];
        bar.x = float(i) * barWidth;
        bar.width = barWidth;
        bar.bin = histogramBinOfLevel(scale.minDb + float(i), referenceOffset);
    }
    return bars;
}

float histogramBarHeight(int count, int largest, float height)
{
    if (largest <= 0 || count <= 0)
        return 0.0f;
    return juce::jmin(height, float(double(count) * double(height) / double(largest)));
}

juce::Rectangle<float> histogramAxisArea(juce::Rectangle<int> graph, const MeterScale& scale)
{
    const float halfBar = float(graph.getWidth()) / (scale.maxDb - scale.minDb + 1.0f) * 0.5f;
    return graph.toFloat().reduced(halfBar, 0.0f);
}

float lineGraphY(float value, float offset, const MeterScale& scale, float height)
{
    return height * (scale.maxDb - (value - offset)) / (scale.maxDb - scale.minDb);
}

StripLayout layoutStrips(juce::Rectangle<int> graph, int numChannels)
{
    StripLayout layout;
    layout.graph = graph;
    if (numChannels <= 0)
        return layout;
    const int stripHeight = graph.getHeight() / numChannels;
    for (int i = 0; i < numChannels; ++i)
        layout.strips.push_back({graph.getX(), graph.getY() + i * stripHeight, graph.getWidth(), stripHeight});
    layout.graph.setHeight(numChannels * stripHeight);
    return layout;
}
} // namespace analysisgraph
