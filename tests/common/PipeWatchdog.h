#pragma once
// Named pipes for the tests of code that must never wait on one: a pipe made in a file's place,
// and a watchdog that, when the code under test does wait in its open after all, lets it go on
// (by opening the pipe's other end) and records that, so that the test fails instead of
// hanging for ever.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pipetest
{
/** Makes a named pipe at `path`, removing what was there; true when it is there. */
inline bool makePipe(const std::string& path)
{
    ::unlink(path.c_str());
    return ::mkfifo(path.c_str(), 0644) == 0;
}

/** From `graceMs` after its making until its end, opens the pipe at `path` for writing over and
    over, without waiting: that succeeds only while a reader waits in its open, which the
    writer's arrival then lets through (and the writer's closing ends its reads). */
class PipeWatchdog
{
public:
    PipeWatchdog(const std::string& path, int graceMs) : pipePath(path)
    {
        guard = std::thread([this, graceMs] { watch(graceMs); });
    }

    ~PipeWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        wake.notify_all();
        guard.join();
    }

    /** True once some reader was found waiting in its open of the pipe and let go. */
    bool releasedAWaitingReader() const { return released.load(); }

private:
    void watch(int graceMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return ending; }))
            return;
        while (!wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return ending; }))
        {
            const int fd = ::open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
            {
                released = true;
                ::close(fd);
            }
        }
    }

    const std::string pipePath;
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;
    std::atomic<bool> released{false};
    std::thread guard;
};
} // namespace pipetest
