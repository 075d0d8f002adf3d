#pragma once
// CBS loudness: eight band filters over all channels, a fast-attack envelope per band, and
// a slower envelope over the sum of the bands. The result is a linear loudness per frame.

#include "filters/Filter.h"

class CBSLoudnessFilter : public Filter
{
public:
    static constexpr int numBands = 8;
    static constexpr int maxSections = 6;

    CBSLoudnessFilter();

    /** Zeroes the band filters, the band envelopes and the loudness; coefficients stay. */
    void reset() override;

    /** Runs numFrames interleaved 48 kHz frames (0 to 2400) of numChannels channels (1 to 8).
        minOut gets the lowest loudness of the block but never more than 1.0, maxOut the highest
        but never less than 0; an empty block reports the current loudness as both. Returns
        false, and changes and writes nothing, for a frame or channel count outside those ranges. */
    bool process(const float* samples, int numFrames, int numChannels, float* minOut, float* maxOut);

    /** The loudness of every frame of the last accepted call, in order. */
    const float* envelope() const { return envelopeBuffer; }
    int envelopeLength() const { return envelopeFrames; }

    /** The current envelope of one band (0 to 7), for inspection. */
    float bandEnvelope(int band) const;

private:
    struct alignas(16) Lanes
    {
        float v[4];
    };

    // One section's coefficients as written in w = x − (w2·a2 + w1·a1), y = (w2·c + w1·d) + w.
    struct Section
    {
        Lanes a1, a2, d, c;
    };

    // Two bands of two channels in the four lanes: band A ch0, band A ch1, band B ch0, band B ch1.
    struct BandPairState
    {
        Lanes gain;
        Lanes w1[maxSections];
        Lanes w2[maxSections];
        Section sections[maxSections];
        int numSections;
        int firstChannel;
        int powerSlot;
    };

    static constexpr int numBandPairs = 4;
    static constexpr int numChannelPairs = kestal::maxChannels / 2;

    void filterBands(const float* samples, int numFrames, int numChannels);
    void combineBands(int numFrames, float* minOut, float* maxOut);

    // Lanes hold bands 0, 7, 1, 2 and 3, 4, 5, 6: the order in which the band powers arrive.
    Lanes bandEnvelopes[2];
    BandPairState pairs[numBandPairs * numChannelPairs];
    // Per frame, one vector per band pair, each band's power held twice.
    Lanes bandPowers[kestal::maxFramesPerCall][numBandPairs];
    float envelopeBuffer[kestal::maxFramesPerCall];
    float loudness;
    int envelopeFrames;
};
