#include "platform/coreaudio/PulseConnection.h"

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
} // namespace

std::shared_ptr<Connection> Connection::shared()
{
    static std::mutex sharing;
    static std::weak_ptr<Connection> current;

    std::lock_guard<std::mutex> lock(sharing);
    if (auto existing = current.lock())
    {
        Lock serverLock(*existing);
        if (existing->isReady())
            return existing;
    }

    std::shared_ptr<Connection> connection(new Connection());
    if (!connection->connect())
        return nullptr;
    current = connection;
    return connection;
}

Connection::Connection() = default;

bool Connection::connect()
{
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr)
        return false;
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "Kestal Loudness Meter");
    if (ctx == nullptr)
        return false;

    pa_context_set_state_callback(
        ctx, [](pa_context*, void* self) { static_cast<Connection*>(self)->wake(); }, this);

    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    if (!startLoop())
        return false;

    Lock lock(*this);
    for (;;)
    {
        const auto state = pa_context_get_state(ctx);
        if (state == PA_CONTEXT_READY)
            return true;
        if (hasEnded(state))
            return false;
        wait();
    }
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

bool Connection::complete(pa_operation* operation)
{
    if (operation == nullptr)
        return false;
    // A broken connection cancels its operations and wakes us through the state callback.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        wait();
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}
} // namespace kestal::coreaudio::pulse
