/*
 * Wraps one nonblocking eventfd: raise adds one to its counter, take reads and resets the counter,
 * and wait polls it beside another descriptor without reading it, so a waiter calls wait and then
 * take.
 */
#include "platform/display/WakeSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

WakeSignal::WakeSignal() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal()
{
    if (fd >= 0)
        close(fd);
}

void WakeSignal::raise() noexcept
{
    const std::uint64_t one = 1;
    // A full counter (2^64 - 2 pending wake-ups) refuses with EAGAIN: it is raised already.
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR)
    {
    }
}

bool WakeSignal::take() noexcept
{
    std::uint64_t count = 0;
    ssize_t got;
    while ((got = read(fd, &count, sizeof count)) < 0 && errno == EINTR)
    {
    }
    // A short read, or EAGAIN from the nonblocking descriptor when the counter is zero, counts as
    // not raised.
    return got == (ssize_t) sizeof count && count > 0;
}

bool WakeSignal::wait(int otherFd, int timeoutMs) const noexcept
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {otherFd, POLLIN, 0}};
    const nfds_t count = otherFd >= 0 ? 2 : 1;
    if (fd < 0)
        return false;
    int ready;
    while ((ready = poll(fds, count, timeoutMs)) < 0 && errno == EINTR)
    {
    }
    return ready > 0;
}
