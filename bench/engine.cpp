// `kestal-bench engine`: the cost of the live processing pass, all seven filters with the meter
// writes, on 10 ms blocks, as a fraction of one core; and the allocations it makes.

#include "bench/Bench.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "filters/Filter.h"
#include "filters/CbsPeakHistory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

// Every allocation of the process is counted while `counting` is set. The C library's own
// entry points do the work; under a sanitizer, which brings its own allocator, nothing is counted.
namespace
{
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace
{
void noteAllocation()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc(block, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) noexcept
{
    noteAllocation();
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : 12; // ENOMEM
}
}
constexpr bool allocationsCounted = true;
#else
constexpr bool allocationsCounted = false;
#endif

namespace
{
constexpr int blockFrames = 480;      // 10 ms at 48 kHz: the devices' usual callback
constexpr long measuredBlocks = 6000; // a minute of audio
constexpr long warmUpBlocks = 500;

double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The settings store reads and writes its file in the home folder: point it at a scratch one so
// the user's own settings stay as they are.
juce::File useScratchHome()
{
    const juce::File home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getNonexistentChildFile("kestal-bench-home-", "", false);
    home.createDirectory();
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    return home;
}

struct PassCost
{
    double coreFraction;
    long allocations;
};

PassCost measurePass(Settings& settings, int channels)
{
    settings.channelCount = channels;
    auto processor = std::make_unique<Processor>(nullptr, &settings);
    processor->resetFilters();
    resetCbsPeakAverage(static_cast<float>(settings.getCbsPeakAveragingSeconds()),
                        settings.refreshIntervalMs.load());

    const std::vector<float> noise = bench::makeNoise(channels, 48000, 0.1f);
    const long noiseBlocks = 48000 / blockFrames;
    auto block = [&](long i) { return noise.data() + (i % noiseBlocks) * blockFrames * channels; };

    for (long i = 0; i < warmUpBlocks; ++i)
        processor->processBlock(block(i), blockFrames, channels);

    allocations.store(0);
    counting.store(true);
    const double start = threadSeconds();
    for (long i = 0; i < measuredBlocks; ++i)
        processor->processBlock(block(i), blockFrames, channels);
    const double elapsed = threadSeconds() - start;
    counting.store(false);

    const double audioSeconds = static_cast<double>(measuredBlocks * blockFrames) / 48000.0;
    return {elapsed / audioSeconds, allocations.load()};
}

int runEngine(const std::vector<std::string>&)
{
    detectSSE2(); // the flush-to-zero modes the program runs with
    const juce::File home = useScratchHome();
    {
        juce::ScopedJuceInitialiser_GUI messages;
        Settings settings;
        for (int channels : {2, 6, 8})
        {
            const PassCost cost = measurePass(settings, channels);
            if (allocationsCounted)
                std::printf("{\"engine\": \"processing pass\", \"channels\": %d, \"block_ms\": 10, "
                            "\"core_percent\": %.3f, \"allocations\": %ld}\n",
                            channels, cost.coreFraction * 100.0, cost.allocations);
            else
                std::printf("{\"engine\": \"processing pass\", \"channels\": %d, \"block_ms\": 10, "
                            "\"core_percent\": %.3f}\n",
                            channels, cost.coreFraction * 100.0);
            std::fflush(stdout);
        }
    }
    home.deleteRecursively();
    return 0;
}

const bench::CommandRegistrar engineCommand("engine",
                                            "engine           the live processing pass: share of one core per "
                                            "10 ms block, 2, 6 and 8 channels",
                                            runEngine);
} // namespace
