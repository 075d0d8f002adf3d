#pragma once
// Reconstructed (true) peaks: every channel upsampled (eight times, to 384 kHz, for the meters'
// 48 kHz), followed by a peak hold with a slow decay.

#include "filters/Filter.h"
#include "filters/Upsampler.h"

#include <memory>
#include <vector>

/** Per-channel upsamplers and the interleaved upsampled block. */
class Oversampler
{
public:
    /** The smallest factor that takes a signal at `sampleRate` to at least 384 kHz, the rate at
        which the meters reconstruct 48 kHz: 8 at 48 kHz, 9 at 44.1 kHz, 4 at 96 kHz, 2 at
        192 kHz, 1 from 384 kHz up. */
    static int factorFor(double sampleRate);

    /** `channels` upsamplers (1 to 8) of `factor`. */
    explicit Oversampler(int factor = Upsampler::defaultFactor, int channels = kestal::maxChannels);

    int getFactor() const { return factor; }
    /** The most input frames one call takes: 2400 at the default factor, so that the
        upsampled block never exceeds 19200 frames. */
    int getMaxFrames() const { return maxFrames; }
    int getNumChannels() const { return static_cast<int>(upsamplers.size()); }

    /** Clears every upsampler's history; its start-up delay begins again. */
    void reset();

    /** As reset, with everything the upsamplers need made now (Upsampler::prepare): process
        then allocates nothing. */
    void prepare();

    /** Upsamples numFrames (at most getMaxFrames()) interleaved frames of numChannels (1 to the
        upsamplers made) channels and returns the block of numFrames × factor interleaved frames,
        valid until the next call. While a
        channel's upsampler is within its start-up delay it yields fewer samples and the end of
        its part of the block is zero. Calls beyond the limits are cut to them. */
    const float* process(int numFrames, int numChannels, const float* samples);

    /** Ends the signal of every channel (Upsampler::finish) and returns the upsampled frames
        that the start-up delay still held for it, numFrames interleaved frames of numChannels,
        valid until the next call. The last framesPastEnd frames given to process (at most
        Upsampler::maxDropped) lay past the signal's end; `ending` (endingFrames interleaved
        frames, at most getMaxFrames(), none when null) carries its true last frames in their place.
        Afterwards the upsamplers start anew, as after a reset. */
    const float* finish(int numChannels, int framesPastEnd, const float* ending, int endingFrames, int& numFrames);

private:
    const int factor;
    const int maxFrames;
    std::vector<std::unique_ptr<Upsampler>> upsamplers;
    std::vector<float> input;  // one channel of one block
    std::vector<float> output; // room for the largest call: 19200 upsampled frames of every channel
    std::vector<float> tail;   // what finish brings out, made when it is first needed
};

class OversampledPeaks : public Filter
{
public:
    /** The hold's fall per 384 kHz sample: about 8.5 dB per second. */
    static constexpr float decay = 0.99999744f;

    /** Upsampling by `factor` (Oversampler::factorFor the signal's rate), `channels` of them. */
    explicit OversampledPeaks(int factor = Upsampler::defaultFactor, int channels = kestal::maxChannels);

    int getFactor() const { return oversampler.getFactor(); }
    int getMaxFrames() const { return oversampler.getMaxFrames(); }

    /** Holds to zero and every upsampler cleared. */
    void reset() override;

    /** As reset, with everything the upsamplers need made now (Oversampler::prepare), for a
        thread on which process must not allocate. The next signal reads as after a reset. */
    void prepare();

    /** Upsamples the block and updates the holds; peakDb[c] for c < numChannels receives the held
        peak in dB, or −200 while it is zero. blockPeakDb, unless null, receives the loudest
        upsampled sample of this block alone in dB (−200 when there is none): the block's own
        true peak, which the hold, read at the block's end, has decayed from. Returns the
        upsampled block as Oversampler::process does: numFrames × factor interleaved frames of
        numChannels channels, valid until the next call. numFrames at most getMaxFrames() (2400
        at the default factor), numChannels 1 to the channels made. */
    const float* process(const float* samples, int numFrames, int numChannels, float* peakDb,
                         float* blockPeakDb = nullptr);

    /** Ends the signal (Oversampler::finish), takes what the upsamplers still held for it into
        the holds and writes them to peakDb as process does. Returns those upsampled frames,
        numFrames interleaved frames of numChannels. The holds carry on; the upsamplers start a
        new signal. */
    const float* finish(int numChannels, int framesPastEnd, const float* ending, int endingFrames, float* peakDb,
                        int& numFrames);

private:
    /** Advances the holds over the block; loudest[c] receives its loudest sample (linear). */
    void updateHolds(const float* upsampled, int numFrames, int numChannels, float* loudest);

    Oversampler oversampler;
    float hold[kestal::maxChannels];
};
