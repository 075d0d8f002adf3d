#pragma once
// Waiting in a test for what the message thread does: the loop runs in short slices until a
// condition holds, or until a program the test started has ended.

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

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

/** Runs the message loop until every message posted so far has been delivered, and those they
    post in turn, `depth` rounds deep (a value's change reaches its listeners by one message,
    and what they do may post another). The messages go in the order they were posted: each
    round posts a marker and runs the loop until the marker's turn has come. False when a round
    takes longer than `timeoutMs`. */
inline bool deliverPostedMessages(int depth = 3, int timeoutMs = 60000)
{
    for (int round = 0; round < depth; ++round)
    {
        const auto delivered = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([delivered] { delivered->store(true); });
        if (!runMessageLoopUntil([&] { return delivered->load(); }, timeoutMs))
            return false;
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
