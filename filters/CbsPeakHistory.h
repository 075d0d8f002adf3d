#pragma once
// The average of the recent peaks of the CBS loudness envelope: the local maxima of every
// block are kept per block, and the larger ones of a window of recent blocks are averaged.

#include <atomic>

class CbsPeakHistory
{
public:
    static constexpr int numRecords = 1000;
    // A block of at most 2400 frames has at most one maximum in every two frames.
    static constexpr int maxPeaksPerRecord = 1200;

    /** Empty, with a window of no blocks: until the first reset every update returns its fallback. */
    CbsPeakHistory();

    /** Any thread: asks for the history to be emptied and its window set to
        round(averagingSeconds × 1000 / refreshIntervalMs) blocks (1 to 1000). The feeding thread
        carries it out at the start of its next update, so a reset never meets a running update. */
    void requestReset(float averagingSeconds, float refreshIntervalMs);

    /** Feeding thread only: stores the local maxima of one block's envelope (numFrames values)
        and returns the average of the larger peaks in the window, or fallback when it holds none. */
    float update(const float* envelope, int numFrames, float fallback);

    /** The window length in blocks, as the last carried-out reset set it. */
    int windowBlocks() const { return windowLength; }

private:
    struct Record
    {
        int count;
        float peaks[maxPeaksPerRecord];
    };

    struct WindowPeaks
    {
        float largest;
        float sum;
        int count;
        bool largestStandsOut;
    };

    static int windowLengthFor(float averagingSeconds, float refreshIntervalMs);
    void reset(int blocks);
    void storePeaks(const float* envelope, int numFrames);
    WindowPeaks scanWindow() const;
    static int following(int record) { return record + 1 == numRecords ? 0 : record + 1; }

    Record records[numRecords];
    int windowStart = 0;
    int nextRecord = 0;
    int windowLength = 0;
    float previousValue = -1.0f;
    float previousSlope = -1.0f;
    // The window length of a requested reset, 0 when none is pending.
    std::atomic<int> pendingReset{0};
};

/** The one history of the live CBS meter, reset from the user interface and fed by the engine. */
void resetCbsPeakAverage(float averagingSeconds, float refreshIntervalMs);
float updateCbsPeakAverage(const float* envelope, int numFrames, float fallback);
