#pragma once
// Waiting in a test for what the message thread does: the loop runs in short slices until a
// condition holds, or until a program the test started has ended.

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

/** Runs a program (no shell) to its end while the message loop goes on; its exit code, or −1
    when it could not start or still runs after `timeoutMs`. */
inline int runWhilePumping(const juce::StringArray& command, int timeoutMs = 20000)
{
    juce::ChildProcess child;
    if (!child.start(command, 0))
        return -1;
    runMessageLoopUntil([&] { return !child.isRunning(); }, timeoutMs);
    return child.isRunning() ? -1 : int(child.getExitCode());
}
