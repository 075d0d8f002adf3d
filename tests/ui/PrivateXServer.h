#pragma once
// An Xvfb of a test's (or the benchmark's) own, for the screens the shared one does not offer
// (another depth, fewer extensions, several screens, a larger screen) or for a test that places
// windows and moves the pointer where no other test may. Started with -displayfd, stopped by its
// process id. Plain POSIX: no JUCE, no X headers.

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../engine/TiedChild.h" // relative: the benchmark includes this header too

class PrivateXServer
{
public:
    /** Xvfb with one screen of width × height × depth, and more arguments (such as
        "-extension MIT-SHM" to leave out an extension). Waits (at most 10 s) until it accepts
        connections; ok() says whether it does. */
    PrivateXServer(int width, int height, int depth, const std::vector<std::string>& moreArguments = {})
        : PrivateXServer(std::vector<std::string>{std::to_string(width) + "x" + std::to_string(height) + "x"
                                                  + std::to_string(depth)},
                         moreArguments)
    {
    }

    /** Screens like {"1280x1024x24"}; more than one gives a server with several screens. */
    explicit PrivateXServer(const std::vector<std::string>& screens = {"1280x1024x24"},
                            const std::vector<std::string>& moreArguments = {})
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
        for (size_t i = 0; i < screens.size(); ++i)
            args.insert(args.end(), {"-screen", std::to_string(i), screens[i]});
        args.insert(args.end(), moreArguments.begin(), moreArguments.end());

        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0)
        {
            close(fds[0]);
            execTiedChild(parent, argv.data());
        }
        close(fds[1]);
        if (pid > 0)
            name = readDisplayNumber(fds[0]);
        close(fds[0]);
    }

    ~PrivateXServer() { stop(); }

    /** Ends the server as a desktop session ends it (its clients' connections break). */
    void stop()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool ok() const { return !name.empty(); }
    /** ":N", for DISPLAY. */
    const std::string& displayName() const { return name; }
    pid_t processId() const { return pid; }

private:
    static std::string readDisplayNumber(int fd)
    {
        std::string number;
        pollfd p{fd, POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(fd, &c, 1) == 1 && c != '\n')
            number += c;
        return number.empty() ? std::string() : ":" + number;
    }

    pid_t pid = -1;
    std::string name;
};

/** Sets DISPLAY for the life of the object (JUCE and the display read it when they connect). */
class ScopedDisplayVariable
{
public:
    explicit ScopedDisplayVariable(const std::string& value)
    {
        if (const char* old = std::getenv("DISPLAY"))
        {
            previous = old;
            hadPrevious = true;
        }
        setenv("DISPLAY", value.c_str(), 1);
    }
    ~ScopedDisplayVariable()
    {
        if (hadPrevious)
            setenv("DISPLAY", previous.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    ScopedDisplayVariable(const ScopedDisplayVariable&) = delete;
    ScopedDisplayVariable& operator=(const ScopedDisplayVariable&) = delete;

private:
    std::string previous;
    bool hadPrevious = false;
};

#define KESTAL_REQUIRE_XVFB()                                                                   \
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)                                    \
    GTEST_SKIP() << "Xvfb is not installed"
