// CBS loudness in kestal-bench: its speed case and its part of the loudness command.

#include "bench/Bench.h"
#include "bench/NoiseCache.h"
#include "filters/CBSLoudnessFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
constexpr int callFrames = 480; // the file analysis' 10 ms chunks

void runCbs(int channels, long frames)
{
    static const bool modesKnown = detectSSE2(); // the flush-to-zero the program runs with
    (void)modesKnown;
    const std::vector<float>& noise = bench::secondOfNoise(channels);
    const long noiseFrames = static_cast<long>(noise.size()) / channels;
    std::unique_ptr<CBSLoudnessFilter> filter(new CBSLoudnessFilter);
    float low = 0.0f, high = 0.0f, highest = 0.0f;
    for (long done = 0; done < frames; done += callFrames)
    {
        const long offset = done % noiseFrames;
        filter->process(noise.data() + offset * channels, callFrames, channels, &low, &high);
        highest = std::max(highest, high);
    }
    if (!(highest > 0.0f))
        std::fprintf(stderr, "CBSLoudnessFilter measured nothing\n");
}

const bench::SpeedRegistrar cbsSpeed({"CBSLoudnessFilter", runCbs});

// The highest CBS loudness of a file as the CBS meter shows it with a gain of 0: 20·log10 of
// the filter's value plus the meter's 10 dB.
class CbsFileMeter : public bench::FileMeter
{
public:
    explicit CbsFileMeter(int channels) : channels(channels), measured(std::min(channels, kestal::maxChannels))
    {
        detectSSE2();
    }

    void process(const float* interleaved, int frames, int) override
    {
        for (int start = 0; start < frames; start += kestal::maxFramesPerCall)
        {
            const int n = std::min(frames - start, kestal::maxFramesPerCall);
            float low = 0.0f, high = 0.0f;
            if (filter->process(firstChannels(interleaved + static_cast<long>(start) * channels, n), n, measured, &low, &high))
                highest = std::max(highest, high);
        }
    }

    std::string json() const override
    {
        char text[64];
        std::snprintf(text, sizeof text, "\"cbs_max\": %.2f", meterDecibels(highest));
        return text;
    }

private:
    static float meterDecibels(float linear)
    {
        const float db = linear > 0.0f ? static_cast<float>(std::log10(static_cast<double>(linear))) * 20.0f : kestal::noLevel;
        return db + 10.0f;
    }

    // A file of more than eight channels is measured on its first eight.
    const float* firstChannels(const float* interleaved, int frames)
    {
        if (channels == measured)
            return interleaved;
        scratch.resize(static_cast<size_t>(frames) * measured);
        for (int i = 0; i < frames; ++i)
            std::copy_n(interleaved + static_cast<long>(i) * channels, measured, scratch.begin() + static_cast<long>(i) * measured);
        return scratch.data();
    }

    int channels;
    int measured;
    std::unique_ptr<CBSLoudnessFilter> filter{new CBSLoudnessFilter};
    std::vector<float> scratch;
    float highest = 0.0f;
};

const bench::FileMeterRegistrar cbsFileMeter([](int channels, long, double) -> std::unique_ptr<bench::FileMeter> {
    return std::make_unique<CbsFileMeter>(channels);
});
} // namespace
