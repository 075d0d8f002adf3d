#pragma once
// The private PulseAudio server that tests/servers.d/pulse.sh starts (see there for its sinks
// and tones), and small tools for tests that change it. Without the server (PULSE_SERVER
// unset) the tests that need it skip.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
        : name(stem + std::to_string(getpid()))
    {
        module = pactl("load-module module-null-sink sink_name=" + name + " rate=" + std::to_string(rate)
                       + " channels=" + std::to_string(channels) + " sink_properties=device.description="
                       + description);
    }
    ~ScopedNullSink() { unload(); }
    ScopedNullSink(const ScopedNullSink&) = delete;
    ScopedNullSink& operator=(const ScopedNullSink&) = delete;

    bool loaded() const { return !module.empty(); }

    void unload()
    {
        if (loaded())
            pactl("unload-module " + module);
        module.clear();
    }

    const std::string name;

private:
    std::string module;
};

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
