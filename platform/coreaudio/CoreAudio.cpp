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

bool joinProAudioThreadClass(int priority)
{
    const int lowest = std::max(0, sched_get_priority_min(SCHED_RR));
    const int highest = std::max(1, sched_get_priority_max(SCHED_RR));
    sched_param param{};
    param.sched_priority = lowest + (highest - lowest) * std::clamp(priority, 0, 10) / 10;
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}
} // namespace kestal::coreaudio
