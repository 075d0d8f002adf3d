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

    Oversampler();

    /** Clears every upsampler's history; its start-up delay begins again. */
    void reset();

    /** Upsamples numFrames (at most 2400) interleaved frames of numChannels (1 to 8) channels and
        returns the block of numFrames × 8 interleaved frames, valid until the next call. While a
        channel's upsampler is within its start-up delay it yields fewer samples and the end of
        its part of the block is zero. Calls beyond the limits are cut to them. */
    const float* process(int numFrames, int numChannels, const float* samples);

    /** Ends the signal of every channel (Upsampler::finish) and returns the upsampled frames
        that the start-up delay still held for it, numFrames interleaved frames of numChannels,
        valid until the next call. The last framesPastEnd frames given to process (at most
        Upsampler::maxDropped) lay past the signal's end; `ending` (endingFrames interleaved
        frames, at most maxFrames, none when null) carries its true last frames in their place.
        Afterwards the upsamplers start anew, as after a reset. */
    const float* finish(int numChannels, int framesPastEnd, const float* ending, int endingFrames, int& numFrames);

private:
    std::vector<std::unique_ptr<Upsampler>> upsamplers;
    std::vector<float> input;  // one channel of one block
    std::vector<float> output; // room for the largest call: 2400 × 8 frames of 8 channels
    std::vector<float> tail;   // what finish brings out, made when it is first needed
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

    /** Ends the signal (Oversampler::finish), takes what the upsamplers still held for it into
        the holds and writes them to peakDb as process does. Returns those upsampled frames,
        numFrames interleaved frames of numChannels. The holds carry on; the upsamplers start a
        new signal. */
    const float* finish(int numChannels, int framesPastEnd, const float* ending, int endingFrames, float* peakDb,
                        int& numFrames);

private:
    void updateHolds(const float* upsampled, int numFrames, int numChannels);

    Oversampler oversampler;
    float hold[kestal::maxChannels];
};
