#pragma once
// Bringing a whole file's audio to 48 kHz for the measurements of kestal-bench.

#include <vector>

namespace bench
{
/** Converts interleaved audio of any channel count at 44100, 88200, 96000, 176400 or 192000 Hz
    to 48000 Hz with SampleRateConverter, in 10 ms calls per channel as the file analysis does
    (48000 Hz is copied), followed by the frames that the converter's filters still hold at the
    end (SampleRateConverter::finish). Returns false, leaving `out` empty, for any other rate. */
bool convertTo48k(const std::vector<float>& interleaved, int channels, int sampleRate, std::vector<float>& out);
} // namespace bench
