// kestal-ebur128 FILE...: libebur128's integrated loudness, loudness range and true peak of each
// file, read through the same JUCE readers, with its wall and CPU time: the reference that
// `kestal-bench analyse` is compared with.

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int measure(juce::AudioFormatManager& formats, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        std::fprintf(stderr, "%s: no reader\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    const int channels = static_cast<int>(reader->numChannels);
    ebur128_state* state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(reader->sampleRate),
                                        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    if (channels == 6 || channels == 8)
        ebur128_set_channel(state, 3, EBUR128_UNUSED); // the LFE of 5.1 and 7.1 is not measured
    if (channels == 8)
    {
        // The back pair of 7.1 counts as surrounds (+1.5 dB), as the meters weigh it.
        ebur128_set_channel(state, 6, EBUR128_LEFT_SURROUND);
        ebur128_set_channel(state, 7, EBUR128_RIGHT_SURROUND);
    }

    const int block = 65536;
    juce::AudioBuffer<float> buffer(channels, block);
    std::vector<float> interleaved(static_cast<size_t>(block) * static_cast<size_t>(channels));
    for (juce::int64 position = 0; position < reader->lengthInSamples; position += block)
    {
        const int n = static_cast<int>(juce::jmin<juce::int64>(block, reader->lengthInSamples - position));
        reader->read(&buffer, 0, n, position, true, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                interleaved[static_cast<size_t>(i * channels + c)] = buffer.getSample(c, i);
        ebur128_add_frames_float(state, interleaved.data(), static_cast<size_t>(n));
    }
    double integrated = 0.0, range = 0.0, truePeak = 0.0;
    ebur128_loudness_global(state, &integrated);
    ebur128_loudness_range(state, &range);
    for (int c = 0; c < channels; ++c)
    {
        double peak = 0.0;
        ebur128_true_peak(state, static_cast<unsigned>(c), &peak);
        truePeak = juce::jmax(truePeak, peak);
    }
    ebur128_destroy(&state);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::printf("{\"file\": \"%s\", \"wall_s\": %.3f, \"cpu_s\": %.3f, \"integrated\": %.2f, \"lra\": %.2f, "
                "\"true_peak_db\": %.2f}\n",
                file.getFullPathName().toRawUTF8(), wall, cpuSeconds() - cpuStart, integrated, range,
                20.0 * std::log10(truePeak));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    int status = 0;
    for (int i = 1; i < argc; ++i)
        status |= measure(formats, juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]));
    return status;
}
