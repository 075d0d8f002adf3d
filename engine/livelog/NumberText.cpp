#include "engine/livelog/NumberText.h"

#include <cmath>
#include <cstdio>

juce::String oneDecimal(float value)
{
    if (value > -1e20f && value < 1e20f)
    {
        const auto tenths = static_cast<long long>(10.0 * std::fabs(static_cast<double>(value)) + 0.5);
        juce::String text(value < 0.0f ? "-" : "");
        return text << juce::String(tenths / 10) << "." << juce::String(tenths % 10);
    }
    // One significant digit leaves no decimal point, so the C library's form is the same in
    // every locale.
    char text[32];
    std::snprintf(text, sizeof text, "%.1g", static_cast<double>(value));
    return text;
}
