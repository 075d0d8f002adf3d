#include "filters/CbsPeakHistory.h"

#include <cmath>

namespace
{
// Peaks within 6 dB of the largest are averaged; a largest peak more than 3 dB above all the
// others is an outlier and is left out once.
constexpr float keptFraction = 0.5f;
constexpr float outlierRatio = 0.70794576f;

CbsPeakHistory liveHistory;
} // namespace

CbsPeakHistory::CbsPeakHistory()
{
    for (auto& record : records)
        record.count = 0;
}

int CbsPeakHistory::windowLengthFor(float averagingSeconds, float refreshIntervalMs)
{
    float blocks = averagingSeconds * 1000.0f / refreshIntervalMs;
    // Settings outside their ranges (or a zero interval) still give a window the ring can hold.
    if (!(blocks >= 1.0f))
        blocks = 1.0f;
    if (blocks > static_cast<float>(numRecords))
        blocks = static_cast<float>(numRecords);
    return static_cast<int>(std::lrint(blocks));
}

void CbsPeakHistory::requestReset(float averagingSeconds, float refreshIntervalMs)
{
    pendingReset.store(windowLengthFor(averagingSeconds, refreshIntervalMs));
}

void CbsPeakHistory::reset(int blocks)
{
    for (auto& record : records)
        record.count = 0;
    windowLength = blocks;
    windowStart = 0;
    nextRecord = blocks % numRecords;
    previousValue = -1.0f;
    previousSlope = -1.0f;
}

float CbsPeakHistory::update(const float* envelope, int numFrames, float fallback)
{
    if (const int blocks = pendingReset.exchange(0); blocks != 0)
        reset(blocks);

    records[windowStart].count = 0;
    windowStart = following(windowStart);
    storePeaks(envelope, numFrames);

    const WindowPeaks window = scanWindow();
    if (window.count >= 2 && window.largestStandsOut)
        return (window.sum - window.largest) / static_cast<float>(window.count - 1);
    if (window.count >= 2)
        return window.sum / static_cast<float>(window.count);
    if (window.count == 1)
        return window.largest;
    return fallback;
}

void CbsPeakHistory::storePeaks(const float* envelope, int numFrames)
{
    Record& record = records[nextRecord];
    int count = 0;
    for (int i = 0; i < numFrames; ++i)
    {
        const float x = envelope[i];
        const float slope = previousValue - x;
        // The envelope rose to the previous value and then stayed level or fell. A level
        // stretch gives +0, which counts as not falling.
        if (std::signbit(previousSlope) && !std::signbit(slope) && count < maxPeaksPerRecord)
            record.peaks[count++] = previousValue;
        previousSlope = slope;
        previousValue = x;
    }
    record.count = count;
    nextRecord = following(nextRecord);
}

CbsPeakHistory::WindowPeaks CbsPeakHistory::scanWindow() const
{
    float largest = 0.0f;
    for (int r = windowStart, n = 0; n < windowLength; r = following(r), ++n)
        for (int i = 0; i < records[r].count; ++i)
            largest = records[r].peaks[i] > largest ? records[r].peaks[i] : largest;

    float secondLargest = 0.0f;
    float sum = 0.0f;
    int count = 0;
    const float threshold = keptFraction * largest;
    for (int r = windowStart, n = 0; n < windowLength; r = following(r), ++n)
    {
        for (int i = 0; i < records[r].count; ++i)
        {
            const float peak = records[r].peaks[i];
            if (peak < largest && peak > secondLargest)
                secondLargest = peak;
            if (peak >= threshold)
            {
                sum += peak;
                ++count;
            }
        }
    }
    return WindowPeaks{largest, sum, count, secondLargest < outlierRatio * largest};
}

void resetCbsPeakAverage(float averagingSeconds, float refreshIntervalMs)
{
    liveHistory.requestReset(averagingSeconds, refreshIntervalMs);
}

float updateCbsPeakAverage(const float* envelope, int numFrames, float fallback)
{
    return liveHistory.update(envelope, numFrames, fallback);
}
