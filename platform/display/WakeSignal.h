#pragma once
// A wake-up that any thread can raise without waiting and that a drawing thread can wait for
// together with its X connection: an eventfd. Wake-ups raised before the waiter takes them
// count as one.

class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();

    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    /** Any thread; never blocks. */
    void raise() noexcept;

    /** True when raised since the last call (and takes every wake-up raised so far). */
    bool take() noexcept;

    /** Waits until raised or `otherFd` (when not negative) is readable, at most `timeoutMs`
        (negative: no limit). Takes nothing; true when something is ready. */
    bool wait(int otherFd, int timeoutMs) const noexcept;

    /** False when the system had no eventfd to give (out of descriptors): nothing then wakes. */
    bool isValid() const noexcept { return fd >= 0; }

private:
    int fd;
};
