#pragma once
// The source behind the numeric settings Values, readable from any thread.

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

/** The message thread and the controls bound to the Value set and get it like any Value (a
    juce::var, asynchronous change messages and all); every change also stores the number in an
    atomic, so that the Processor, display, log and analysis threads read the whole old or the
    whole new number without a lock. Text that is not a number counts as 0, as juce::var
    converts it. */
class SharedNumberSource final : public juce::Value::ValueSource
{
public:
    explicit SharedNumberSource(const juce::var& initial);

    juce::var getValue() const override;
    void setValue(const juce::var& newValue) override;

    /** Any thread. */
    double getNumber() const noexcept { return number.load(std::memory_order_relaxed); }

    /** Any thread: truncated toward zero as juce::var does; 0 when the number is not finite or
        does not fit an int. */
    int getInt() const noexcept;

private:
    juce::var value;
    std::atomic<double> number;
};
