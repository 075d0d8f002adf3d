#pragma once
// What the analysis of one file yields: one record per 10 ms chunk, the summary values, the
// loudness histogram, and the points of the line graph.

#include "filters/Filter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

class AnalysisFile;

/** The result of one chunk: 10 ms of the file, measured at 48 kHz. */
struct AnalysisBlockResult
{
    juce::int32 numSamples = 0;   // 48 kHz frames the chunk gave
    juce::int64 startSample = 0;  // the chunk's first frame, at the file's own rate
    float cbsLevel = kestal::noLoudness;       // dB: highest CBS loudness during the chunk
    float bs1770Loudness = kestal::noLoudness; // LKFS: gated loudness of the integration window
    float peakLevels[kestal::maxChannels] = {  // dBFS per channel; absent channels hold −FLT_MAX
        kestal::noLoudness, kestal::noLoudness, kestal::noLoudness, kestal::noLoudness,
        kestal::noLoudness, kestal::noLoudness, kestal::noLoudness, kestal::noLoudness};
};

/** The measurement results of one file. While a run is going, the analysis thread is their
    only writer; the message thread reads the histogram at any time (its counts are atomics)
    and everything else only of a file that is not running. */
class AnalysisResults
{
public:
    static constexpr int numBins = 55;      // 1 dB bins for −59 … −5 dB
    static constexpr int lowestBinDb = -59;

    AnalysisResults();

    /** Empties the records, keeping room for expectedNumBlocks of them, and clears the summary
        values, the counters and the histogram. The settings, the channel count, the length and
        the rate are kept. */
    void reset(int expectedNumBlocks);

    /** Counts a chunk's loudness in its bin: bin k takes (k − 59.5, k − 58.5] dB. Values outside
        the bins, and the no-value marker, are not counted. */
    void addToHistogram(float loudness);

    /** The bin of a loudness, or −1 when it has none. */
    static int binOf(float loudness);

    int binCount(int bin) const { return histogram[static_cast<size_t>(bin)].load(std::memory_order_relaxed); }
    int getLargestBinCount() const { return largestBinCount.load(std::memory_order_relaxed); }

    float referenceOffset = 0.0f;    // dB, in force when the analysis started
    float loudnessAlarmLevel = 0.0f; // dB
    float peakAlarmLevel = 0.0f;     // dBFS

    juce::Array<AnalysisBlockResult> blocks;
    juce::int32 numChannels = 0;     // measured channels: the file's, at most eight
    juce::int64 lengthInSamples = 0; // 48 kHz frames measured so far
    double sampleRate = 48000.0;     // the file's own rate

    float integratedLoudness = kestal::noLoudness; // LKFS, whole file
    float loudnessRange = kestal::noLoudness;      // LU, whole file
    float highestPeak = kestal::noLoudness;        // dBFS, any channel
    juce::int32 peaksOver0dBFS = 0;
    juce::int32 blocksOverLoudnessAlarm = 0;
    juce::int32 peaksOverPeakAlarm = 0;

private:
    std::array<std::atomic<juce::int32>, numBins> histogram;
    std::atomic<juce::int32> largestBinCount{0};
};

/** The line graph's two series: one value per point, each within −200 … 200 dB. */
class AnalysisGraphData
{
public:
    /** No points, with room for numPointsToReserve of each series. */
    void prepare(int numPointsToReserve);

    /** Rebuilds numPointsWanted points from the file's records: point i holds the highest CBS
        level and the highest BS.1770 loudness of the records that reach into the i-th equal
        slice of the file. A file without records keeps the points it had. */
    void build(int numPointsWanted, juce::ReferenceCountedObjectPtr<AnalysisFile> file);
    void build(int numPointsWanted, const AnalysisResults& results);

    juce::Array<float> cbsPoints;
    juce::Array<float> bs1770Points;
    juce::int32 numPoints = 0;
};
