#include "bench/Convert.h"

#include "filters/SampleRateConverter.h"

#include <algorithm>
#include <memory>

namespace bench
{
bool convertTo48k(const std::vector<float>& interleaved, int channels, int sampleRate, std::vector<float>& out)
{
    out.clear();
    if (channels <= 0)
        return false;
    // One converter holds eight channels' histories.
    std::vector<std::unique_ptr<SampleRateConverter>> converters;
    for (int c = 0; c < channels; c += SampleRateConverter::maxChannels)
    {
        converters.push_back(std::make_unique<SampleRateConverter>());
        if (!converters.back()->setSampleRate(sampleRate))
            return false;
    }
    const long frames = static_cast<long>(interleaved.size()) / channels;
    const int chunk = std::max(1, sampleRate / 100);
    const auto& first = *converters.front();
    std::vector<float> in(static_cast<size_t>(chunk));
    std::vector<float> converted(static_cast<size_t>(first.outputCapacity(chunk)));
    out.reserve(static_cast<size_t>(frames * 48000 / sampleRate + 2) * static_cast<size_t>(channels));
    for (long start = 0; start < frames; start += chunk)
    {
        const int n = static_cast<int>(std::min<long>(chunk, frames - start));
        const size_t base = out.size();
        int made = 0;
        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < n; ++i)
                in[static_cast<size_t>(i)] = interleaved[static_cast<size_t>((start + i) * channels + c)];
            auto& converter = *converters[static_cast<size_t>(c / SampleRateConverter::maxChannels)];
            // Every channel sees the same calls, so every channel gives the same count.
            made = converter.process(c % SampleRateConverter::maxChannels, n, in.data(),
                                     static_cast<int>(converted.size()), converted.data());
            if (c == 0)
                out.resize(base + static_cast<size_t>(made) * static_cast<size_t>(channels));
            for (int i = 0; i < made; ++i)
                out[base + static_cast<size_t>(i * channels + c)] = converted[static_cast<size_t>(i)];
        }
    }
    // The converters' filters still hold the file's last frames: they give them out as well.
    const size_t base = out.size();
    for (int c = 0; c < channels; ++c)
    {
        auto& converter = *converters[static_cast<size_t>(c / SampleRateConverter::maxChannels)];
        const int made = converter.finish(c % SampleRateConverter::maxChannels, static_cast<int>(converted.size()),
                                          converted.data());
        if (c == 0)
            out.resize(base + static_cast<size_t>(made) * static_cast<size_t>(channels));
        for (int i = 0; i < made && base + static_cast<size_t>(i * channels + c) < out.size(); ++i)
            out[base + static_cast<size_t>(i * channels + c)] = converted[static_cast<size_t>(i)];
    }
    return true;
}
} // namespace bench
