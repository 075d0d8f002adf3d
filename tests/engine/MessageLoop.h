#pragma once
// Waiting in a test for what the message thread does: the loop runs in short slices until a
// condition holds.

#include <juce_events/juce_events.h>

#include <functional>

/** Runs the message loop in slices of `sliceMs` until the condition holds; false when
    `timeoutMs` runs out first. */
inline bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs, int sliceMs = 2)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(sliceMs);
    }
    return true;
}
