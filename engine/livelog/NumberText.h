#pragma once
// Numbers as the logs and the readouts print them: the same text in every locale.

#include <juce_core/juce_core.h>

/** A float with one decimal: the magnitude rounded half up at the first decimal, a minus sign
    for a negative value (12.34 → "12.3", 0.25 → "0.3", −0.04 → "-0.0", −0.0 → "0.0"); a value
    at or beyond ±1e20, or not a number, in the stream form with one significant digit
    (−FLT_MAX → "-3e+38"). */
juce::String oneDecimal(float value);
