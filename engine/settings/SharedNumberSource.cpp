#include "engine/settings/SharedNumberSource.h"

#include <climits>

SharedNumberSource::SharedNumberSource(const juce::var& initial) : value(initial), number((double) initial) {}

juce::var SharedNumberSource::getValue() const
{
    return value;
}

void SharedNumberSource::setValue(const juce::var& newValue)
{
    if (newValue.equalsWithSameType(value))
        return;
    value = newValue;
    number.store((double) newValue, std::memory_order_relaxed);
    sendChangeMessage(false);
}

int SharedNumberSource::getInt() const noexcept
{
    const double x = getNumber();
    // False for NaN as well as for numbers beyond the int range.
    if (!(x > (double) INT_MIN - 1.0 && x < (double) INT_MAX + 1.0))
        return 0;
    return (int) x;
}
