#pragma once
// VU ballistics: a damped second-order low-pass on the full-wave rectified signal, read as the
// highest value it reached during the block.

#include "filters/Filter.h"

class VUFilter : public Filter
{
public:
    /** Zeroes the state of every channel. */
    void reset() override;

    /** Runs numFrames interleaved 48 kHz frames of numChannels channels (1 to 8); out[c] for
        c < numChannels gets the channel's highest value in the block (linear, not negative).
        Returns false, and changes and writes nothing, for a channel count outside 1 to 8. */
    bool process(const float* samples, int numFrames, int numChannels, float* out);

private:
    // Per channel pair, w[n−2], w[n−1] and w[n] of both channels.
    alignas(16) double state[kestal::maxChannels / 2][3][2];
};
