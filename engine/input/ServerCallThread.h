#pragma once
// A thread of its own for the calls that wait for a sound server's answer without a time
// limit (JUCE's JACK device opens, activates, deactivates and closes its JACK client that way),
// so that a server that stops answering never holds the message thread: the message thread
// waits for such a call only a few seconds, and a call the server leaves hanging finishes on
// this thread whenever the server answers again.

#include <functional>
#include <memory>

class ServerCallThread
{
public:
    static constexpr int recheckMs = 250;

    /** How long the destructor waits, by default, for the calls still queued. */
    static constexpr int defaultQuitWaitMs = 2500;

    /** `name` names the thread (for a debugger's thread list). */
    explicit ServerCallThread(const char* name, int quitWaitMs = defaultQuitWaitMs);

    /** Lets the calls queued so far run, waiting up to `quitWaitMs` for them. A call that
        still waits for its server then is left to end by itself, with the thread, whenever
        the server answers: the program does not hang on a server that does not answer. */
    ~ServerCallThread();

    ServerCallThread(const ServerCallThread&) = delete;
    ServerCallThread& operator=(const ServerCallThread&) = delete;

    /** Runs `call` on the thread after the calls queued before it, and waits up to `timeoutMs`
        for it: true once it has run. False when it has not run by then: a call that has begun
        runs on, and `ifLate` runs after it, on the thread, to undo what the caller no longer
        takes; one that has not begun never runs. While the thread is caught in a call that a
        caller gave up on, that call is given recheckMs to end (its server may just have been
        woken); if it does not, nothing is queued and the answer is false. So a call must own
        (or share) everything it touches. */
    bool run(std::function<void()> call, std::function<void()> ifLate, int timeoutMs);

    /** Queues `call` to run after the calls queued before it, without waiting for it. */
    void post(std::function<void()> call);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    const int quitWaitMs;
};
