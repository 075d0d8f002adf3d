#include "bench/Bench.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>

namespace bench
{
namespace
{
struct Entry
{
    std::string usage;
    Command command;
};

std::map<std::string, Entry>& commands()
{
    static std::map<std::string, Entry> table;
    return table;
}

std::vector<SpeedCase>& speedTable()
{
    static std::vector<SpeedCase> table;
    return table;
}

std::vector<FileMeterFactory>& fileMeterTable()
{
    static std::vector<FileMeterFactory> table;
    return table;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs each registered filter over enough audio to take a measurable time, on this thread
// (one core), and prints its speed as a multiple of real time.
int runSpeed(const std::vector<std::string>& args)
{
    const std::string only = args.empty() ? std::string() : args[0];
    for (const auto& speedCase : speedTable())
    {
        if (!only.empty() && speedCase.name != only)
            continue;
        for (int channels : speedCase.channelCounts)
        {
            long frames = 48000L * 10;
            double elapsed = 0.0;
            for (;;)
            {
                const double start = cpuSeconds();
                speedCase.run(channels, frames);
                elapsed = cpuSeconds() - start;
                if (elapsed > 0.5 || frames > 48000L * 3600 * 4)
                    break;
                frames *= 4;
            }
            const double audioSeconds = static_cast<double>(frames) / 48000.0;
            std::printf("{\"filter\": \"%s\", \"channels\": %d, \"realtime_factor\": %.1f}\n",
                        speedCase.name.c_str(), channels, audioSeconds / elapsed);
            std::fflush(stdout);
        }
    }
    return 0;
}

const CommandRegistrar speedCommand("speed", "speed [FILTER]   each filter's throughput as multiples of real time", runSpeed);
} // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, Command command)
{
    commands()[name] = Entry{usage, std::move(command)};
}

SpeedRegistrar::SpeedRegistrar(SpeedCase speedCase)
{
    speedTable().push_back(std::move(speedCase));
}

const std::vector<SpeedCase>& speedCases()
{
    return speedTable();
}

FileMeterRegistrar::FileMeterRegistrar(FileMeterFactory factory)
{
    fileMeterTable().push_back(std::move(factory));
}

const std::vector<FileMeterFactory>& fileMeters()
{
    return fileMeterTable();
}

std::vector<float> makeNoise(int channels, long frames, float rms, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, rms);
    std::vector<float> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (auto& s : samples)
        s = normal(generator);
    return samples;
}
} // namespace bench

int main(int argc, char** argv)
{
    auto& table = bench::commands();
    if (argc < 2 || table.find(argv[1]) == table.end())
    {
        std::fprintf(stderr, "usage: kestal-bench COMMAND ...\n");
        for (const auto& [name, entry] : table)
            std::fprintf(stderr, "  %s\n", entry.usage.c_str());
        return 2;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    return table[argv[1]].command(args);
}
