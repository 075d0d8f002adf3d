#pragma once
// Peak programme meter ballistics: a one-pole envelope on the rectified signal that attacks with
// the integration time and falls 8.6 dB per second, read at the end of each block.

#include "filters/Filter.h"

class PPMFilter : public Filter
{
public:
    /** Zeroes the envelopes; the integration time stays. */
    void reset() override;

    /** Selects an integration time in ms; a time the meter does not offer changes nothing. */
    virtual void setIntegrationTime(int ms) = 0;

    /** Runs numSamples interleaved frames of numChannels channels (1 to 8); out[c] for
        c < numChannels gets the channel's envelope after the last frame (linear). Returns false,
        and changes and writes nothing, for a channel count outside 1 to 8. */
    virtual bool process(const float* samples, int numSamples, int numChannels, float* out) = 0;

protected:
    struct Ballistics
    {
        double attack;
        double kept;
        double release;
    };

    /** The envelopes at whatever rate the samples come, with the given factors per sample. */
    bool followEnvelopes(const float* samples, int numSamples, int numChannels, float* out, const Ballistics& ballistics);

private:
    alignas(16) double envelopes[kestal::maxChannels];
};

/** The peak programme meter on the 8× oversampled signal (384 kHz), 10 ms or 5 ms integration. */
class PPM8xFilter : public PPMFilter
{
public:
    PPM8xFilter();

    /** 10 or 5 ms; any other value leaves the previous time in place. */
    void setIntegrationTime(int ms) override;
    int getIntegrationTime() const { return integrationMs; }

    /** numSamples frames of the 8× oversampled signal, as `OversampledPeaks::process` returns them. */
    bool process(const float* samples, int numSamples, int numChannels, float* out) override;

private:
    Ballistics ballistics;
    int integrationMs;
};
