#pragma once
// Sub-commands and speed cases of kestal-bench. Each bench source registers its own with a
// static registrar, so adding a meter touches only its own file.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench
{
using Command = std::function<int(const std::vector<std::string>& args)>;

struct CommandRegistrar
{
    CommandRegistrar(const char* name, const char* usage, Command command);
};

/** One filter's speed case: process `frames` frames of `channels`-channel 48 kHz audio
    (the input the case makes for itself) in the filter's usual call size. */
struct SpeedCase
{
    std::string name;
    std::function<void(int channels, long frames)> run;
    std::vector<int> channelCounts{1, 2, 6, 8};
};

struct SpeedRegistrar
{
    explicit SpeedRegistrar(SpeedCase speedCase);
};

const std::vector<SpeedCase>& speedCases();

/** One meter's part of `kestal-bench loudness FILE.wav`: it is fed the file at 48 kHz in
    480-frame calls, and at the file's own rate in 10 ms calls, and contributes its JSON keys to
    the one output line. */
struct FileMeter
{
    virtual ~FileMeter() = default;
    virtual void process(const float* interleaved, int frames, int channels) = 0;
    /** The file as it is, for a meter that measures it at its own rate. */
    virtual void processAtFileRate(const float* /*interleaved*/, int /*frames*/, int /*channels*/) {}
    /** Its keys as `"key": value` pairs, comma separated, without braces. */
    virtual std::string json() const = 0;
};

/** totalFrames at 48 kHz; fileRate the file's own rate. */
using FileMeterFactory = std::function<std::unique_ptr<FileMeter>(int channels, long totalFrames, double fileRate)>;

struct FileMeterRegistrar
{
    explicit FileMeterRegistrar(FileMeterFactory factory);
};

const std::vector<FileMeterFactory>& fileMeters();

/** Interleaved white noise of the given RMS, deterministic for a given seed. */
std::vector<float> makeNoise(int channels, long frames, float rms = 0.1f, unsigned seed = 1);
} // namespace bench
