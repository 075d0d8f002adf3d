#include "engine/input/ServerCallThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

struct ServerCallThread::Shared
{
    struct Call
    {
        std::function<void()> work;
        std::function<void()> ifLate;
        bool done = false;
        bool late = false; // its caller gave up waiting
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Call>> queue;
    bool inCall = false;
    bool caught = false; // in a call that a caller gave up on: the server does not answer
    bool quitting = false;
    bool finished = false;

    // The thread's body: the calls in order, until asked to quit with nothing left to run. A
    // call's function (and what it holds) is let go on this thread, outside the lock: letting go
    // may itself wait for a server, and a caller must never wait for the lock that long.
    void serve()
    {
        for (;;)
        {
            bool wanted = false;
            std::shared_ptr<Call> call = next(wanted);
            if (call == nullptr)
                break;
            if (wanted)
                runCall(*call);
            call->work = nullptr;
            call->ifLate = nullptr;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        changed.notify_all();
    }

    // The next call, or null once asked to quit with nothing left. A call whose caller gave up
    // before it began is not `wanted`: nothing to run, nothing to undo.
    std::shared_ptr<Call> next(bool& wanted)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return quitting || !queue.empty(); });
        if (queue.empty())
            return nullptr;
        auto call = queue.front();
        queue.pop_front();
        wanted = inCall = !call->late;
        return call;
    }

    void runCall(Call& call)
    {
        call.work();
        bool undo = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            inCall = false;
            caught = false;
            call.done = true;
            undo = call.late && call.ifLate;
            changed.notify_all();
        }
        if (undo)
            call.ifLate();
    }
};

ServerCallThread::ServerCallThread(const char* name, int quitWait)
    : shared(std::make_shared<Shared>()), quitWaitMs(quitWait)
{
    // The thread keeps the shared state alive: it may outlive this object (see the destructor).
    std::thread thread([state = shared] { state->serve(); });
    pthread_setname_np(thread.native_handle(), std::string(name).substr(0, 15).c_str());
    thread.detach();
}

ServerCallThread::~ServerCallThread()
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->quitting = true;
    shared->changed.notify_all();
    shared->changed.wait_for(lock, std::chrono::milliseconds(quitWaitMs), [this] { return shared->finished; });
}

bool ServerCallThread::run(std::function<void()> call, std::function<void()> ifLate, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->changed.wait_for(lock, std::chrono::milliseconds(recheckMs), [this] { return !shared->caught; }))
        return false;
    auto queued = std::make_shared<Shared::Call>();
    queued->work = std::move(call);
    queued->ifLate = std::move(ifLate);
    shared->queue.push_back(queued);
    shared->changed.notify_all();
    if (shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return queued->done; }))
        return true;
    queued->late = true;
    // The thread is in a call that should have ended long since: this one, or one before it.
    shared->caught = shared->inCall;
    return false;
}

void ServerCallThread::post(std::function<void()> call)
{
    const std::lock_guard<std::mutex> lock(shared->mutex);
    auto queued = std::make_shared<Shared::Call>();
    queued->work = std::move(call);
    shared->queue.push_back(queued);
    shared->changed.notify_all();
}
