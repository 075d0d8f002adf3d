#pragma once
// The process's one connection to the PulseAudio server, shared by every enumerator, endpoint
// and client, with the threaded main loop that serves it. Every libpulse call is made with
// the main loop's lock held; callbacks run on the main loop's thread with that lock held.
//
// No wait for the server lasts longer than answerTimeoutMs. A server that lets one run out
// (stopped, or hung) counts as not answering from then on, and every later request fails at
// once, until it answers the question it is then asked again (or, for a connection it has not
// accepted yet, until it accepts it): libpulse's own limit is 30 s per request.

#include "platform/coreaudio/CoreAudio.h"

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>

namespace kestal::coreaudio::pulse
{
class Connection
{
public:
    /** The longest the program waits for one answer of the server. */
    static constexpr int answerTimeoutMs = 2500;
    /** How long a server known not to answer is given to show that it does again (it has been
        woken, say) before a request is refused. */
    static constexpr int recheckMs = 250;

    /** The live shared connection, or a new one; null when no server answers, and then
        `state` says whether none can be reached or one does not answer. A server is never
        started on demand. A connection the server has not accepted in time is kept, and a
        later call takes it once the server has accepted it. */
    static std::shared_ptr<Connection> shared(ServerState& state);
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

    /** Lock held: false from a wait that ran out until the server answers again. */
    bool isAnswering() const { return answering; }

    /** Lock held: waits until the operation has ended; false when it did not complete (the
        connection broke, or the server did not answer in time: the operation is then
        cancelled, so its callback never runs). Takes over the reference to `operation`,
        which may be null. */
    bool complete(pa_operation* operation);

    /** Lock held: waits until `done` holds; false when the server does not answer (it has
        not within answerTimeoutMs, now or before). `done` must also hold once the connection
        or the object it waits for has broken. */
    bool waitUntil(const std::function<bool()>& done);

    /** Lock held, or on the main loop's thread: wakes every thread waiting in complete() or waitUntil(). */
    void wake() { pa_threaded_mainloop_signal(loop, 0); }

private:
    enum class Connected
    {
        ready,
        refused,
        noAnswer
    };

    Connection();
    Connected connect();
    bool startLoop();
    /** Lock held: waits until `done` holds or the time is up; true when done. */
    bool waitFor(const std::function<bool()>& done, int timeoutMs);
    void stopAnswering();
    void askAgain();
    static void answered(pa_context*, const pa_server_info* info, void* self);

    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    // Guarded by the main loop's lock.
    bool answering = true;
    pa_operation* question = nullptr; // asked of a server that stopped answering
};
} // namespace kestal::coreaudio::pulse
