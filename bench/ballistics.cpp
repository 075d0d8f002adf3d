// Speed cases of the VU and PPM ballistics, in the live engine's 10 ms blocks.

#include "bench/Bench.h"
#include "bench/NoiseCache.h"
#include "filters/PPMFilter.h"
#include "filters/VUFilter.h"

#include <memory>

namespace
{
constexpr int blockFrames = 480;
constexpr int oversampling = 8;

// Runs the meter in 10 ms blocks of `factor` samples per 48 kHz frame.
template <typename Meter>
void runBlocks(Meter& meter, int channels, long frames, int factor)
{
    static const bool modesKnown = detectSSE2(); // the flush-to-zero the program runs with
    (void)modesKnown;
    const std::vector<float>& noise = bench::secondOfNoise(channels, factor);
    const long blockSamples = static_cast<long>(blockFrames) * factor;
    const long noiseSamples = static_cast<long>(noise.size()) / channels;
    float out[kestal::maxChannels];
    for (long done = 0; done < frames * factor; done += blockSamples)
        meter.process(noise.data() + (done % noiseSamples) * channels, static_cast<int>(blockSamples), channels, out);
}

void runVu(int channels, long frames)
{
    std::unique_ptr<VUFilter> vu(new VUFilter);
    runBlocks(*vu, channels, frames, 1);
}

// Fed the 8× oversampled signal, as the live engine feeds it.
void runPpm(int channels, long frames)
{
    std::unique_ptr<PPM8xFilter> ppm(new PPM8xFilter);
    runBlocks(*ppm, channels, frames, oversampling);
}

const bench::SpeedRegistrar vuSpeed({"VUFilter", runVu, {2, 6, 8}});
const bench::SpeedRegistrar ppmSpeed({"PPM8xFilter", runPpm, {2, 6, 8}});
} // namespace
