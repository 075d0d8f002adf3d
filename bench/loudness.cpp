// kestal-bench loudness FILE.wav: every registered file meter over one WAV file, fed at 48 kHz in
// 480-frame calls, and their readings as one JSON object on one line. Also the BS.1770 meter's
// own part of that line.

#include "bench/Bench.h"
#include "bench/Convert.h"
#include "filters/BS17702FilterSSE.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int callFrames = 480;
constexpr double meterRate = 48000.0;

using FrameSink = std::function<void(const float* interleaved, int frames)>;

struct WavFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 0;
    long frames = 0;          // at 48 kHz, as the meters see them
    std::vector<float> audio; // the whole file at 48 kHz, interleaved
    double rate = 48000.0;    // the file's own
    std::vector<float> fileRateAudio; // the whole file at its own rate, interleaved
};

// The whole file at its own rate, interleaved.
std::string readInterleaved(juce::AudioFormatReader& reader, int channels, std::vector<float>& out)
{
    const auto length = static_cast<long>(reader.lengthInSamples);
    out.assign(static_cast<std::size_t>(length) * static_cast<std::size_t>(channels), 0.0f);
    juce::AudioBuffer<float> planar(channels, callFrames);
    for (long position = 0; position < length; position += callFrames)
    {
        const int frames = static_cast<int>(std::min<long>(callFrames, length - position));
        if (!reader.read(planar.getArrayOfWritePointers(), channels, position, frames))
            return "reading the audio failed at frame " + std::to_string(position);
        for (int c = 0; c < channels; ++c)
        {
            const float* source = planar.getReadPointer(c);
            for (int f = 0; f < frames; ++f)
                out[static_cast<std::size_t>((position + f) * channels + c)] = source[f];
        }
    }
    return {};
}

// Opens the file that the meters can take it; the error text otherwise.
std::string openWav(const std::string& path, WavFile& file)
{
    const juce::File location(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path)));
    auto stream = location.createInputStream();
    if (stream == nullptr)
        return "cannot open " + path;
    juce::WavAudioFormat wav;
    file.reader.reset(wav.createReaderFor(stream.release(), true));
    if (file.reader == nullptr)
        return path + " is not a WAV file that can be read";
    file.channels = static_cast<int>(file.reader->numChannels);
    if (file.channels != 1 && file.channels != 2 && file.channels != 6 && file.channels != 8)
        return path + " has " + std::to_string(file.channels) + " channels; the meters take 1, 2, 6 or 8";
    if (const auto error = readInterleaved(*file.reader, file.channels, file.fileRateAudio); !error.empty())
        return error;
    file.rate = file.reader->sampleRate;
    const int rate = static_cast<int>(file.reader->sampleRate);
    if (static_cast<double>(rate) != file.reader->sampleRate || !bench::convertTo48k(file.fileRateAudio, file.channels, rate, file.audio))
        return path + " is at " + std::to_string(file.reader->sampleRate)
               + " Hz; the meters take 44100, 48000, 88200, 96000, 176400 or 192000 Hz";
    file.frames = static_cast<long>(file.audio.size() / static_cast<std::size_t>(file.channels));
    return {};
}

// The one place where the file's frames are produced for the meters: interleaved, in calls of
// `call` frames.
void produceFrames(const std::vector<float>& audio, int channels, long call, const FrameSink& sink)
{
    const auto stride = static_cast<std::size_t>(channels);
    const long total = static_cast<long>(audio.size() / stride);
    for (long position = 0; position < total; position += call)
    {
        const int frames = static_cast<int>(std::min<long>(call, total - position));
        sink(audio.data() + static_cast<std::size_t>(position) * stride, frames);
    }
}

int runLoudness(const std::vector<std::string>& args)
{
    if (args.size() != 1)
    {
        std::fprintf(stderr, "usage: kestal-bench loudness FILE.wav\n");
        return 2;
    }
    WavFile file;
    std::string error = openWav(args[0], file);
    if (error.empty())
    {
        std::vector<std::unique_ptr<bench::FileMeter>> meters;
        for (const auto& makeMeter : bench::fileMeters())
            meters.push_back(makeMeter(file.channels, file.frames, file.rate));
        produceFrames(file.audio, file.channels, callFrames, [&](const float* interleaved, int frames) {
            for (auto& meter : meters)
                meter->process(interleaved, frames, file.channels);
        });
        // 10 ms of the file at its own rate, as the file analysis reads it.
        produceFrames(file.fileRateAudio, file.channels, std::max(1L, std::lround(file.rate / 100.0)),
                      [&](const float* interleaved, int frames) {
                          for (auto& meter : meters)
                              meter->processAtFileRate(interleaved, frames, file.channels);
                      });
        std::string line = "{";
        for (const auto& meter : meters)
            line += (line.size() > 1 ? ", " : "") + meter->json();
        std::printf("%s}\n", line.c_str());
        return 0;
    }
    std::fprintf(stderr, "kestal-bench loudness: %s\n", error.c_str());
    return 1;
}

const bench::CommandRegistrar loudnessCommand(
    "loudness", "loudness FILE.wav   every file meter's readings of a WAV file (44.1 to 192 kHz), as one JSON line", runLoudness);

// ---------------------------------------------------------------------------------------------

// "key": value with three decimals, or null without a value.
std::string jsonValue(const char* key, bool present, float value)
{
    char text[64];
    if (present)
        std::snprintf(text, sizeof text, "\"%s\": %.3f", key, static_cast<double>(value));
    else
        std::snprintf(text, sizeof text, "\"%s\": null", key);
    return text;
}

/** BS.1770 over the whole file: integrated loudness and loudness range with windows as long as
    the file, and the highest momentary and short-term readings at the 100 ms instants. */
class BS1770FileMeter : public bench::FileMeter
{
public:
    explicit BS1770FileMeter(long totalFrames) : filter(new BS17702FilterSSE)
    {
        const double seconds = static_cast<double>(totalFrames) / meterRate;
        filter->setIntegrationTime(seconds);
        filter->setLRAIntegrationTime(seconds);
    }

    void process(const float* interleaved, int frames, int channels) override
    {
        filter->process(interleaved, frames, channels, &readings);
        const long before = framesSeen;
        framesSeen += frames;
        if (framesSeen / stepFrames == before / stepFrames)
            return; // not at a 100 ms instant
        if (framesSeen >= BS17702FilterSSE::blockSteps * stepFrames)
            momentaryMax = std::max(momentaryMax, readings.momentary);
        if (framesSeen >= BS17702FilterSSE::shortTermFrames)
            shortTermMax = std::max(shortTermMax, readings.shortTerm);
    }

    std::string json() const override
    {
        return jsonValue("integrated", readings.integrated != kestal::noLoudness, readings.integrated) + ", "
               + jsonValue("loudness_range", filter->hasLoudnessRange(), readings.loudnessRange) + ", "
               + jsonValue("momentary_max", momentaryMax != kestal::noLoudness, momentaryMax) + ", "
               + jsonValue("short_term_max", shortTermMax != kestal::noLoudness, shortTermMax);
    }

private:
    static constexpr long stepFrames = BS17702FilterSSE::stepFrames;
    std::unique_ptr<BS17702FilterSSE> filter;
    LoudnessReadings readings{kestal::noLoudness, kestal::noLoudness, kestal::noLoudness, 0.0f};
    long framesSeen = 0;
    float momentaryMax = kestal::noLoudness;
    float shortTermMax = kestal::noLoudness;
};

const bench::FileMeterRegistrar bs1770Meter(
    [](int, long totalFrames, double) { return std::make_unique<BS1770FileMeter>(totalFrames); });
} // namespace
