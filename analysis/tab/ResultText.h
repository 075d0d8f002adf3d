#pragma once
// The texts of the analysis page's four result rows.

#include <juce_core/juce_core.h>

namespace resulttext
{
/** A value with exactly one decimal, as C's "%.1f" writes it (juce::String(float, 1) rounds
    differently). */
juce::String oneDecimal(float value);

/** The integrated loudness shown relative to the reference offset; empty outside ±200 (which
    holds the no-value marker). */
juce::String integrated(float loudness, float referenceOffset);
/** The loudness range; empty when negative (the no-value marker). */
juce::String loudnessRange(float range);
/** The highest reconstructed peak; empty for the no-value marker, which a file whose first
    read failed would keep. */
juce::String highestPeak(float level);
juce::String count(int number);

/** The file-name band: the name, and for a file that was not analysed the reason why, so that
    a file refused, or one that changed under its analysis, does not pass for one still waiting. */
juce::String fileTitle(const juce::String& name, const juce::String& refusal);
} // namespace resulttext
