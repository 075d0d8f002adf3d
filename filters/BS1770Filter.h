#pragma once
// Ungated loudness after ITU-R BS.1770-1: the K-weighted, channel-weighted mean square over a
// sliding window of settable length, in LKFS.

#include "filters/Filter.h"
#include "filters/KWeighting.h"

#include <cstdint>
#include <memory>

/** Windows of up to 60 s slide by one sample and report the lowest and highest loudness seen
    at any frame of a call; longer windows slide by 100 ms blocks and report the loudness at the
    last block boundary. Squares are summed exactly in fixed point (trunc(s · 2^31)). */
class BS1770Filter : public Filter
{
public:
    /** A window of 10 s. */
    BS1770Filter();

    /** Back to silence: state, sums, rings and positions zero; the window length is kept. */
    void reset() override;

    /** The window covers round(seconds × 48000) samples (at least 1 sample, at most 3 hours).
        Up to 60 s it slides by samples (a ring of 64 bytes per sample of window), above that by
        round(seconds × 10) blocks of 100 ms. The window starts empty; the owner resets the
        filter with it. Returns false, keeping the previous window, when its memory cannot be
        had. */
    bool setIntegrationTime(double seconds);
    double integrationTime() const { return seconds; }
    bool slidesByBlocks() const { return blockRing != nullptr; }

    /** For windows up to 60 s: minOut and maxOut get the lowest and highest window loudness
        (LKFS) seen at any frame of the call. */
    void processShortWindow(const float* samples, int numFrames, int numChannels, float* minOut, float* maxOut);
    /** For windows above 60 s: maxOut gets the loudness at the last completed block (LKFS),
        minOut kestal::noLoudness. Any number of frames may be passed. */
    void processLongWindow(const float* samples, int numFrames, int numChannels, float* minOut, float* maxOut);
    /** The one of the two that suits the window (each forwards to the other when called for a
        window it does not suit). Channel counts outside 1 to 8, or a negative frame count,
        change nothing and leave the results unwritten. */
    void process(const float* samples, int numFrames, int numChannels, float* minOut, float* maxOut);

    static constexpr double longestSampleWindow = 60.0;
    static constexpr double longestWindow = 10800.0;
    static constexpr int blockFrames = 4800;

private:
    template <int C>
    void slideBySamples(const float* samples, int numFrames, float* minOut, float* maxOut);
    template <int C>
    void slideByBlocks(const float* samples, int numFrames);
    template <int C>
    void completeBlock();
    void zeroWindow();

    double seconds;
    float scale;                              // 2^−31 / windowSamples
    int windowSamples;
    double sampleLimit;                       // the largest fixed-point square of the per-sample window
    kestal::kweighting::LaneState state[2];           // channels 0–3 and 4–7
    __m128 weights[2];

    std::int64_t sums[kestal::maxChannels];   // per-sample window: its squares, per channel
    int samplePosition;
    std::unique_ptr<std::int64_t[]> sampleRing; // windowSamples frames of 8 channels

    // Block window. A block's sum fits 64 bits; up to 108000 of them need 128.
    unsigned __int128 blockWindowSums[kestal::maxChannels];
    std::int64_t blockSums[kestal::maxChannels]; // the block being gathered
    std::unique_ptr<std::int64_t[]> blockRing;  // blockSlots blocks of 8 channels
    int blockSlots;
    int blockFill;
    int blockPosition;
    float meanSquare;                         // the block window's at its last boundary
};
