#pragma once
// Loudness after ITU-R BS.1770-2 on 48 kHz blocks of 1, 2, 6 or 8 channels: momentary (400 ms),
// short-term (3 s), gated integrated loudness and loudness range.

#include "filters/Filter.h"
#include "filters/GatedIntegrator.h"
#include "filters/KWeighting.h"
#include "filters/LoudnessRange.h"

#include <cstdint>

/** One call's readings. */
struct LoudnessReadings
{
    float momentary;     // LKFS of the last 400 ms block; kestal::noLoudness until the first block
    float shortTerm;     // LKFS of the last 3 s; kestal::noLoudness after a reset until a call
    float integrated;    // gated integrated LKFS; kestal::noLoudness while nothing passes the gates
    float loudnessRange; // LU; 0 after a reset until measured
};

/** Each channel is K-weighted once, in time order, all channels of a frame side by side in SSE
    lanes. The weighted squares feed a 3 s ring of fixed-point values whose exact running sums
    give the short-term loudness after every call, and sums per 100 ms step from which every
    400 ms block and every 3 s window is formed as the steps complete: a block every 100 ms once
    400 ms have passed (the momentary loudness, fed to the gated integration) and a 3 s window
    every 100 ms once 3 s have passed (fed to the loudness range).

    The object holds its 3 s ring (9 MB), so create it with `new`. */
class BS17702FilterSSE : public Filter
{
public:
    /** Integration over 10 s, loudness range over 300 s. */
    BS17702FilterSSE();

    /** Back to silence and empty windows; the window lengths are kept. */
    void reset() override;

    /** The gated integration covers the last round(seconds × 10) blocks (at least 1, at most
        108000). A different length drops the collected blocks. */
    void setIntegrationTime(double seconds);
    /** The loudness range covers the last round(seconds × 10) 3 s values, same rules. */
    void setLRAIntegrationTime(double seconds);
    int integrationBlocks() const { return integrator.length(); }
    int loudnessRangeValues() const { return range.length(); }
    /** Whether `loudnessRange` holds a measured range (it reads 0 before). */
    bool hasLoudnessRange() const { return range.hasRange(); }

    /** Measures numFrames interleaved frames of numChannels channels, continuing the signal of
        the previous calls, and writes all four readings to `out`. Any number of frames may be
        passed. A channel count other than 1, 2, 6 or 8, or a negative frame count, changes
        nothing and leaves `out` unwritten; the channel count changes only with a reset. */
    void process(const float* samples, int numFrames, int numChannels, LoudnessReadings* out);

    static constexpr int stepFrames = 4800;      // 100 ms
    static constexpr int blockSteps = 4;         // 400 ms
    static constexpr int shortTermSteps = 30;    // 3 s
    static constexpr int shortTermFrames = shortTermSteps * stepFrames;

private:
    template <int C>
    void processChannels(const float* samples, int numFrames);
    template <int C>
    void weighFrames(const float* samples, int frames);
    void completeStep();
    double sumOfLastSteps(int steps) const;
    float shortTermTotal(int channels) const;

    kestal::kweighting::LaneState state[2];             // channels 0–3 and 4–7
    __m128 inputGains[2];                       // the shelf gain times each channel's weight

    alignas(16) std::int64_t shortTermSums[kestal::maxChannels];
    int shortTermPosition;                      // frame slot of the ring, 0 … shortTermFrames − 1
    float momentary;
    float shortTerm;

    double stepSum;                             // weighted squares of the current step so far
    int stepFill;                               // frames in the current step
    double stepSums[shortTermSteps];            // the last 30 completed steps
    int nextStep;
    int completedSteps;                         // since the reset, counted up to 30

    GatedIntegrator integrator;
    LoudnessRange range;

    // The last 3 s of fixed-point weighted squares, frame by frame (per frame the channels rounded
    // up to pairs: mono keeps an empty second lane).
    alignas(16) std::int64_t shortTermRing[shortTermFrames * kestal::maxChannels];
};
