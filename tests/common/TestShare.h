#pragma once
// A real share for the tests: our FUSE file system (tests/fuse) mounted over a folder, mirroring
// a backing folder that the test writes into directly. It behaves as a share on a network or a
// USB disk that the test controls: it can refuse the listing of its top folder (EACCES, which
// holds for root too, as the refusal is the file system's own) and stop answering altogether
// (the daemon is stopped: every call into the mount waits in the kernel until it runs again).
//
// Every change takes effect before the call that asks for it returns, so no test sleeps. A
// share stopped for longer than its guard runs again by itself, and says so, so that a test
// that forgets it or fails meanwhile cannot leave a hung mount that freezes the rest of the
// run. Mounting needs /dev/fuse (and root, or fusermount3); elsewhere the test is skipped with
// the reason. The daemon is killed when the thread that made the share ends, and a helper of
// libfuse then unmounts it: make the share on the test's own thread.

#include "common/Poll.h"
#include "engine/TiedChild.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class TestShare
{
public:
    /** Creates both folders and mounts the mirror of `backing` over `mountPoint`; waits up to
        `readyMs` for it to answer. */
    TestShare(const juce::File& backing, const juce::File& mountPoint, int readyMs = testwait::guardMs)
        : backingFolder(backing), mountFolder(mountPoint), mountPath(mountPoint.getFullPathName().toStdString())
    {
        failure = mountShare(readyMs);
        if (!failure.empty())
            end();
    }

    /** Lets a stopped share run, unmounts it and waits for its daemon: never for ever. */
    ~TestShare()
    {
        end();
        for (int fd : {output, errors})
            if (fd >= 0)
                ::close(fd);
    }

    TestShare(const TestShare&) = delete;
    TestShare& operator=(const TestShare&) = delete;

    /** True from its mounting until its daemon is seen to have ended (waitForEnd). */
    bool isMounted() const { return failure.empty() && daemonId() > 0; }

    /** Why it is not mounted: no usable /dev/fuse, no daemon, a mount that was refused (with
        what the daemon said), or a daemon that has ended. */
    std::string whyNot() const
    {
        if (!failure.empty() || isMounted())
            return failure;
        return "the share's daemon has ended (exit status " + std::to_string(status) + ")";
    }

    const juce::File& backing() const { return backingFolder; }
    const juce::File& mountPoint() const { return mountFolder; }

    /** The share stops answering: true once its daemon is stopped, from when every call into
        the mount waits. `guardMs` after that it answers again by itself, and guardFired() says
        so. */
    bool stopAnswering(int guardMs = testwait::guardMs)
    {
        cancelGuard();
        guardFiredFlag = false;
        // The guard counts from the stop: a continue sent before the stop takes effect would
        // cancel it.
        if (!send(SIGSTOP) || !reaches(true))
        {
            send(SIGCONT);
            return false;
        }
        guard = std::thread([this, guardMs] { watch(guardMs); });
        return true;
    }

    /** The share answers again, and the calls that waited go on: true once its daemon runs. */
    bool answerAgain()
    {
        cancelGuard();
        return send(SIGCONT) && reaches(false);
    }

    /** Waits until some call into the stopped share waits for it (the kernel's count of the
        mount's requests that wait for their answer), so that a test knows the program under
        test has reached the share. Where that count cannot be read (the kernel's fusectl file
        system cannot be mounted), it waits a few seconds instead. False when no call comes
        within `timeoutMs`. */
    bool waitForACallThatWaits(int timeoutMs = testwait::guardMs)
    {
        if (waitingCalls() < 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            return true;
        }
        return testwait::pollUntil([this] { return waitingCalls() > 0; }, timeoutMs, 20);
    }

    /** True when the last stopAnswering() ended by its guard, not by answerAgain(). */
    bool guardFired() const { return guardFiredFlag; }

    /** Opening or reading the share's top folder fails with EACCES from now on, as on a share
        that the user may not list; its files and subfolders stay as they were. True once the
        daemon has said that it refuses. */
    bool refuseListing() { return send(SIGUSR1) && awaitLine("refusing"); }

    /** The top folder lists again: true once the daemon has said so. */
    bool allowListing() { return send(SIGUSR2) && awaitLine("allowing"); }

    /** The daemon's process id while it runs, else -1. */
    pid_t daemonId() const
    {
        const std::lock_guard<std::mutex> lock(daemonMutex);
        return daemon;
    }

    /** Waits up to `timeoutMs` for the daemon to end of itself (as it does when the mount is
        unmounted from outside); true when it has ended. */
    bool waitForEnd(int timeoutMs = testwait::guardMs)
    {
        return testwait::pollUntil([this] { return reap(); }, timeoutMs);
    }

    /** The daemon's exit status once it has ended; -1 while it runs, or when it was killed. */
    int exitStatus() const { return status; }

private:
    /** Starts the daemon and waits for its "ready"; the reason it is not mounted, or nothing. */
    std::string mountShare(int readyMs)
    {
        clearDeadMount();
        if (!backingFolder.createDirectory() || !mountFolder.createDirectory())
            return "cannot make the folders " + backingFolder.getFullPathName().toStdString() + " and " + mountPath;
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return std::string("no usable /dev/fuse: ") + std::strerror(errno);
#ifdef KESTAL_TEST_SHARE
        const std::string program = KESTAL_TEST_SHARE;
#else
        const std::string program;
#endif
        if (program.empty() || ::access(program.c_str(), X_OK) != 0)
            return "the share's daemon is missing: \"" + program + "\"";
        if (!start(program))
            return std::string("cannot start the share's daemon: ") + std::strerror(errno);
        if (awaitLine("ready", readyMs))
        {
            // Taken now: a look at the mount point waits while the share does not answer.
            struct stat mounted{};
            if (::stat(mountPath.c_str(), &mounted) == 0)
                connection = minor(mounted.st_dev);
            return {};
        }
        const std::string said = trimmed(drain(errors));
        if (reap())
            return "the share did not mount (exit status " + std::to_string(status) + "): " + said;
        return "the share did not answer within " + std::to_string(readyMs) + " ms: " + said;
    }

    /** A mount point left over from a run that was killed answers every call with ENOTCONN, and
        nothing can be made there until it is unmounted. */
    void clearDeadMount() const
    {
        struct stat info{};
        if (::stat(mountPath.c_str(), &info) != 0 && errno == ENOTCONN)
            ::umount2(mountPath.c_str(), MNT_DETACH);
    }

    /** Forks the daemon with its output and errors on pipes of ours. They do not block it: a
        line that finds its pipe full is lost rather than leave the daemon stuck in a write. */
    bool start(const std::string& program)
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(err, O_CLOEXEC) != 0)
        {
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        output = out[0];
        errors = err[0];

        const std::string backingPath = backingFolder.getFullPathName().toStdString();
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(backingPath.c_str()),
                              const_cast<char*>(mountPath.c_str()), nullptr};
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0)
            execTiedChildWithOutput(parent, argv, nullptr, out[1], err[1], SIGKILL);
        ::close(out[1]);
        ::close(err[1]);
        const std::lock_guard<std::mutex> lock(daemonMutex);
        daemon = pid;
        started = pid > 0;
        return started;
    }

    /** Waits until the daemon writes `line` on a line of its own, reading the lines before it;
        false when it has not within `timeoutMs`, or has closed its output. */
    bool awaitLine(const std::string& line, int timeoutMs = testwait::guardMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            for (size_t newline; (newline = lines.find('\n')) != std::string::npos;)
            {
                const std::string got = lines.substr(0, newline);
                lines.erase(0, newline + 1);
                if (got == line)
                    return true;
            }
            using std::chrono::milliseconds;
            const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || output < 0)
                return false;
            pollfd ready{output, POLLIN, 0};
            // In slices: a daemon that dies before mounting leaves its output open in no one,
            // but a helper it started may hold it, so its end is looked for too.
            if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 50))) > 0)
            {
                const std::string got = drain(output);
                if (got.empty() && (ready.revents & POLLHUP) != 0)
                    return false;
                lines += got;
            }
            else if (reap())
                return false;
        }
    }

    /** All that can be read from a non-blocking pipe now. */
    static std::string drain(int fd)
    {
        std::string got;
        char buffer[512];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof(buffer))) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    static std::string trimmed(const std::string& text)
    {
        const auto last = text.find_last_not_of(" \n");
        return last == std::string::npos ? std::string() : text.substr(0, last + 1);
    }

    /** Sends the daemon a signal; false when it no longer runs. */
    bool send(int number)
    {
        const std::lock_guard<std::mutex> lock(daemonMutex);
        return daemon > 0 && ::kill(daemon, number) == 0;
    }

    /** The state letter of the daemon's process ('T' when stopped, 'Z' when it has ended),
        or 0 when it is gone. */
    char daemonState() const
    {
        std::ifstream stat("/proc/" + std::to_string(daemonId()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto name = text.rfind(')'); // the program's name in brackets may hold anything
        return name != std::string::npos && name + 2 < text.size() ? text[name + 2] : '\0';
    }

    /** Waits until the daemon is stopped (`stopped`) or runs, or has ended; true when it is
        as wanted. A stop takes effect when the daemon next runs, a continue at once. */
    bool reaches(bool stopped) const
    {
        char state = '\0';
        testwait::pollUntil([&] {
            state = daemonState();
            return (state == 'T') == stopped || state == 'Z' || state == '\0';
        });
        return stopped ? state == 'T' : state != 'T' && state != 'Z' && state != '\0';
    }

    /** Reaps the daemon if it has ended; true when it has (now or before). */
    bool reap()
    {
        const std::lock_guard<std::mutex> lock(daemonMutex);
        if (daemon <= 0)
            return true;
        int how = 0;
        const pid_t done = ::waitpid(daemon, &how, WNOHANG);
        if (done == 0 || (done < 0 && errno == EINTR))
            return false;
        status = done == daemon && WIFEXITED(how) ? WEXITSTATUS(how) : -1;
        daemon = -1;
        return true;
    }

    /** The guard's thread: lets the daemon run on when it has not been told to by then. */
    void watch(int guardMs)
    {
        std::unique_lock<std::mutex> lock(guardMutex);
        if (guardWake.wait_for(lock, std::chrono::milliseconds(guardMs), [this] { return guardCancelled; }))
            return;
        guardFiredFlag = true;
        send(SIGCONT);
    }

    void cancelGuard()
    {
        if (!guard.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(guardMutex);
            guardCancelled = true;
        }
        guardWake.notify_all();
        guard.join();
        guardCancelled = false;
    }

    /** A stopped daemon can do nothing, unmounting included: it is let run first, then asked to
        end (it unmounts), and killed when it has not ended within the guard. The mount of a
        daemon that did not end well is taken away here at once, without waiting for libfuse's
        helper to do it. */
    void end()
    {
        cancelGuard();
        send(SIGCONT);
        send(SIGTERM);
        if (!waitForEnd())
        {
            send(SIGKILL);
            testwait::pollUntil([this] { return reap(); });
        }
        if (started && status != 0)
            ::umount2(mountPath.c_str(), MNT_DETACH);
        started = false;
    }

    /** The requests into the mount that wait for their answer, or −1 when that is not known. */
    int waitingCalls() const
    {
        const std::string connections = "/sys/fs/fuse/connections";
        const std::string count = connections + "/" + std::to_string(connection) + "/waiting";
        if (connection == 0u)
            return -1;
        if (::access(count.c_str(), R_OK) != 0)
            ::mount("fusectl", connections.c_str(), "fusectl", 0, nullptr);
        std::ifstream in(count);
        int waiting = -1;
        in >> waiting;
        return in ? waiting : -1;
    }

    const juce::File backingFolder, mountFolder;
    const std::string mountPath;
    unsigned int connection = 0; // the mount's number among the kernel's FUSE connections
    std::string failure;

    mutable std::mutex daemonMutex; // the daemon's id, taken by the guard's thread too
    pid_t daemon = -1;
    int status = -1;
    bool started = false; // a daemon was started, and its mount not yet seen to be gone
    int output = -1, errors = -1; // the read ends of the daemon's standard output and error
    std::string lines;            // what the daemon wrote that is not read as a line yet

    std::thread guard;
    std::mutex guardMutex;
    std::condition_variable guardWake;
    bool guardCancelled = false;
    std::atomic<bool> guardFiredFlag{false};
};

/** Skips the test when the share could not be mounted, with the reason. */
#define KESTAL_REQUIRE_TEST_SHARE(share)                                                               \
    do                                                                                                 \
    {                                                                                                  \
        if (!(share).isMounted())                                                                      \
            GTEST_SKIP() << (share).whyNot();                                                          \
    } while (false)
