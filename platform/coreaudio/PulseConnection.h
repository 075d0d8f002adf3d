#pragma once
// The process's one connection to the PulseAudio server, shared by every enumerator, endpoint
// and client, with the threaded main loop that serves it. Every libpulse call is made with
// the main loop's lock held; callbacks run on the main loop's thread with that lock held.

#include <pulse/pulseaudio.h>

#include <memory>

namespace kestal::coreaudio::pulse
{
class Connection
{
public:
    /** The live shared connection, or a new one; null when no server answers. A server is
        never started on demand: without one the caller sees no endpoints at once. */
    static std::shared_ptr<Connection> shared();

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    class Lock
    {
    public:
        explicit Lock(Connection& c) : loop(c.loop) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop;
    };

    pa_context* context() const { return ctx; }

    /** Lock held: true while the server connection is up. */
    bool isReady() const;

    /** Lock held: waits until the operation has ended; false when it did not complete (the
        connection broke). Takes over the reference to `operation`, which may be null. */
    bool complete(pa_operation* operation);

    /** Lock held, or on the main loop's thread: wakes every thread waiting in complete() or wait(). */
    void wake() { pa_threaded_mainloop_signal(loop, 0); }

    /** Lock held: sleeps until the next wake(). */
    void wait() { pa_threaded_mainloop_wait(loop); }

private:
    Connection();
    bool connect();
    bool startLoop();

    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
};
} // namespace kestal::coreaudio::pulse
