#pragma once
// JACK for the tests: the shared server that the test script starts, and private servers that a
// test starts for itself (another rate or period, or one to stop while metering). Every process
// is started here and stopped by its own id.

#include "common/Poll.h"
#include "engine/TiedChild.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace jacktest
{
/** The shared server's clients (tests/servers.d/jack.sh). */
constexpr const char* toneClient = "kestal_tone"; // out_1 ramp of peak 0.5, out_2 ramp of peak 0.25
constexpr float toneLevels[] = {0.5f, 0.25f};
constexpr int rampSteps = 1021; // as tests/jack/JackToneClient.cpp plays it

/** The step of the tone client's ramp that a sample of a port at `level` shows, or -1 when the
    sample is not on that ramp. */
inline int rampStep(float sample, float level)
{
    const long step = std::lround(static_cast<double>(sample) * rampSteps / level);
    if (step < 0 || step >= rampSteps)
        return -1;
    const float expected = level * static_cast<float>(step) / static_cast<float>(rampSteps);
    return sample == expected ? static_cast<int>(step) : -1;
}

/** Skips the test when the test script has not started a JACK server. */
#define KESTAL_REQUIRE_JACK()                                                                                         \
    do                                                                                                                \
    {                                                                                                                 \
        if (std::getenv("JACK_DEFAULT_SERVER") == nullptr)                                                            \
            GTEST_SKIP() << "JACK_DEFAULT_SERVER is not set: no JACK server for this run";                            \
    } while (false)

/** Sets an environment variable for the scope and puts the old value back. */
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const std::string& value) : variable(name)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        ::setenv(name, value.c_str(), 1);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv(variable.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(variable.c_str());
    }

    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string variable;
    std::optional<std::string> previous;
};

/** Starts a program with its output discarded; returns its process id, or -1. The program is
    ended when the test process ends, however it ends, so that no server outlives a failed run. */
inline pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // JACK servers end on SIGTERM, so that they leave JACK's registry.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        execTiedChild(parent, argv.data(), nullptr, nullptr, SIGTERM);
    return pid;
}

/** Waits for a process to end; its exit status, or -1 when it was killed or timed out. */
inline int waitFor(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;)
    {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/** Ends a process started here, by its id. */
inline void stop(pid_t& pid, int signal = SIGTERM)
{
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    if (waitFor(pid, std::chrono::seconds(5)) == -1 && ::waitpid(pid, nullptr, WNOHANG) == 0)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

/** A JACK server of the test's own, the dummy back end with 8 capture ports ("system"), made
    the default server for the test's lifetime. */
class PrivateServer
{
public:
    PrivateServer(int sampleRate, int period)
        : name("kestal-" + std::to_string(::getpid()) + "-" + std::to_string(++count())),
          environment("JACK_DEFAULT_SERVER", name),
          arguments{"jackd", "-n", name, "-d", "dummy", "-r", std::to_string(sampleRate), "-p", std::to_string(period),
                    "-C", "8", "-P", "2"}
    {
        started = start();
    }

    ~PrivateServer()
    {
        // The server first: our clients leave when it says goodbye.
        stopServer();
        for (pid_t& client : clients)
            jacktest::stop(client);
        // A killed server stays in JACK's registry of servers (which holds eight, machine-wide)
        // until a server of the same name runs again: run one and end it properly.
        if (killed && start())
            stopServer();
        removeLeftovers();
    }

    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool isRunning() const { return started; }

    /** Our test client (tests/jack) with one output port per "ramp:LEVEL" or "sine:LEVEL";
        true once its ports can be seen. */
    bool startTone(const std::string& clientName, const std::vector<std::string>& ports)
    {
        std::vector<std::string> args{KESTAL_JACK_TONE, clientName};
        args.insert(args.end(), ports.begin(), ports.end());
        clients.push_back(spawn(args));
        return hasPort(clientName + ":out_" + std::to_string(ports.size()));
    }

    /** Ends the server and its clients, then starts it again under the same name with another
        rate and period, as a user does who was told to change them; true once it answers. */
    bool restart(int sampleRate, int period)
    {
        stopServer();
        for (pid_t& client : clients)
            jacktest::stop(client);
        clients.clear();
        arguments[rateArgument] = std::to_string(sampleRate);
        arguments[periodArgument] = std::to_string(period);
        started = start();
        return started;
    }

    /** Ends the server (SIGTERM) or kills it (SIGKILL), as if it had gone away by itself. */
    void stopServer(int signal = SIGTERM)
    {
        killed = killed || (server > 0 && signal == SIGKILL);
        if (server > 0)
            ::kill(server, SIGCONT); // a paused server ends only once it runs
        jacktest::stop(server, signal);
    }

    /** The server stops answering, as one that hangs (SIGSTOP), and runs again (SIGCONT). */
    void pause() { ::kill(server, SIGSTOP); }
    void resume() { ::kill(server, SIGCONT); }

private:
    static constexpr size_t rateArgument = 6, periodArgument = 8; // in `arguments`

    /** JACK's registry holds eight servers, machine-wide and shared with every other test run:
        a server that finds it full exits at once, so it is tried again until one has ended. */
    bool start()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end)
        {
            server = spawn(arguments);
            if (answers())
                return true;
            jacktest::stop(server);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    /** True once the server answers with all its capture ports; false when it did not within
        the guard's time, or ended (its id is then forgotten, so that it is never signalled again). */
    bool answers()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testwait::guardMs);
        while (server > 0 && std::chrono::steady_clock::now() < end)
        {
            pid_t waiter = spawn({"jack_wait", "-s", name, "-w", "-t", "1"});
            if (waiter > 0 && waitFor(waiter) == 0)
                return hasPort("system:capture_8");
            if (::waitpid(server, nullptr, WNOHANG) != 0)
                server = -1;
        }
        return false;
    }

    /** Waits until a port is listed by the server; false when the guard's time runs out. */
    static bool hasPort(const std::string& port)
    {
        return testwait::pollUntil(
            [&] {
                pid_t lister = spawn({"sh", "-c", "jack_lsp '" + port + "' | grep -qxF '" + port + "'"});
                return lister > 0 && waitFor(lister) == 0;
            },
            testwait::guardMs, 50);
    }

    /** The semaphores of clients that never closed (a client whose server went away keeps its
        own), named after this server. */
    void removeLeftovers() const
    {
        const std::string marker = "_" + name + "_";
        const std::string folder = "/dev/shm/";
        if (DIR* dir = ::opendir(folder.c_str()))
        {
            while (const dirent* entry = ::readdir(dir))
                if (std::string(entry->d_name).find(marker) != std::string::npos)
                    ::unlink((folder + entry->d_name).c_str());
            ::closedir(dir);
        }
    }

    static int& count()
    {
        static int n = 0;
        return n;
    }

    std::string name;
    ScopedEnvironment environment;
    std::vector<std::string> arguments;
    pid_t server = -1;
    bool killed = false;
    std::vector<pid_t> clients;
    bool started = false;
};
} // namespace jacktest
