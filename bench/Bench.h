#pragma once
// Sub-commands and speed cases of kestal-bench. Each bench source registers its own with a
// static registrar, so adding a meter touches only its own file.

#include <functional>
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

/** Interleaved white noise of the given RMS, deterministic for a given seed. */
std::vector<float> makeNoise(int channels, long frames, float rms = 0.1f, unsigned seed = 1);
} // namespace bench
