#pragma once
// How a file is cut into 10 ms chunks and brought to 48 kHz, decided from what its reader
// reports before anything is read.

#include <juce_core/juce_core.h>

#include <optional>

struct ChunkPlan
{
    enum class Conversion
    {
        none,    // the file is at 48 kHz
        fixed,   // one of SampleRateConverter's rates
        general  // any other rate, through the general resampler
    };

    /** Below 1 kHz a 10 ms chunk would hold almost nothing (at 50 Hz or less, nothing at all),
        and no audio format records such a rate; a header that says so is damaged. Above
        768 kHz (sixteen times 48 kHz) likewise. */
    static constexpr double lowestRate = 1000.0;
    static constexpr double highestRate = 768000.0;

    /** The plan for a reader's rate, length and channel count; none for a file that cannot be
        analysed: a rate that is not finite or outside the plausible range, no channels, no
        samples, or more than 2^31 − 1 chunks. Then `whyNot`, when given, says which. */
    static std::optional<ChunkPlan> make(double sampleRate, juce::int64 lengthInSamples, unsigned int numChannels,
                                         juce::String* whyNot = nullptr);

    double sampleRate = 48000.0;
    juce::int64 lengthInSamples = 0;
    int chunkFrames = 480;      // 10 ms at the file's rate
    juce::int64 numChunks = 0;  // chunks read: the last one may reach past the end
    int expectedBlocks = 0;     // whole chunks in the file
    int numChannels = 0;        // measured: the file's first eight at most
    Conversion conversion = Conversion::none;
    int fixedRate = 48000;      // the converter's rate when conversion is fixed
};
