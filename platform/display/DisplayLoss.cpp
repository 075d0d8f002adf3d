#include "platform/display/DisplayLoss.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{
// Read by the handler on whichever thread noticed a broken connection.
std::atomic<XIOErrorHandler> previousHandler{nullptr};
std::atomic<std::function<void()>*> writer{nullptr};
std::atomic<bool> ending{false};
std::atomic<bool> written{false};
std::atomic<pthread_t> messageThread{};

// Far longer than the message thread takes to notice its own connection or to run a posted
// call; only a message thread that never comes back (stuck waiting for this very thread) runs
// it out, and the process then ends as Xlib would have ended it.
constexpr auto longestWaitForMessageThread = std::chrono::seconds(10);
constexpr auto pollInterval = std::chrono::milliseconds(5);

[[noreturn]] void endNow()
{
    std::fflush(nullptr);
    ::_exit(1);
}

/** Once, from whichever thread ends the program. */
void announce()
{
    std::fputs("Kestal Loudness Meter: the connection to the X display was lost; the settings are written and "
               "the program ends.\n",
               stderr);
}

/** On the message thread, once: nothing else runs there meanwhile, so what is written is
    whole. Once the settings were written for the quit, there is nothing left to write. */
void writeAndEnd()
{
    if (ending.exchange(true))
        return;
    announce();
    if (!written.load())
        if (auto* write = writer.load())
            (*write)();
    endNow();
}

int onConnectionBroken(::Display*)
{
    if (pthread_equal(pthread_self(), messageThread.load()) != 0)
    {
        writeAndEnd();
        // Only a breakage noticed inside the writing itself comes back here (nothing there
        // uses X): Xlib then ends the process, the file on disk whole, old or new.
        return 0;
    }
    // The meter display's thread, on a connection of its own: a returning Xlib handler leaves
    // that connection's locks broken, and the default ends the process under the message
    // thread. The message thread is asked to write and end (its own connection tells it so in
    // a moment anyway), and this thread waits for that here. When the program is quitting,
    // its message loop may have stopped already and the call never runs: the quit writes the
    // settings itself, before the window goes, and the wait ends as soon as it has.
    if (!written.load())
        juce::MessageManager::callAsync(writeAndEnd);
    const auto deadline = std::chrono::steady_clock::now() + longestWaitForMessageThread;
    while (!written.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(pollInterval);
    if (!ending.exchange(true))
        announce();
    endNow();
}
} // namespace

DisplayLoss::DisplayLoss(std::function<void()> writeBeforeEnding)
{
    messageThread = pthread_self();
    written = false;
    writer = new std::function<void()>(std::move(writeBeforeEnding));
    previousHandler = XSetIOErrorHandler(onConnectionBroken);
}

void DisplayLoss::doneWriting()
{
    written = true;
}

DisplayLoss::~DisplayLoss()
{
    XSetIOErrorHandler(previousHandler.exchange(nullptr));
    delete writer.exchange(nullptr);
}
