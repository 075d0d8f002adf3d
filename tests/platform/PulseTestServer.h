#pragma once
// The private PulseAudio server that tests/servers.d/pulse.sh starts (see there for its sinks
// and tones), and small tools for tests that change it. Without the server (PULSE_SERVER
// unset) the tests that need it skip.

#include "common/Poll.h"
#include "engine/TiedChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pulsetest
{
inline bool serverRunning()
{
    return std::getenv("PULSE_SERVER") != nullptr;
}

#define KESTAL_REQUIRE_PULSE_SERVER()                                                    \
    if (!pulsetest::serverRunning())                                                     \
    GTEST_SKIP() << "no test PulseAudio server: run under scripts/test.sh or start_servers"

/** Runs pactl with fixed arguments and returns its output without the final line feed. */
inline std::string pactl(const std::string& arguments)
{
    std::string output;
    if (FILE* pipe = popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

/** A null sink of this test's own, so that unloading it disturbs no other test. */
class ScopedNullSink
{
public:
    ScopedNullSink(const std::string& stem, int rate, int channels, const std::string& description)
        : name(stem + std::to_string(getpid())),
          arguments("module-null-sink sink_name=" + name + " rate=" + std::to_string(rate) + " channels="
                    + std::to_string(channels) + " sink_properties=device.description=" + description)
    {
        load();
    }
    ~ScopedNullSink() { unload(); }
    ScopedNullSink(const ScopedNullSink&) = delete;
    ScopedNullSink& operator=(const ScopedNullSink&) = delete;

    bool loaded() const { return !module.empty(); }

    /** The same sink again, after an unload (as a device plugged in again). */
    bool load()
    {
        if (!loaded())
            module = pactl("load-module " + arguments);
        return loaded();
    }

    void unload()
    {
        if (loaded())
            pactl("unload-module " + module);
        module.clear();
    }

    const std::string name;

private:
    const std::string arguments;
    std::string module;
};

/** A 1 kHz sine of peak 0.5 played into a sink, for as long as it lives. Unload it before its
    sink: the server would move it to the default sink, which other tests measure. */
class ScopedSine
{
public:
    explicit ScopedSine(const std::string& sink) : module(pactl("load-module module-sine sink=" + sink + " frequency=1000")) {}
    ~ScopedSine() { unload(); }
    ScopedSine(const ScopedSine&) = delete;
    ScopedSine& operator=(const ScopedSine&) = delete;

    bool loaded() const { return !module.empty(); }

    void unload()
    {
        if (loaded())
            pactl("unload-module " + module);
        module.clear();
    }

private:
    std::string module;
};

/** The names of the sources that the application of this name records from now, as the
    server lists its record streams (`pactl list source-outputs`). */
inline std::vector<std::string> sourcesRecordedBy(const std::string& application)
{
    const auto lines = [](const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
        {
            const auto first = line.find_first_not_of(" \t");
            result.push_back(first == std::string::npos ? std::string() : line.substr(first));
        }
        return result;
    };
    // "index<TAB>name<TAB>..." of every source, to turn a stream's source index into its name.
    std::vector<std::pair<std::string, std::string>> sources;
    for (const auto& row : lines(pactl("list sources short")))
    {
        const auto tab = row.find('\t');
        if (tab != std::string::npos)
            sources.emplace_back(row.substr(0, tab), row.substr(tab + 1, row.find('\t', tab + 1) - tab - 1));
    }
    std::vector<std::string> recorded;
    std::string source;
    for (const auto& line : lines(pactl("list source-outputs")))
    {
        if (line.rfind("Source:", 0) == 0)
        {
            const auto at = line.find_first_not_of(' ', 7);
            source = at == std::string::npos ? std::string() : line.substr(at);
        }
        else if (line == "application.name = \"" + application + "\"")
            for (const auto& [index, sourceName] : sources)
                if (index == source)
                    recorded.push_back(sourceName);
    }
    return recorded;
}

/** Points PULSE_SERVER at a socket nobody serves, for as long as it lives. */
class ScopedNoServer
{
public:
    ScopedNoServer() : previous(std::getenv("PULSE_SERVER")), saved(previous != nullptr ? previous : "")
    {
        setenv("PULSE_SERVER", "unix:/nonexistent/kestal-no-server", 1);
    }
    ~ScopedNoServer()
    {
        if (previous != nullptr)
            setenv("PULSE_SERVER", saved.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    ScopedNoServer(const ScopedNoServer&) = delete;
    ScopedNoServer& operator=(const ScopedNoServer&) = delete;

private:
    const char* previous;
    const std::string saved;
};

/** A PulseAudio server of the test's own, with a 48 kHz stereo null sink "NullA" playing a
    1 kHz sine, as the shared server's default sink does: made this process's server (and its
    children's) for the test's lifetime, so that the test may stop it (SIGSTOP) as a server that
    hangs, without holding up any other test. Started and ended by its own process id. */
class PrivateServer
{
public:
    PrivateServer()
        : folder(makeFolder()),
          previous(std::getenv("PULSE_SERVER") != nullptr ? std::getenv("PULSE_SERVER") : "")
    {
        if (folder.empty())
            return;
        const std::string socket = folder + "/native";
        std::vector<std::string> args{
            "/usr/bin/pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
            "--disallow-exit", "--log-target=stderr", "--log-level=error",
            "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
            "-L", "module-null-sink sink_name=nullA rate=48000 channels=2 sink_properties=device.description=NullA",
            "-L", "module-sine sink=nullA frequency=1000"};
        std::vector<std::string> env{"HOME=" + folder, "XDG_RUNTIME_DIR=" + folder, "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const pid_t parent = ::getpid();
        server = ::fork();
        if (server == 0)
            execTiedChild(parent, argv.data(), envp.data(), nullptr, SIGTERM);
        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        testwait::pollUntil([this] { return answers(); }, testwait::guardMs, 100);
    }

    ~PrivateServer()
    {
        if (server > 0)
        {
            ::kill(server, SIGCONT); // a stopped server ends only once it runs
            ::kill(server, SIGTERM);
            int status = 0;
            ::waitpid(server, &status, 0);
        }
        if (previous.empty())
            ::unsetenv("PULSE_SERVER");
        else
            ::setenv("PULSE_SERVER", previous.c_str(), 1);
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool isRunning() const { return running; }

    /** The server stops answering, as one that hangs: SIGSTOP. */
    void pause() { ::kill(server, SIGSTOP); }
    /** It runs again: SIGCONT. */
    void resume() { ::kill(server, SIGCONT); }

private:
    static std::string makeFolder()
    {
        char name[] = "/tmp/kestal-pulse.XXXXXX";
        return ::mkdtemp(name) != nullptr ? std::string(name) : std::string();
    }

    bool answers()
    {
        running = pactl("list short sinks").find("nullA") != std::string::npos;
        return running;
    }

    std::string folder;
    std::string previous;
    pid_t server = -1;
    bool running = false;
};

/** RMS of a 1 kHz sine of peak 0.5, as module-sine plays it: 20·log10(0.5 / √2). */
inline double sineLevelDb()
{
    return 20.0 * std::log10(0.5 / std::sqrt(2.0));
}

inline double rmsDb(const float* samples, int count, int stride = 1)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += double(samples[i * stride]) * samples[i * stride];
    return 10.0 * std::log10(sum / count + 1.0e-30);
}
} // namespace pulsetest
