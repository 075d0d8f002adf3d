#pragma once
// Waiting in a test for what another thread or process does: the condition is looked at again
// and again until it holds. The time given is a guard against hanging, long enough for a
// sanitizer build on a loaded two-core machine; it is never what a test measures.

#include <chrono>
#include <functional>
#include <thread>

namespace testwait
{
/** The guard of a wait for something that comes soon on an idle machine. */
constexpr int guardMs = 60000;

/** Polls every `pollMs` until the condition holds; false when `timeoutMs` runs out first. */
inline bool pollUntil(const std::function<bool()>& condition, int timeoutMs = guardMs, int pollMs = 2)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}
} // namespace testwait
