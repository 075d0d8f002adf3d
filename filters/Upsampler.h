#pragma once
// One channel upsampled an integer number of times by libsoxr: eight times by default, 48000 Hz
// to 384000 Hz. A linear-phase, unity-gain anti-imaging low-pass whose pass band reaches 96.25 %
// of the input's Nyquist frequency (−3 dB near 23.5 kHz at 48 kHz), about 180 dB of stop-band
// rejection. At the input's own sample instants the output is the input sample itself, as a
// true reconstruction of the samples passes through them: a peak is never read below a sample.

#include "filters/SignalContinuation.h"

#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

class Upsampler
{
public:
    static constexpr int defaultFactor = 8;
    /** Input samples' worth of output held back after a reset. soxr delivers its output in
        bursts (it filters in blocks), so a fixed delay longer than its longest lag lets every
        call after it return exactly `factor` samples per input sample: 2048 input samples,
        42.7 ms at 48 kHz. */
    static constexpr int startupDelayInput = 2048;
    /** The output samples held back at the default factor: 16384 at 384 kHz. */
    static constexpr int startupDelay = startupDelayInput * defaultFactor;
    /** The most output samples one piece of input makes; longer calls go in pieces. */
    static constexpr int maxPieceOutput = 2400 * defaultFactor;
    /** Input samples kept for finish, which rebuilds the filter's state from them. */
    static constexpr int historyLength = 8192;
    /** The most samples finish can be told to drop: the output it owes begins 2048 samples
        before the last input, and what it has already handed out must lie beyond the filter's
        reach (about 320 samples) before the dropped ones. */
    static constexpr int maxDropped = startupDelayInput - 512;

    /** `factor` from 1 up: the output rate is `factor` times the input's. */
    explicit Upsampler(int factor = defaultFactor);

    int getFactor() const { return factor; }
    /** The output samples held back after a reset. */
    int getStartupDelay() const { return startupDelayInput * factor; }
    ~Upsampler();
    Upsampler(const Upsampler&) = delete;
    Upsampler& operator=(const Upsampler&) = delete;

    /** Forgets the signal: history and start-up delay begin again. soxr is built anew, and
        makes its buffers on the first calls after. */
    void reset();

    /** Forgets the signal as reset does, with everything soxr needs made now: silence runs
        through it until no trace of an earlier signal is left in it, its first piece taken
        whole and larger than any that process hands soxr with what soxr holds back, so that
        soxr's buffers are grown beyond what process will need. The next signal is upsampled as
        a fresh upsampler would, lead-in and start-up delay included, bit for bit, and process
        allocates nothing for it. Allocates and runs for a few milliseconds: for a thread that
        may, before one that must not. */
    void prepare();

    /** Input samples of the lead-in that a signal's start is given (see process). */
    static constexpr int leadInLength = 2048;
    /** The samples a continuation is fitted on, 20 ms at 48 kHz: a signal's first ones for its
        lead-in, its last ones for its ending. */
    static constexpr int fitLength = 960;

    /** Upsamples numIn samples and writes the result to out, out + outStride, out + 2·outStride,
        …; returns how many: factor × numIn once the start-up delay has passed, fewer before.
        Nothing before a signal's first sample is known either: silence before it would be a
        step that the filter rings at, after the start too. The first call after a reset feeds
        the filter a lead-in first, the signal continued backwards from its first 20 ms
        (SignalContinuation, run in reverse), whose own output is dropped. */
    int process(const float* in, int numIn, float* out, int outStride);

    /** Ends the signal and writes the upsampled samples that the start-up delay still holds
        for it; returns how many: together with all process calls since the reset, `factor` per
        sample of the signal. The last `dropped` samples given to process (at most maxDropped)
        lay past the signal's end, and `ending` (endingLength samples, none when null) carries
        its true last samples in their place.
        Nothing after the last sample is known, and soxr's filter is linear phase: what it is
        fed after the end shapes its output before the end too. Silence after the end is a step
        that it rings at; a continuation of the signal (SignalContinuation) rings less, but is
        only a guess. The filter, its state rebuilt out of the history, is run with each, and
        the ending whose loudest sample is the quieter is taken: what either shows above the
        other belongs to its assumption, not to the samples. None of the continuation's own upsampled samples
        is written. Afterwards the upsampler starts anew, as after a reset. out has room for
        getStartupDelay() + factor × endingLength samples. Allocates its working space: it runs
        once per signal. */
    int finish(int dropped, const float* ending, int endingLength, float* out, int outStride);

private:
    /** What finish asks of a filter rebuilt from `signal`: the output samples from firstWanted
        up to endWanted, counted from the first sample of the signal. */
    struct Tail
    {
        const std::vector<float>& signal;
        std::int64_t firstWanted;
        std::int64_t endWanted;
    };

    /** The lead-in for a signal that begins with `first` into leadIn; allocates nothing. */
    const std::vector<float>& makeLeadIn(const float* first, int numFirst);
    void clearSoxr();
    /** Feeds soxr, beginning with the lead-in once the signal's first 20 ms are there. */
    void startSoxr(const float* in, int numIn);

    void feed(const float* in, int numIn);
    void feedSoxr(const float* in, int numIn);
    /** Empties the ring and hands soxr all the input in one call, its output into the ring; what
        does not fit stays in soxr. */
    void feedSoxrWhole(const float* in, int numIn);
    /** Drops what soxr has made of the lead-in (and of prepare's silence) so far. */
    void dropLeadInOutput();
    int deliver(int wanted, float* out, int outStride);
    /** The tail of a rebuilt filter fed `before`, the signal and then `after`, into out
        (contiguous); returns how many of the wanted samples it made. */
    std::int64_t runTail(const Tail& tail, const std::vector<float>& before, const std::vector<float>& after, float* out);
    /** Empties the ring of what soxr has made, counting it in `made`; the wanted samples go to
        out, those at the signal's own instants as the signal's samples. */
    void drain(const Tail& tail, std::int64_t& made, float* out);

    struct SoxrDeleter
    {
        void operator()(soxr* resampler) const;
    };
    const int factor;
    const int maxPiece;        // input samples per piece
    const std::size_t fifoMask;
    std::unique_ptr<soxr, SoxrDeleter> resampler;
    std::vector<float> fifo; // soxr's output not yet handed out: a ring of a power-of-two size
    std::vector<float> history; // the last historyLength input samples, a ring by inputCount
    SignalContinuation leadInPredictor;
    std::vector<float> leadInFit; // the signal's first samples, reversed, that the lead-in is fitted on
    std::vector<float> leadIn;
    std::int64_t leadInOutputLeft = -1; // the lead-in's own output still to be dropped; −1 before it was fed
    // Since soxr was built: samples it took and made, and what it still owes for the silence that
    // prepare gave it, which goes before the lead-in's output.
    std::int64_t soxrTaken = 0;
    std::int64_t soxrMade = 0;
    std::int64_t soxrSilenceOwed = 0;
    std::uint64_t fifoRead = 0;
    std::uint64_t fifoWrite = 0;
    std::int64_t inputCount = 0;  // input samples since the reset
    std::int64_t outputCount = 0; // output samples handed out since the reset
};
