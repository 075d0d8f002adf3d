/*
 * Forwards SIGTERM and SIGHUP to the message thread through a pipe. The handler only writes one
 * byte to the pipe's write end. The JUCE Linux event loop watches the read end and calls drain,
 * which empties the pipe and runs onQuit. The constructor stores wakeFd before it installs the
 * handlers. The destructor restores the default actions before it clears wakeFd and closes the
 * pipe, so a handler never writes to a descriptor that has gone.
 */
#include "ui/app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int quitSignals[] = {SIGTERM, SIGHUP};

// The write end of the pipe, for the handler: writing is all a signal handler may do here.
std::atomic<int> wakeFd{-1};

extern "C" void onQuitSignal(int)
{
    // write may change errno; putting it back leaves the interrupted code's errno as it was.
    const int saved = errno;
    const int fd = wakeFd.load();
    if (fd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuitRequest) : onQuit(std::move(onQuitRequest))
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without a pipe the signals keep their default action
    wakeFd.store(pipeEnds[1]);
    juce::LinuxEventLoop::registerFdCallback(pipeEnds[0], [this](int) { drain(); });

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : quitSignals)
        sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (pipeEnds[0] < 0)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : quitSignals)
        sigaction(signal, &action, nullptr);
    wakeFd.store(-1);
    juce::LinuxEventLoop::unregisterFdCallback(pipeEnds[0]);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

void QuitSignals::drain()
{
    char bytes[16];
    bool requested = false;
    // The read end is non-blocking, so the loop ends once the pipe is empty. Several signals that
    // arrive together make one call of onQuit.
    while (::read(pipeEnds[0], bytes, sizeof bytes) > 0)
        requested = true;
    if (requested && onQuit)
        onQuit();
}
