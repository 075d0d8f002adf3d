/*
 * Checks a reader's rate, channel count and length, then derives the 10 ms chunk size, the whole
 * and total chunk counts, the measured channel count and which conversion to 48 kHz applies.
 */
#include "analysis/engine/ChunkPlan.h"

#include "filters/Filter.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int fixedRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

bool isFixedRate(int rate)
{
    for (int r : fixedRates)
        if (r == rate)
            return true;
    return false;
}
} // namespace

std::optional<ChunkPlan> ChunkPlan::make(double sampleRate, juce::int64 lengthInSamples, unsigned int numChannels,
                                         juce::String* whyNot)
{
    const auto refuse = [whyNot](const juce::String& reason) {
        if (whyNot != nullptr)
            *whyNot = reason;
        return std::nullopt;
    };
    if (!std::isfinite(sampleRate) || sampleRate < lowestRate || sampleRate > highestRate)
        return refuse("a sample rate of " + juce::String(sampleRate) + " Hz, outside " + juce::String(lowestRate)
                      + " to " + juce::String(highestRate) + " Hz");
    if (numChannels == 0)
        return refuse("no audio channels");
    if (lengthInSamples <= 0)
        return refuse("no audio");

    ChunkPlan plan;
    plan.sampleRate = sampleRate;
    plan.lengthInSamples = lengthInSamples;
    // Rounded to whole frames, so 44100 Hz gives 441 and 1000 Hz gives 10.
    plan.chunkFrames = juce::roundToInt(sampleRate * 10.0 / 1000.0);
    const juce::int64 wholeChunks = lengthInSamples / plan.chunkFrames;
    if (wholeChunks > std::numeric_limits<int>::max())
        return refuse("longer than the analysis can measure");
    plan.expectedBlocks = static_cast<int>(wholeChunks);
    // A partial tail adds one chunk: 1000 samples at 44100 Hz give 2 whole chunks, with 118 left
    // over, so 3 chunks in all.
    plan.numChunks = wholeChunks + (lengthInSamples % plan.chunkFrames != 0 ? 1 : 0);
    plan.numChannels = static_cast<int>(std::min(numChannels, static_cast<unsigned int>(kestal::maxChannels)));

    if (sampleRate != 48000.0)
    {
        // Rounding decides the path, so 44100.4 Hz is converted as 44100; a rate off the list
        // takes the general resampler.
        const int rate = juce::roundToInt(sampleRate);
        plan.conversion = isFixedRate(rate) ? Conversion::fixed : Conversion::general;
        plan.fixedRate = isFixedRate(rate) ? rate : 48000;
    }
    return plan;
}
