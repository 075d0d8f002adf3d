/*
 * Spawns Xvfb with the pipe's write end as its -displayfd; Xvfb writes its display number and a
 * newline there once it accepts connections, and readDisplayNumber turns those digits into the
 * name. An empty name means no server: isRunning is false and tests skip or fail on it. The
 * destructor sends SIGTERM and waits for the child, so no server outlives its test. The macro
 * skips a test when no Xvfb is on the PATH.
 */
#pragma once
// A private X server for one test: Xvfb at a chosen depth, optionally without MIT-SHM, started
// with -displayfd (so it is ready when its number arrives) and stopped by its process id.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class XvfbServer
{
public:
    /** `screens` like {"1280x1024x24"}; more than one gives a server with several screens. */
    explicit XvfbServer(std::vector<std::string> screens = {"1280x1024x24"}, std::vector<std::string> extra = {})
    {
        int fds[2];
        // On failure pid stays -1 and name empty, so the destructor does nothing.
        if (::pipe(fds) != 0)
            return;
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
        for (size_t i = 0; i < screens.size(); ++i)
            args.insert(args.end(), {"-screen", std::to_string(i), screens[i]});
        args.insert(args.end(), extra.begin(), extra.end());
        // argv points into the strings of args, which therefore must not change until the spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned)
            readDisplayNumber(fds[0]);
        ::close(fds[0]);
    }

    ~XvfbServer()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return !name.empty(); }
    /** ":N" */
    const std::string& displayName() const { return name; }

private:
    void readDisplayNumber(int fd)
    {
        std::string number;
        pollfd p{fd, POLLIN, 0};
        // Each character waits up to 10 seconds; a timeout or poll error ends the read with what
        // arrived so far.
        while (::poll(&p, 1, 10000) > 0)
        {
            char c = 0;
            // End of file, a read error or the newline ends the number.
            if (::read(fd, &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        if (!number.empty())
            name = ":" + number;
    }

    pid_t pid = -1;
    std::string name;
};

#define KESTAL_REQUIRE_XVFB()                                                                   \
    if (::system("command -v Xvfb >/dev/null 2>&1") != 0)                                       \
    GTEST_SKIP() << "Xvfb is not installed"
