#pragma once
// Brings one channel block at a time to 48 kHz from 44.1, 88.2, 96, 176.4 or 192 kHz, with a
// separate history for each of eight channels so that consecutive blocks join without a seam.

#include "filters/Filter.h"
#include "filters/ResamplingKernels.h"

#include <cstring>
#include <vector>

namespace kestal
{
/** The last Window samples of a signal, oldest first and contiguous, so that a FIR reads them
    with one pointer. Slack samples of room make the copy-back to the front rare. */
template <int Window, int Slack>
class SampleHistory
{
public:
    SampleHistory() { clear(); }

    void clear()
    {
        std::memset(samples, 0, sizeof samples);
        end = Window;
    }

    void push(float sample)
    {
        if (end == Window + Slack)
        {
            std::memmove(samples, samples + Slack + 1, (Window - 1) * sizeof(float));
            end = Window - 1;
        }
        samples[end++] = sample;
    }

    /** The newest `length` samples (length <= Window), oldest first. */
    const float* latest(int length) const { return samples + end - length; }

private:
    float samples[Window + Slack];
    int end;
};
} // namespace kestal

class SampleRateConverter
{
public:
    static constexpr int maxChannels = kestal::maxChannels;
    static constexpr int scratchLength = 480;
    static constexpr int polyphaseWindow = 52;  // 51 taps and a zero: a whole number of SSE vectors
    static constexpr int decimatorWindow = 288; // the longer low-pass, padded likewise
    /** Input samples kept per channel for finish: 20 ms at the highest rate. */
    static constexpr int historyLength = 4096;

    /** Completes the shared 44.1 kHz kernel from its stored half. Safe to call from any thread
        any number of times; every constructor calls it, so no converter runs without it. */
    static void initKernel();

    /** The completed 8160-entry kernel: entry p + 160·t is tap t of phase p. */
    static const float* kernel();

    SampleRateConverter();

    /** True for 44100, 48000, 88200, 96000, 176400 and 192000; any other rate returns false and
        keeps the previous one. The owner resets the converter after every change of rate. */
    bool setSampleRate(int rate);
    int getSampleRate() const { return sampleRate; }

    /** Clears every channel's histories and phases. */
    void reset();

    /** Converts numIn samples of one channel (0 to 7) and returns the number written to out,
        never more than maxOut. outputCapacity(numIn) is always room enough. */
    int process(int channel, int numIn, const float* in, int maxOut, float* out);

    /** The most samples that process can return for numIn input samples at the current rate. */
    int outputCapacity(int numIn) const;

    /** Ends the channel's signal: writes the converted samples that its filters still hold for
        it, those up to the time of its last input sample, and returns how many (at most maxOut;
        none at 48 kHz, which holds nothing back). The filters are linear phase: silence after
        an abrupt end would make them ring, before the end too. So they are fed a continuation
        of the input (SignalContinuation) instead, and none of the continuation's own output is
        written. Afterwards the channel starts anew, as after a reset. Allocates its working
        space: it runs once per signal. */
    int finish(int channel, int maxOut, float* out);

private:
    struct Channel
    {
        kestal::SampleHistory<polyphaseWindow, 460> interpolation; // at 44.1 kHz
        int phase = 0; // of the next output after the newest sample, in 1/160 of a sample
        kestal::SampleHistory<decimatorWindow, 736> decimation;    // at the input rate
        int sinceKept = 0; // input samples taken since the last kept one
        long long inputs = 0;  // input samples taken since the reset
        long long outputs = 0; // samples written since the reset
    };

    /** Low-passes and keeps every factor-th sample, carrying the phase across calls; stops when
        `capacity` outputs are written. Sets `taken` to the input samples it consumed. */
    int decimate(Channel& channel, int numIn, const float* in, int capacity, float* out, int factor,
                 int& taken);
    /** 88.2 and 176.4 kHz: through the scratch at 44.1 kHz, in pieces that fit it. */
    int decimateThenConvert(Channel& channel, int numIn, const float* in, int maxOut, float* out,
                            int factor, int& taken);
    /** The 44.1 kHz polyphase FIR: 147 input samples give 160 outputs. */
    int polyphaseConvert(Channel& channel, int numIn, const float* in, int maxOut, float* out, int& taken);

    /** Keeps the input samples taken, for finish. */
    void remember(int channel, const float* in, int numIn);
    /** When output k of a channel lies, in input samples after the first one: the centre of the
        filters that made it. */
    double outputTime(long long k) const;

    Channel channels[maxChannels];
    int sampleRate = kestal::sampleRate;
    float scratch[scratchLength];
    std::vector<float> recent; // historyLength input samples per channel, a ring by input count
};
