#include "analysis/engine/AnalysisResults.h"

#include "analysis/engine/AnalysisFile.h"

#include <cmath>

AnalysisResults::AnalysisResults()
{
    for (auto& bin : histogram)
        bin.store(0, std::memory_order_relaxed);
}

void AnalysisResults::reset(int expectedNumBlocks)
{
    blocks.clearQuick();
    if (expectedNumBlocks > 0)
        blocks.ensureStorageAllocated(expectedNumBlocks);
    integratedLoudness = loudnessRange = highestPeak = kestal::noLoudness;
    peaksOver0dBFS = blocksOverLoudnessAlarm = peaksOverPeakAlarm = 0;
    for (auto& bin : histogram)
        bin.store(0, std::memory_order_relaxed);
    largestBinCount.store(0, std::memory_order_relaxed);
}

int AnalysisResults::binOf(float loudness)
{
    // Bin k collects trunc(L − 0.5) = k − 59, the subtraction in single precision. The range
    // test comes first so that no value outside an int (the no-value marker, NaN) is converted.
    const float shifted = loudness - 0.5f;
    if (!(shifted > float(lowestBinDb - 1) && shifted < float(lowestBinDb + numBins)))
        return -1;
    const int bin = static_cast<int>(shifted) - lowestBinDb;
    return bin >= 0 && bin < numBins ? bin : -1;
}

void AnalysisResults::addToHistogram(float loudness)
{
    const int bin = binOf(loudness);
    if (bin < 0)
        return;
    // One writer: the analysis thread. The atomics only let the message thread read meanwhile.
    auto& count = histogram[static_cast<size_t>(bin)];
    const int raised = count.load(std::memory_order_relaxed) + 1;
    count.store(raised, std::memory_order_relaxed);
    if (raised > largestBinCount.load(std::memory_order_relaxed))
        largestBinCount.store(raised, std::memory_order_relaxed);
}

void AnalysisGraphData::prepare(int numPointsToReserve)
{
    numPoints = 0;
    cbsPoints.clearQuick();
    bs1770Points.clearQuick();
    cbsPoints.ensureStorageAllocated(numPointsToReserve);
    bs1770Points.ensureStorageAllocated(numPointsToReserve);
}

void AnalysisGraphData::build(int numPointsWanted, juce::ReferenceCountedObjectPtr<AnalysisFile> file)
{
    if (file != nullptr)
        build(numPointsWanted, file->results);
}

void AnalysisGraphData::build(int numPointsWanted, const AnalysisResults& results)
{
    const auto& blocks = results.blocks;
    if (blocks.isEmpty())
        return;
    prepare(numPointsWanted);

    // Slice ends are in frames at the file's rate, as the records' start positions are.
    const double ratio = results.sampleRate / 48000.0;
    int cursor = 0;
    for (int i = 1; i <= numPointsWanted; ++i)
    {
        const juce::int64 end48k = results.lengthInSamples * i / numPointsWanted;
        const auto sliceEnd = static_cast<juce::int64>(std::nearbyint(static_cast<double>(end48k) * ratio));
        float maxCbs = kestal::noLoudness;
        float maxBs = kestal::noLoudness;
        while (cursor < blocks.size())
        {
            const auto& entry = blocks.getReference(cursor);
            if (entry.cbsLevel > maxCbs)
                maxCbs = entry.cbsLevel;
            if (entry.bs1770Loudness > maxBs)
                maxBs = entry.bs1770Loudness;
            // A record that crosses the slice end counts for this slice and the next.
            if (entry.startSample + entry.numSamples > sliceEnd)
                break;
            ++cursor;
        }
        cbsPoints.add(juce::jlimit(-200.0f, 200.0f, maxCbs));
        bs1770Points.add(juce::jlimit(-200.0f, 200.0f, maxBs));
        ++numPoints;
    }
}
