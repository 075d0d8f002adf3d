// Speed cases of the BS.1770 loudness filters and of the long-term windows behind them.

#include "bench/Bench.h"
#include "filters/BS17702FilterSSE.h"
#include "filters/BS1770Filter.h"
#include "filters/GatedIntegrator.h"
#include "filters/LoudnessRange.h"

#include <cmath>
#include <map>
#include <memory>
#include <random>

namespace
{
constexpr int callFrames = 480; // the file analysis's chunk
constexpr long noiseFrames = 48000L * 10;

// Ten seconds of noise per channel count, played round and round.
const std::vector<float>& noise(int channels)
{
    static std::map<int, std::vector<float>> cache;
    auto& samples = cache[channels];
    if (samples.empty())
        samples = bench::makeNoise(channels, noiseFrames);
    return samples;
}

template <typename Call>
void feed(int channels, long frames, Call&& call)
{
    const std::vector<float>& samples = noise(channels);
    long position = 0;
    for (long done = 0; done < frames; done += callFrames)
    {
        call(samples.data() + position * channels, static_cast<int>(std::min<long>(callFrames, frames - done)));
        position = (position + callFrames) % noiseFrames;
    }
}

void runGated(int channels, long frames)
{
    std::unique_ptr<BS17702FilterSSE> filter(new BS17702FilterSSE);
    LoudnessReadings readings{};
    feed(channels, frames, [&](const float* block, int n) { filter->process(block, n, channels, &readings); });
}

void runPlain(int channels, long frames, double seconds)
{
    std::unique_ptr<BS1770Filter> filter(new BS1770Filter);
    filter->setIntegrationTime(seconds);
    filter->reset();
    float low = 0.0f, high = 0.0f;
    feed(channels, frames, [&](const float* block, int n) { filter->process(block, n, channels, &low, &high); });
}

// Mean squares of a programme that wanders between −50 and −10 LKFS with now and then a silent
// stretch, one per 100 ms.
float programmeValue(std::mt19937& random)
{
    static double level = -25.0;
    std::normal_distribution<double> step(0.0, 1.5);
    level = std::min(-10.0, std::max(-50.0, level + step(random)));
    if (std::uniform_int_distribution<int>(0, 99)(random) == 0)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, (level + 0.691) / 10.0));
}

// One value per 100 ms of audio into a window of the longest length, filled once beforehand so
// that every add replaces a value of a full window.
template <typename Window>
void runWindow(long frames)
{
    static std::mt19937 random(7);
    static std::unique_ptr<Window> window;
    if (window == nullptr)
    {
        window = std::make_unique<Window>();
        window->setLength(kestal::maxWindowLength);
        for (int i = 0; i < kestal::maxWindowLength; ++i)
            window->add(programmeValue(random));
    }
    for (long done = 0; done < frames; done += BS17702FilterSSE::stepFrames)
        window->add(programmeValue(random));
}

const bench::SpeedRegistrar gated({"BS17702FilterSSE", runGated});
const bench::SpeedRegistrar plainMomentary({"BS1770Filter", [](int channels, long frames) { runPlain(channels, frames, 0.4); }});
const bench::SpeedRegistrar plainLong({"BS1770Filter-600s", [](int channels, long frames) { runPlain(channels, frames, 600.0); }});
// One add per 100 ms of audio: a realtime factor F means 100000/F microseconds per add.
const bench::SpeedRegistrar integrator({"GatedIntegrator-108000", [](int, long frames) { runWindow<GatedIntegrator>(frames); }, {1}});
const bench::SpeedRegistrar range({"LoudnessRange-108000", [](int, long frames) { runWindow<LoudnessRange>(frames); }, {1}});
} // namespace
