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
std::atomic<pthread_t> messageThread{};

// Far longer than the message thread takes to notice its own connection or to run a posted
// call; only a message thread that never comes back (stuck waiting for this very thread) runs
// it out, and the process then ends as Xlib would have ended it.
constexpr auto longestWaitForMessageThread = std::chrono::seconds(10);

/** On the message thread, once: nothing else runs there meanwhile, so what is written is
    whole. */
void writeAndEnd()
{
    if (ending.exchange(true))
        return;
    std::fputs("Kestal Loudness Meter: the connection to the X display was lost; the settings are written and "
               "the program ends.\n",
               stderr);
    if (auto* write = writer.load())
        (*write)();
    std::fflush(nullptr);
    ::_exit(1);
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
    // thread. The message thread is asked to end the program (its own connection tells it so
    // in a moment anyway), and this thread waits for that here.
    juce::MessageManager::callAsync(writeAndEnd);
    std::this_thread::sleep_for(longestWaitForMessageThread);
    std::fflush(nullptr);
    ::_exit(1);
}
} // namespace

DisplayLoss::DisplayLoss(std::function<void()> writeBeforeEnding)
{
    messageThread = pthread_self();
    writer = new std::function<void()>(std::move(writeBeforeEnding));
    previousHandler = XSetIOErrorHandler(onConnectionBroken);
}

DisplayLoss::~DisplayLoss()
{
    XSetIOErrorHandler(previousHandler.exchange(nullptr));
    delete writer.exchange(nullptr);
}
