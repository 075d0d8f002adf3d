#include "platform/coreaudio/CoreAudio.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <sched.h>

namespace kestal::coreaudio
{
void ClientEvent::signal()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        signalled = true;
    }
    condition.notify_one();
}

void ClientEvent::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    signalled = false;
}

bool ClientEvent::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled; }))
        return false;
    signalled = false;
    return true;
}

bool joinProAudioThreadClass()
{
    // PulseAudio runs its own real-time threads at priority 9 by default (PipeWire's are
    // higher still): the meter stays below them so it never delays the server feeding it.
    constexpr int proAudioPriority = 8;
    sched_param param{};
    param.sched_priority = std::clamp(proAudioPriority, sched_get_priority_min(SCHED_RR),
                                      sched_get_priority_max(SCHED_RR));
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}
} // namespace kestal::coreaudio
