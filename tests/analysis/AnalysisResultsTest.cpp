#include "analysis/engine/AnalysisResults.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

TEST(AnalysisResults, HistogramBinsTakeHalfOpenIntervalsOfOneDecibel)
{
    struct Case
    {
        float loudness;
        int bin; // −1: not counted
    };
    const Case cases[] = {
        {-58.5f, 0},   {-58.49f, 1}, {-59.49f, 0}, {-59.5f, -1}, {-60.0f, -1}, {-4.5f, 54}, {-4.4f, -1},
        {-5.0f, 54},   {-23.0f, 36}, {-22.6f, 36}, {-22.5f, 36}, {-22.4f, 37}, {0.0f, -1}, {-FLT_MAX, -1},
        {FLT_MAX, -1}, {std::numeric_limits<float>::quiet_NaN(), -1}, {-std::numeric_limits<float>::infinity(), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnalysisResults::binOf(c.loudness), c.bin) << c.loudness;
}

TEST(AnalysisResults, CountsAndTheLargestCountFollowTheLoudnessValues)
{
    AnalysisResults results;
    for (float loudness : {-23.0f, -23.2f, -40.0f, -FLT_MAX, -3.0f, -22.9f})
        results.addToHistogram(loudness);
    EXPECT_EQ(results.binCount(36), 3);
    EXPECT_EQ(results.binCount(19), 1);
    EXPECT_EQ(results.getLargestBinCount(), 3);
    int total = 0;
    for (int bin = 0; bin < AnalysisResults::numBins; ++bin)
        total += results.binCount(bin);
    EXPECT_EQ(total, 4);

    results.blocks.add(AnalysisBlockResult());
    results.integratedLoudness = -20.0f;
    results.peaksOver0dBFS = 4;
    results.numChannels = 2;
    results.lengthInSamples = 480;
    results.reset(100);
    EXPECT_TRUE(results.blocks.isEmpty());
    EXPECT_EQ(results.getLargestBinCount(), 0);
    EXPECT_EQ(results.binCount(36), 0);
    EXPECT_EQ(results.integratedLoudness, -FLT_MAX);
    EXPECT_EQ(results.peaksOver0dBFS, 0);
    EXPECT_EQ(results.numChannels, 2); // kept: set when the analysis starts
    EXPECT_EQ(results.lengthInSamples, 480);
}

namespace
{
AnalysisBlockResult block(juce::int64 start, int frames, float cbs, float bs1770)
{
    AnalysisBlockResult b;
    b.startSample = start;
    b.numSamples = frames;
    b.cbsLevel = cbs;
    b.bs1770Loudness = bs1770;
    return b;
}
} // namespace

TEST(AnalysisGraphData, PointsTakeTheHighestValuesOfTheirSlices)
{
    AnalysisResults results;
    results.sampleRate = 48000.0;
    const float bs[] = {-30.0f, -20.0f, -25.0f, -FLT_MAX};
    for (int k = 0; k < 4; ++k)
        results.blocks.add(block(480 * k, 480, -10.0f * static_cast<float>(k), bs[k]));
    results.lengthInSamples = 4 * 480;

    AnalysisGraphData graph;
    graph.build(2, results);
    ASSERT_EQ(graph.numPoints, 2);
    // Each slice ends at 960 and 1920 frames; the records reaching into a slice count for it.
    EXPECT_EQ(graph.cbsPoints, juce::Array<float>({0.0f, -20.0f}));
    EXPECT_EQ(graph.bs1770Points, juce::Array<float>({-20.0f, -25.0f}));

    // More points than records: a record spans several slices; the slices past the end read −200.
    graph.build(8, results);
    EXPECT_EQ(graph.bs1770Points, juce::Array<float>({-30.0f, -20.0f, -20.0f, -20.0f, -25.0f, -25.0f, -200.0f, -200.0f}));

    // Values are clamped to −200 … 200.
    results.blocks.getReference(0).cbsLevel = 500.0f;
    graph.build(1, results);
    EXPECT_EQ(graph.cbsPoints, juce::Array<float>({200.0f}));

    // Without records nothing changes; prepare(0) empties.
    AnalysisResults empty;
    graph.build(5, empty);
    EXPECT_EQ(graph.numPoints, 1);
    graph.prepare(0);
    EXPECT_EQ(graph.numPoints, 0);
    EXPECT_TRUE(graph.cbsPoints.isEmpty());
}

TEST(AnalysisGraphData, SliceEndsAreAtTheFilesOwnRate)
{
    // 44.1 kHz: starts step by 441 while each record gives 480 frames at 48 kHz.
    AnalysisResults results;
    results.sampleRate = 44100.0;
    for (int k = 0; k < 10; ++k)
        results.blocks.add(block(441 * k, 480, static_cast<float>(k), static_cast<float>(k)));
    results.lengthInSamples = 4800;
    AnalysisGraphData graph;
    graph.build(2, results);
    // Slice 1 ends at round(2400 × 0.91875) = 2205 = 5 × 441; record 4 (1764 + 480 > 2205) is the
    // last one it takes, and it counts for slice 2 as well.
    EXPECT_EQ(graph.cbsPoints, juce::Array<float>({4.0f, 9.0f}));
}
