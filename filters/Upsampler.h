#pragma once
// One channel upsampled eight times, 48000 Hz to 384000 Hz, by libsoxr: a linear-phase,
// unity-gain anti-imaging low-pass, −3 dB near 23.5 kHz, about 180 dB of stop-band rejection.

#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

class Upsampler
{
public:
    static constexpr int factor = 8;
    /** Output samples held back after a reset. soxr delivers its output in bursts (it filters
        in blocks), so a fixed delay longer than its longest lag lets every call after it return
        exactly eight samples per input sample: 16384 samples at 384 kHz, 42.7 ms. */
    static constexpr int startupDelay = 16384;
    /** The most input samples soxr is handed at once; longer calls go in pieces. */
    static constexpr int maxPiece = 2400;
    /** Input samples kept for finish, which rebuilds the filter's state from them. */
    static constexpr int historyLength = 8192;
    /** The most samples finish can be told to drop: the output it owes begins 2048 samples
        before the last input, and what it has already handed out must lie beyond the filter's
        reach (about 320 samples) before the dropped ones. */
    static constexpr int maxDropped = startupDelay / factor - 512;

    Upsampler();
    ~Upsampler();
    Upsampler(const Upsampler&) = delete;
    Upsampler& operator=(const Upsampler&) = delete;

    /** Forgets the signal: history and start-up delay begin again. */
    void reset();

    /** Upsamples numIn samples and writes the result to out, out + outStride, out + 2·outStride,
        …; returns how many: 8 × numIn once the start-up delay has passed, fewer before. */
    int process(const float* in, int numIn, float* out, int outStride);

    /** Ends the signal and writes the upsampled samples that the start-up delay still holds
        for it; returns how many: together with all process calls since the reset, eight per
        sample of the signal. The last `dropped` samples given to process (at most maxDropped)
        lay past the signal's end, and `ending` (endingLength samples, none when null) carries
        its true last samples in their place. soxr's filter is linear phase: a step to silence
        after the signal would ring before its end too. So the filter is fed a continuation
        (SignalContinuation) instead, from its state rebuilt out of the history; none of the
        continuation's own upsampled samples is written. Afterwards the upsampler starts anew,
        as after a reset. out has room for startupDelay + 8 × endingLength samples. Allocates
        its working space: it runs once per signal. */
    int finish(int dropped, const float* ending, int endingLength, float* out, int outStride);

private:
    void feed(const float* in, int numIn);
    void feedSoxr(const float* in, int numIn);
    int deliver(int wanted, float* out, int outStride);
    /** Empties the ring of what soxr has made, counting it in `made`; the samples from
        firstWanted up to endWanted (counted as `made` counts) go to out. */
    void drain(std::int64_t firstWanted, std::int64_t endWanted, std::int64_t& made, float* out, int outStride);

    struct SoxrDeleter
    {
        void operator()(soxr* resampler) const;
    };
    std::unique_ptr<soxr, SoxrDeleter> resampler;
    std::vector<float> fifo; // soxr's output not yet handed out: a ring of a power-of-two size
    std::vector<float> history; // the last historyLength input samples, a ring by inputCount
    std::uint64_t fifoRead = 0;
    std::uint64_t fifoWrite = 0;
    std::int64_t inputCount = 0;  // input samples since the reset
    std::int64_t outputCount = 0; // output samples handed out since the reset
};
