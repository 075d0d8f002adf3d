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

    Upsampler();
    ~Upsampler();
    Upsampler(const Upsampler&) = delete;
    Upsampler& operator=(const Upsampler&) = delete;

    /** Forgets the signal: history and start-up delay begin again. */
    void reset();

    /** Upsamples numIn samples and writes the result to out, out + outStride, out + 2·outStride,
        …; returns how many: 8 × numIn once the start-up delay has passed, fewer before. */
    int process(const float* in, int numIn, float* out, int outStride);

private:
    void feed(const float* in, int numIn);
    int deliver(int wanted, float* out, int outStride);

    struct SoxrDeleter
    {
        void operator()(soxr* resampler) const;
    };
    std::unique_ptr<soxr, SoxrDeleter> resampler;
    std::vector<float> fifo; // soxr's output not yet handed out: a ring of a power-of-two size
    std::uint64_t fifoRead = 0;
    std::uint64_t fifoWrite = 0;
    std::int64_t inputCount = 0;  // input samples since the reset
    std::int64_t outputCount = 0; // output samples handed out since the reset
};
