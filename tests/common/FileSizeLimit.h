#pragma once
// A real short write: the process's file size limit (RLIMIT_FSIZE) with SIGXFSZ ignored. A
// write() that crosses the limit then writes what fits and returns short, and the next one
// fails with EFBIG ("File too large"), as writes do on a disk that fills up (the signal would
// otherwise kill the process). The limit holds for the whole process, so a test sets it in a
// child of its own, never in the test runner, whose output it would cut short too.

#include "common/Poll.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>

namespace filesizelimit
{
/** No file of the calling process may grow past `bytes` from now on. Safe in the child of a
    fork (only system calls). */
inline bool limitTo(rlim_t bytes)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = bytes;
    ::signal(SIGXFSZ, SIG_IGN);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

/** Files may grow again as far as the hard limit allows. */
inline bool lift()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

/** What a child process tells the test, sent at once: a child that hangs or dies later has
    still told what it found until then. The child has no test framework of its own. */
class ChildReport
{
public:
    explicit ChildReport(int channel) : fd(channel) {}

    void say(const std::string& text)
    {
        for (std::size_t done = 0; done < text.size();)
        {
            const auto n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += std::size_t(n);
        }
    }

    /** Says `what` on a line of its own when the check fails. */
    void expect(bool holds, const juce::String& what)
    {
        if (!holds)
            say(what.toStdString() + "\n");
        failed = failed || !holds;
    }

    bool anyFailed() const { return failed; }

private:
    int fd;
    bool failed = false;
};

/** Runs `body` in a child process, its standard error going to `errors`, and gives back what it
    said; with a line saying so when the child did not end normally within `guardMs`. The test
    runner must have no threads of its own at the fork. */
inline std::string runInChild(const juce::File& errors, const std::function<void(ChildReport&)>& body,
                              int guardMs = 5 * testwait::guardMs)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe to the child";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0)
    {
        ::close(channel[0]);
        const int errorFile = ::open(errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (errorFile >= 0)
            ::dup2(errorFile, STDERR_FILENO);
        ChildReport report(channel[1]);
        body(report);
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end)
    {
        pollfd readable { channel[0], POLLIN, 0 };
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const auto n = ::read(channel[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, std::size_t(n));
        else
            ended = n == 0 || errno != EINTR;
    }
    ::close(channel[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ended)
        return text + "(the child did not finish within the guard)";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return text + "(the child ended with status " + std::to_string(status) + ")";
    return text;
}
} // namespace filesizelimit
