#include "analysis/tab/ResultText.h"

#include <cmath>
#include <limits>

namespace resulttext
{
juce::String oneDecimal(float value)
{
    return juce::String::formatted("%.1f", static_cast<double>(value));
}

juce::String integrated(float loudness, float referenceOffset)
{
    const float shown = loudness - referenceOffset;
    return shown > -200.0f && shown < 200.0f ? oneDecimal(shown) : juce::String();
}

juce::String loudnessRange(float range)
{
    return range >= 0.0f ? oneDecimal(range) : juce::String();
}

juce::String highestPeak(float level)
{
    return std::isfinite(level) && level > std::numeric_limits<float>::lowest() ? oneDecimal(level) : juce::String();
}

juce::String count(int number)
{
    return juce::String(number);
}

juce::String fileTitle(const juce::String& name, const juce::String& refusal)
{
    return refusal.isEmpty() ? name : name + " (not analysed: " + refusal + ")";
}
} // namespace resulttext
