#pragma once
// Reconstructed (true) peaks: every channel upsampled eight times to 384 kHz, followed by a
// peak hold with a slow decay.

#include "filters/Filter.h"
#include "filters/Upsampler.h"

#include <memory>
#include <vector>

/** Eight per-channel upsamplers and the interleaved upsampled block. */
class Oversampler
{
public:
    static constexpr int factor = Upsampler::factor;
    static constexpr int maxFrames = kestal::maxFramesPerCall;
    /** Input frames that the start-up delay holds back: after the last block of a signal, this
        many frames of silence bring its end out of the upsamplers. */
    static constexpr int startupDelayFrames = Upsampler::startupDelay / factor;

    Oversampler();

    /** Clears every upsampler's history; its start-up delay begins again. */
    void reset();

    /** Upsamples numFrames (at most 2400) interleaved frames of numChannels (1 to 8) channels and
        returns the block of numFrames × 8 interleaved frames, valid until the next call. While a
        channel's upsampler is within its start-up delay it yields fewer samples and the end of
        its part of the block is zero. Calls beyond the limits are cut to them. */
    const float* process(int numFrames, int numChannels, const float* samples);

private:
    std::vector<std::unique_ptr<Upsampler>> upsamplers;
    std::vector<float> input;  // one channel of one block
    std::vector<float> output; // room for the largest call: 2400 × 8 frames of 8 channels
};

class OversampledPeaks : public Filter
{
public:
    /** The hold's fall per 384 kHz sample: about 8.5 dB per second. */
    static constexpr float decay = 0.99999744f;

    OversampledPeaks();

    /** Holds to zero and every upsampler cleared. */
    void reset() override;

    /** Upsamples the block and updates the holds; peakDb[c] for c < numChannels receives the held
        peak in dB, or −200 while it is zero. Returns the upsampled block as Oversampler::process
        does: numFrames × 8 interleaved frames of numChannels channels, valid until the next call.
        numFrames at most 2400, numChannels 1 to 8. */
    const float* process(const float* samples, int numFrames, int numChannels, float* peakDb);

private:
    void updateHolds(const float* upsampled, int numFrames, int numChannels);

    Oversampler oversampler;
    float hold[kestal::maxChannels];
};
