// kestal-bench: speed of the reconstructed peaks and of the sample-rate converter, and the
// highest true peak of a file for `kestal-bench loudness`.

#include "bench/Bench.h"
#include "filters/OversampledPeaks.h"
#include "filters/SampleRateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
constexpr int callFrames = 480; // the file analysis's 10 ms chunks

void runOversampledPeaks(int channels, long frames)
{
    const auto input = bench::makeNoise(channels, callFrames * 100);
    std::unique_ptr<OversampledPeaks> peaks(new OversampledPeaks());
    float reading[kestal::maxChannels];
    for (long done = 0; done < frames; done += callFrames)
    {
        const long offset = (done % (callFrames * 100)) * channels;
        peaks->process(input.data() + offset, callFrames, channels, reading);
    }
}

// `frames` counts 48 kHz output frames, so the figure is real time of converted audio.
void runConverter(int rate, int channels, long frames)
{
    const int chunk = rate / 100;
    const auto input = bench::makeNoise(1, chunk * 100);
    SampleRateConverter converter;
    converter.setSampleRate(rate);
    std::vector<float> out(static_cast<size_t>(converter.outputCapacity(chunk)));
    const long chunks = frames / 480;
    for (long k = 0; k < chunks; ++k)
        for (int c = 0; c < channels; ++c)
            converter.process(c, chunk, input.data() + (k % 100) * chunk, static_cast<int>(out.size()), out.data());
}

const bench::SpeedRegistrar peaksSpeed({"OversampledPeaks", runOversampledPeaks, {1, 2, 6, 8}});

const bool converterSpeeds = [] {
    for (int rate : {44100, 88200, 96000, 176400, 192000})
        bench::SpeedRegistrar({"SampleRateConverter" + std::to_string(rate),
                               [rate](int channels, long frames) { runConverter(rate, channels, frames); },
                               {1, 2}});
    return true;
}();

/** "true_peak_max": the highest reconstructed peak over all channels, in dBTP, measured as the
    file analysis measures it: on the file's own samples, oversampled to at least 384 kHz. */
class TruePeakMeter : public bench::FileMeter
{
public:
    TruePeakMeter(int channels, double fileRate)
        : channels(channels),
          measured(std::min(channels, kestal::maxChannels)),
          peaks(new OversampledPeaks(Oversampler::factorFor(fileRate), measured)),
          firstChannels(static_cast<size_t>(peaks->getMaxFrames() * measured))
    {
    }

    void process(const float*, int, int) override {}

    void processAtFileRate(const float* interleaved, int frames, int /*channels*/) override
    {
        const int most = peaks->getMaxFrames();
        for (int start = 0; start < frames; start += most)
            measure(interleaved + static_cast<long>(start) * channels, std::min(most, frames - start));
    }

    std::string json() const override
    {
        // The upsamplers still hold the file's last few milliseconds: the file ends there.
        if (!flushed)
        {
            float reading[kestal::maxChannels];
            int frames = 0;
            const float* tail = peaks->finish(measured, 0, nullptr, 0, reading, frames);
            take(tail, frames);
            flushed = true;
        }
        char text[64];
        std::snprintf(text, sizeof text, "\"true_peak_max\": %.2f", static_cast<double>(kestal::levelToDecibels(highest)));
        return text;
    }

private:
    void measure(const float* interleaved, int frames) const
    {
        const float* block = interleaved;
        if (measured != channels) // only the first eight channels are measured
        {
            for (int i = 0; i < frames; ++i)
                std::copy(interleaved + i * channels, interleaved + i * channels + measured,
                          firstChannels.begin() + i * measured);
            block = firstChannels.data();
        }
        float reading[kestal::maxChannels];
        take(peaks->process(block, frames, measured, reading), frames * peaks->getFactor());
    }

    /** The loudest upsampled sample, as the file analysis takes it (the held reading would
        have decayed a little by the end of a call). */
    void take(const float* upsampled, int frames) const
    {
        for (long i = 0; i < static_cast<long>(frames) * measured; ++i)
            highest = std::max(highest, std::fabs(upsampled[i]));
    }

    const int channels;
    const int measured;
    // json() is const but must first flush the upsamplers.
    mutable std::unique_ptr<OversampledPeaks> peaks;
    mutable std::vector<float> firstChannels;
    mutable float highest = 0.0f; // linear
    mutable bool flushed = false;
};

const bench::FileMeterRegistrar truePeakFileMeter(
    [](int channels, long /*totalFrames*/, double fileRate) -> std::unique_ptr<bench::FileMeter> {
        return std::make_unique<TruePeakMeter>(channels, fileRate);
    });
} // namespace
