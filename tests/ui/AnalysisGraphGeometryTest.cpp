// The analysis graph's geometry and texts, as tables: histogram bars and their bins, bar heights,
// the line graph's points, the waveform strips, the result rows, and the page's layout around
// the labels of the graph's axis.

#include "analysis/engine/AnalysisResults.h"
#include "analysis/tab/GraphGeometry.h"
#include "analysis/tab/PageLayout.h"
#include "analysis/tab/ResultText.h"

#include "PageOfWindow.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <set>

using namespace analysisgraph;

namespace
{
struct BinCase
{
    int range, mode;
    float referenceOffset;
    int numBars;
    float firstLevel;
    int firstBin, lastBin; // of the first and last bars
};

TEST(AnalysisHistogram, BarsAndTheirBins)
{
    const BinCase cases[] = {
        // Absolute: 28 bars for -41 … -14 dB, 55 for -59 … -5 dB (every bin).
        {1, 0, 0.0f, 28, -41, 18, 45},
        {2, 0, 0.0f, 55, -59, 0, 54},
        // Relative to -23: the bar of displayed level L counts the loudness L - 23.
        {1, 1, -23.0f, 28, -18, 18, 45},
        {2, 1, -23.0f, 55, -36, 0, 54},
        // A reference level ending in .5: halves round up, every bar its own bin.
        {1, 1, -20.5f, 28, -18, 21, 48},
        {2, 1, -20.5f, 55, -36, 3, -1}, // the top bars stand for loudness above the bins
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "range " << c.range << " mode " << c.mode << " offset " << c.referenceOffset);
        const auto scale = getMeterScale(1, c.range, c.mode);
        const auto bars = histogramBars(scale, c.referenceOffset, 550.0f);
        ASSERT_EQ(int(bars.size()), c.numBars);
        EXPECT_EQ(scale.minDb, c.firstLevel);
        EXPECT_EQ(bars.front().bin, c.firstBin);
        EXPECT_EQ(bars.back().bin, c.lastBin);
        // Each bin is shown at most once, and the bins shown follow each other without a gap.
        std::set<int> seen;
        int previous = -1;
        for (const auto& bar : bars)
        {
            if (bar.bin < 0)
                continue;
            EXPECT_TRUE(seen.insert(bar.bin).second) << "bin " << bar.bin << " repeated";
            if (previous >= 0)
            {
                EXPECT_EQ(bar.bin, previous + 1);
            }
            previous = bar.bin;
        }
        // Float widths: the bars fill the width exactly, whatever the division leaves.
        EXPECT_FLOAT_EQ(bars.back().x + bars.back().width, 550.0f);
        EXPECT_FLOAT_EQ(bars.front().width, 550.0f / float(c.numBars));
    }
}

TEST(AnalysisHistogram, BinOfALevel)
{
    const struct
    {
        float level, offset;
        int bin;
    } cases[] = {
        {-59, 0, 0}, {-5, 0, 54}, {-4, 0, -1}, {-60, 0, -1}, {-18, -23, 18}, {9, -23, 45},
        {-18, -20.5f, 21}, {-17, -20.5f, 22}, {-16, -20.5f, 23}, // -38.5, -37.5, -36.5: up
        {-38.5f, 0, 21}, {-39.5f, 0, 20},                        // the same halves in absolute mode
        {0, FLT_MAX, -1}, {0, -FLT_MAX, -1}, {0, std::numeric_limits<float>::quiet_NaN(), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(histogramBinOfLevel(c.level, c.offset), c.bin) << c.level << " " << c.offset;
}

TEST(AnalysisHistogram, BarHeights)
{
    const struct
    {
        int count, largest;
        float height, expected;
    } cases[] = {
        {5, 0, 300, 0},                   // nothing counted: no bar, no division by zero
        {0, 10, 300, 0},                  //
        {10, 10, 300, 300},               // the largest bin reaches the top
        {5, 10, 300, 150},                //
        {12, 10, 300, 300},               // a bin raised after the largest was read: clamped
        {4400000, 8800000, 401, 200.5f},  // beyond 2^32 / height: no overflow
        {2147483647, 2147483647, 401, 401}, //
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(histogramBarHeight(c.count, c.largest, c.height), c.expected) << c.count << " " << c.largest;
}

TEST(AnalysisHistogram, AxisEndsUnderTheOuterBars)
{
    const auto scale = getMeterScale(0, 1, 0); // 28 bars
    const auto area = histogramAxisArea({100, 50, 560, 300}, scale);
    EXPECT_FLOAT_EQ(area.getX(), 110.0f);
    EXPECT_FLOAT_EQ(area.getRight(), 650.0f);
    EXPECT_FLOAT_EQ(area.getY(), 50.0f);
    EXPECT_FLOAT_EQ(area.getHeight(), 300.0f);
}

TEST(AnalysisLineGraph, LevelsToHeights)
{
    const auto scale = getMeterScale(0, 1, 0); // -41 … -14
    EXPECT_FLOAT_EQ(lineGraphY(-14.0f, 0.0f, scale, 270.0f), 0.0f);
    EXPECT_FLOAT_EQ(lineGraphY(-41.0f, 0.0f, scale, 270.0f), 270.0f);
    EXPECT_FLOAT_EQ(lineGraphY(-27.5f, 0.0f, scale, 270.0f), 135.0f);
    // A CBS value at max - (gain + 10) + reference offset lies on the top edge.
    const float gain = 3.0f, reference = -23.0f;
    const auto relative = getMeterScale(0, 1, 1); // -18 … +9
    const float offset = reference - (gain + 10.0f);
    EXPECT_FLOAT_EQ(lineGraphY(relative.maxDb - (gain + 10.0f) + reference, offset, relative, 270.0f), 0.0f);
    EXPECT_GT(lineGraphY(-200.0f, 0.0f, scale, 270.0f), 270.0f); // below the bottom: clipped
}

/** Records of 10 ms chunks at 48 kHz, with the given levels. */
void fill(AnalysisResults& r, int numBlocks, float (*cbs)(int), float (*bs)(int))
{
    r.sampleRate = 48000.0;
    r.blocks.ensureStorageAllocated(numBlocks);
    for (int i = 0; i < numBlocks; ++i)
    {
        AnalysisBlockResult block;
        block.numSamples = 480;
        block.startSample = juce::int64(i) * 480;
        block.cbsLevel = cbs(i);
        block.bs1770Loudness = bs(i);
        r.blocks.add(block);
        r.lengthInSamples += 480;
    }
}

TEST(AnalysisLineGraph, PointsOfAShortFileRepeatEachRecord)
{
    // Five records for 800 points: fewer records than pixels.
    AnalysisResults r;
    fill(r, 5, [](int i) { return -30.0f + float(i); }, [](int i) { return -20.0f - float(i); });
    AnalysisGraphData data;
    data.build(800, r);
    ASSERT_EQ(data.numPoints, 800);
    for (int p = 0; p < 800; ++p)
    {
        // Point p covers samples up to 2400 (p + 1) / 800; the record that crosses its end
        // counts for it too.
        const int lastRecord = juce::jmin(4, int(juce::int64(2400) * (p + 1) / 800 / 480));
        EXPECT_EQ(data.cbsPoints[p], -30.0f + float(lastRecord)) << p;
        EXPECT_GT(data.bs1770Points[p], -200.0f) << p; // no gap between records
    }
    EXPECT_FLOAT_EQ(data.cbsPoints.getLast(), -26.0f);
    EXPECT_FLOAT_EQ(data.bs1770Points.getFirst(), -20.0f);
}

TEST(AnalysisLineGraph, PointsOfThreeHours)
{
    // 1,080,000 records; a loud minute in the middle must show in exactly its share of points.
    const int numBlocks = 3 * 3600 * 100;
    AnalysisResults r;
    fill(r, numBlocks, [](int i) { return i >= 540000 && i < 546000 ? -10.0f : -40.0f; },
         [](int i) { return i == 0 ? -FLT_MAX : -23.0f; });
    AnalysisGraphData data;
    data.build(1000, r);
    ASSERT_EQ(data.numPoints, 1000);
    // Point i covers the records up to the one that crosses its end, 10.8 s later each: the
    // loud minute from 5400 s shows in points 499 (whose end it starts at) to 505.
    for (int p = 0; p < 1000; ++p)
        EXPECT_EQ(data.cbsPoints[p], p >= 499 && p <= 505 ? -10.0f : -40.0f) << p;
    EXPECT_EQ(data.bs1770Points[0], -23.0f); // the no-value marker of the first record is outshone
    EXPECT_EQ(data.bs1770Points[999], -23.0f);
}

TEST(AnalysisWaveforms, StripsPerChannelCount)
{
    const juce::Rectangle<int> graph{216, 60, 468, 361};
    for (int n = 0; n <= 8; ++n)
    {
        SCOPED_TRACE(n);
        const auto layout = layoutStrips(graph, n);
        ASSERT_EQ(int(layout.strips.size()), n);
        if (n == 0)
        {
            EXPECT_EQ(layout.graph, graph); // channel count not known yet: the area stays
            continue;
        }
        const int h = 361 / n;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(layout.strips[size_t(i)], juce::Rectangle<int>(216, 60 + i * h, 468, h));
        EXPECT_EQ(layout.graph, juce::Rectangle<int>(216, 60, 468, n * h)); // shortened to the strips
    }
}

TEST(AnalysisResultRows, Texts)
{
    using namespace resulttext;
    EXPECT_EQ(integrated(-23.04f, 0.0f), "-23.0");
    EXPECT_EQ(integrated(-23.0f, -23.0f), "0.0");
    EXPECT_EQ(integrated(200.0f, 0.0f), "");
    EXPECT_EQ(integrated(-200.0f, 0.0f), "");
    EXPECT_EQ(integrated(-190.0f, 20.0f), "");
    EXPECT_EQ(integrated(-FLT_MAX, 0.0f), "");
    EXPECT_EQ(loudnessRange(0.0f), "0.0");
    EXPECT_EQ(loudnessRange(7.26f), "7.3");
    EXPECT_EQ(loudnessRange(-FLT_MAX), "");
    EXPECT_EQ(highestPeak(3.5f), "3.5");
    EXPECT_EQ(highestPeak(-200.0f), "-200.0");
    EXPECT_EQ(highestPeak(-FLT_MAX), "");
    EXPECT_EQ(count(0), "0");
    EXPECT_EQ(count(1234567), "1234567");
}

/** The parts of the page that are shown over the axis it paints (the colour editor, hidden
    until asked for, is meant to cover everything). */
std::vector<std::pair<const char*, juce::Rectangle<int>>> shownParts(const analysistab::PageLayout& layout)
{
    std::vector<std::pair<const char*, juce::Rectangle<int>>> parts{
        {"list", layout.listBox},
        {"add", layout.addButton},
        {"remove", layout.removeButton},
        {"integrated colour", layout.integratedColourButton},
        {"integrated legend", layout.integratedLegend},
        {"CBS colour", layout.cbsColourButton},
        {"CBS legend", layout.cbsLegend},
        {"graph mode", layout.graphModeBox},
        {"file name", layout.fileName},
        {"integrated unit", layout.integratedUnit},
        {"peak unit", layout.peakUnit},
    };
    for (size_t row = 0; row < 4; ++row)
    {
        parts.push_back({"row title", layout.rowTitles[row]});
        parts.push_back({"row value", layout.rowValues[row]});
    }
    return parts;
}

// Every label of the graph's axis is whole and uncovered, at every window size from the
// smallest the window can take up to a large display, in both graph modes, for every scale
// range and mode, whatever the strips of the file shown do to the graph's height. The widths
// are those of the labels' own font.
TEST(AnalysisPageLayout, AxisLabelsAreWholeAndUncoveredAtEverySize)
{
    juce::ScopedJuceInitialiser_GUI gui; // fonts
    const juce::Point<int> windows[] = {
        {500, 500},  {600, 600},  {720, 700},   {800, 600},  {1024, 768}, {1280, 1024}, {1920, 1080},
        {2560, 1440}, {3840, 2160}, {600, 1400}, {600, 2160}, {3840, 600}, {1000, 2000},
    };
    const int legendWidth = int(std::ceil(juce::Font(15.0f).getStringWidthFloat("ITU BS.1770 Integrated")));
    for (const auto& window : windows)
        for (int laidOutFor : {0, 1, 6, 8}) // the channels of the file shown at the last resize
        {
            const auto page = pageOfWindow(window.x, window.y);
            SCOPED_TRACE(testing::Message() << "window " << window.x << "x" << window.y << ", laid out for "
                                            << laidOutFor << " channels");
            analysistab::PageLayoutInputs in;
            in.width = page.getWidth();
            in.height = page.getHeight();
            in.numChannels = laidOutFor;
            in.integratedLegendWidth = legendWidth;
            const auto layout = analysistab::layoutPage(in);
            EXPECT_GT(layout.listBox.getWidth(), page.getWidth() / 10) << "the list keeps most of its width";
            EXPECT_GT(layout.histogramScaleSize, 0);
            for (int shown = 0; shown <= 8; ++shown) // the file selected since
                for (const auto& scale : analysistab::graphAxisScales())
                    for (int mode : {analysistab::lineGraphMode, analysistab::histogramMode})
                    {
                        SCOPED_TRACE(testing::Message() << shown << " channels shown, scale " << scale.minDb << " … "
                                                        << scale.maxDb << ", graph mode " << mode);
                        const auto graph = layoutStrips(layout.graphArea, shown).graph;
                        const auto labels = analysistab::graphAxisLabels(mode, scale, graph, layout.histogramScaleSize);
                        ASSERT_EQ(int(labels.size()), juce::roundToInt(scale.maxDb - scale.minDb) / scale.tickStep + 1);
                        for (size_t i = 0; i < labels.size(); ++i)
                        {
                            const auto& label = labels[i];
                            SCOPED_TRACE(label.text);
                            EXPECT_TRUE(page.contains(label.box)) << label.box.toString();
                            EXPECT_FALSE(label.box.intersects(graph)) << label.box.toString();
                            for (const auto& [name, part] : shownParts(layout))
                                EXPECT_FALSE(label.box.intersects(part)) << name << " " << part.toString() << " covers "
                                                                        << label.box.toString();
                            for (size_t j = 0; j < i; ++j)
                                EXPECT_FALSE(label.box.intersects(labels[j].box)) << labels[j].text;
                        }
                    }
        }
}

// Where the labels have room, the page keeps its proportions: the list a fifth of the width,
// the legends and the graph-mode box their distances below the graph, the histogram's axis
// scaled from the page's height.
TEST(AnalysisPageLayout, ProportionsKeptWhereTheLabelsHaveRoom)
{
    juce::ScopedJuceInitialiser_GUI gui;
    analysistab::PageLayoutInputs in;
    in.width = 1000;
    in.height = 650;
    in.integratedLegendWidth = 150;
    const auto layout = analysistab::layoutPage(in);
    EXPECT_EQ(layout.listBox, juce::Rectangle<int>(50, 65, 200, 520));
    EXPECT_EQ(layout.graph, juce::Rectangle<int>(300, 65, 650, 390));
    EXPECT_EQ(layout.cbsColourButton, juce::Rectangle<int>(300 + 325 + 10, 455 + 35, 15, 15));
    EXPECT_EQ(layout.integratedLegend, juce::Rectangle<int>(635 - 20 - 150, 490, 150, 15));
    EXPECT_EQ(layout.graphModeBox, juce::Rectangle<int>(300 + 422, 455 + 32, 150, 20));
    EXPECT_EQ(layout.histogramScaleSize, 650);
}
} // namespace

