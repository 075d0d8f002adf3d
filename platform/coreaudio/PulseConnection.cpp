#include "platform/coreaudio/PulseConnection.h"

#include <pulse/rtclock.h>

#include <future>
#include <mutex>

namespace kestal::coreaudio::pulse
{
namespace
{
bool hasEnded(pa_context_state_t state)
{
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

std::mutex sharing;
std::weak_ptr<Connection> current;
// A connection the server has not accepted yet (it is stopped, say): kept, so that the server
// accepts it as soon as it runs again, and no later call waits for it once more.
std::shared_ptr<Connection> pending;
} // namespace

std::shared_ptr<Connection> Connection::shared()
{
    ServerState state = ServerState::answers;
    return shared(state);
}

std::shared_ptr<Connection> Connection::shared(ServerState& state)
{
    std::lock_guard<std::mutex> lock(sharing);
    if (auto existing = current.lock())
    {
        Lock serverLock(*existing);
        if (existing->isReady())
        {
            // Asked again when it stopped answering: its answer may be on its way.
            existing->waitFor([&] { return existing->answering || !existing->isReady(); }, recheckMs);
            state = existing->answering ? ServerState::answers : ServerState::notAnswering;
            return existing->answering ? existing : nullptr;
        }
    }

    if (pending != nullptr)
    {
        auto waiting = pending;
        Lock serverLock(*waiting);
        // It may have been woken, and be accepting the connection now.
        waiting->waitFor([&] { return waiting->isReady() || hasEnded(pa_context_get_state(waiting->ctx)); },
                         recheckMs);
        const auto contextState = pa_context_get_state(waiting->ctx);
        if (contextState == PA_CONTEXT_READY)
        {
            waiting->answering = true;
            current = waiting;
            pending.reset();
            state = ServerState::answers;
            return waiting;
        }
        if (!hasEnded(contextState))
        {
            state = ServerState::notAnswering;
            return nullptr;
        }
        pending.reset(); // refused by now (libpulse gives up after 30 s): ask afresh
    }

    std::shared_ptr<Connection> connection(new Connection());
    switch (connection->connect())
    {
    case Connected::ready:
        current = connection;
        state = ServerState::answers;
        return connection;
    case Connected::noAnswer:
        pending = connection;
        state = ServerState::notAnswering;
        return nullptr;
    case Connected::refused:
        break;
    }
    state = ServerState::unreachable;
    return nullptr;
}

Connection::Connection() = default;

Connection::Connected Connection::connect()
{
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr)
        return Connected::refused;
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "Kestal Loudness Meter");
    if (ctx == nullptr)
        return Connected::refused;

    pa_context_set_state_callback(
        ctx, [](pa_context*, void* self) { static_cast<Connection*>(self)->wake(); }, this);

    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Connected::refused;
    if (!startLoop())
        return Connected::refused;

    Lock lock(*this);
    const bool settled = waitUntil([this] {
        const auto state = pa_context_get_state(ctx);
        return state == PA_CONTEXT_READY || hasEnded(state);
    });
    if (!settled)
        return Connected::noAnswer;
    return isReady() ? Connected::ready : Connected::refused;
}

// libpulse sets up a thread's identity lazily, on first use, behind a one-time guard: the
// loop's thread does so as it starts, and taking the lock does so for this thread. Waiting
// until the loop runs keeps the two set-ups apart; run at once they are harmless, but
// ThreadSanitizer cannot see libpulse's atomics and reports them as a race.
bool Connection::startLoop()
{
    std::promise<void> running;
    auto* api = pa_threaded_mainloop_get_api(loop);
    api->defer_new(
        api,
        [](pa_mainloop_api* a, pa_defer_event* event, void* promise)
        {
            a->defer_free(event);
            static_cast<std::promise<void>*>(promise)->set_value();
        },
        &running);
    if (pa_threaded_mainloop_start(loop) < 0)
        return false;
    running.get_future().wait();
    return true;
}

Connection::~Connection()
{
    if (loop != nullptr)
        pa_threaded_mainloop_stop(loop);
    if (question != nullptr)
    {
        pa_operation_cancel(question);
        pa_operation_unref(question);
    }
    if (ctx != nullptr)
    {
        pa_context_set_state_callback(ctx, nullptr, nullptr);
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
    }
    if (loop != nullptr)
        pa_threaded_mainloop_free(loop);
}

bool Connection::isReady() const
{
    return pa_context_get_state(ctx) == PA_CONTEXT_READY;
}

bool Connection::waitUntil(const std::function<bool()>& done)
{
    if (done())
        return true;
    if (!answering)
        return false;
    // Another wait that runs out ends this one too: the server does not answer either of them.
    if (waitFor([&] { return done() || !answering; }, answerTimeoutMs) && done())
        return true;
    stopAnswering();
    return false;
}

bool Connection::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    // The main loop wakes us when the time is up: its own wait has no time limit.
    struct Alarm
    {
        Connection* connection;
        bool rang = false;
    } alarm{this};
    auto* event = pa_context_rttime_new(
        ctx, pa_rtclock_now() + pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* a)
        {
            auto* ringing = static_cast<Alarm*>(a);
            ringing->rang = true;
            ringing->connection->wake();
        },
        &alarm);
    if (event == nullptr)
        return false;
    while (!done() && !alarm.rang)
        pa_threaded_mainloop_wait(loop);
    pa_threaded_mainloop_get_api(loop)->time_free(event);
    return done();
}

bool Connection::complete(pa_operation* operation)
{
    if (operation == nullptr)
        return false;
    // A broken connection cancels its operations and wakes us through the state callback.
    waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const auto state = pa_operation_get_state(operation);
    if (state == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation); // its data is the caller's, who goes on without it
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
}

void Connection::stopAnswering()
{
    if (!answering)
        return;
    answering = false;
    wake(); // other waiters give up too
    askAgain();
}

// The server's next answer, whenever it comes, shows that it runs again.
void Connection::askAgain()
{
    if (question == nullptr && isReady())
        question = pa_context_get_server_info(ctx, answered, this);
}

void Connection::answered(pa_context*, const pa_server_info* info, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    pa_operation_unref(connection->question);
    connection->question = nullptr;
    if (info != nullptr)
        connection->answering = true;
    else
        connection->askAgain(); // libpulse's own time-out ran out first
    connection->wake();
}
} // namespace kestal::coreaudio::pulse
