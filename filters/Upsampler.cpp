#include "filters/Upsampler.h"

#include "filters/SignalContinuation.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <soxr.h>

namespace
{
static_assert((Upsampler::historyLength & (Upsampler::historyLength - 1)) == 0);
constexpr std::size_t historyMask = Upsampler::historyLength - 1;

// The end of a signal. soxr's filter reaches about 320 input samples to either side (its
// impulse response falls below 1e-9 there). The samples still owed at the end lie at most the
// start-up delay (2048 input samples) before it, so a filter rebuilt from 1024 samples earlier
// than that gives them exactly as the running one would have.
constexpr int rebuildLead = Upsampler::startupDelayInput + 1024;
static_assert(rebuildLead + Upsampler::maxDropped <= Upsampler::historyLength);
// The lead-in is made once the first fitLength samples have come, at most one piece later: the
// history still holds the signal from its first sample then.
static_assert(Upsampler::fitLength - 1 + Upsampler::maxPieceOutput / Upsampler::defaultFactor <= Upsampler::historyLength);

// What prepare runs through soxr: 200 ms of silence at 48 kHz, several times the start-up delay
// (soxr's longest lag) and its filter's reach together, so that nothing of an earlier signal is
// left in it. A multiple of 128 samples: soxr's blocks then fall on the next signal where a
// fresh soxr's do, and its output is the same bit for bit.
constexpr int preparingSilence = 9600;
static_assert(preparingSilence % 128 == 0);
// soxr's buffers grow when one call gives it more input, or has it hold more output, than they
// have room for; they never shrink. process hands it at most one piece at a time, on top of what
// it still holds back (about its lag, the start-up delay). prepare's first piece, taken whole, is
// a piece and twice that lag: with one lag only, calls of some sizes at some factors still grew
// them, with two none did.
int growingPieceFor(int maxPiece)
{
    return std::min(preparingSilence, (maxPiece + 2 * Upsampler::startupDelayInput + 127) / 128 * 128);
}
// The continuation is the prediction itself well beyond the filter's reach, then fades out, so
// that soxr's own end (silence) is no step either.
constexpr int continuationFlat = 1024;
constexpr int continuationLength = 2048;

/** The ring holds what soxr made beyond the samples handed out: at most the start-up delay plus
    one piece, since soxr never runs ahead of its input. A power of two. */
std::size_t fifoSizeFor(int factor)
{
    const auto needed = static_cast<std::size_t>(Upsampler::startupDelayInput) * static_cast<std::size_t>(factor)
                        + static_cast<std::size_t>(Upsampler::maxPieceOutput) + static_cast<std::size_t>(factor);
    std::size_t size = 1;
    while (size < needed)
        size <<= 1;
    return size;
}

soxr_t createResampler(int factor)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Very high quality (28 bits), linear phase; the pass band reaches 96.25 % of the input's
    // Nyquist frequency and stops at it (at 48 kHz: 3 dB down near 23.5 kHz, stop at 24 kHz).
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    quality.passband_end = 0.9625;
    quality.stopband_begin = 1.0;
    // One thread; DFT blocks of at most 4096 keep soxr's lag to about 38 ms without costing speed.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 10;
    runtime.log2_large_dft_size = 12;
    soxr_error_t error = nullptr;
    // Only the ratio counts; 48 kHz names the usual input.
    soxr_t resampler = soxr_create(48000.0, 48000.0 * factor, 1, &error, &io, &quality, &runtime);
    if (error != nullptr || resampler == nullptr)
        throw std::bad_alloc();
    return resampler;
}
} // namespace

void Upsampler::SoxrDeleter::operator()(soxr* resampler) const
{
    soxr_delete(resampler);
}

Upsampler::Upsampler(int f)
    : factor(std::max(1, f)),
      // soxr is never handed more than 2400 samples at once: its lag stays within the start-up
      // delay at every factor only so.
      maxPiece(std::clamp(maxPieceOutput / factor, 1, maxPieceOutput / defaultFactor)),
      fifoMask(fifoSizeFor(factor) - 1),
      resampler(createResampler(factor)),
      fifo(fifoMask + 1, 0.0f),
      history(historyLength, 0.0f),
      leadInPredictor(SignalContinuation::defaultOrder, fitLength),
      leadInFit(fitLength, 0.0f),
      leadIn(leadInLength, 0.0f)
{
}

Upsampler::~Upsampler() = default;

void Upsampler::reset()
{
    clearSoxr();
    inputCount = outputCount = 0;
    leadInOutputLeft = -1;
}

// soxr_clear frees everything soxr has and builds its filter again; its buffers then grow as
// the next calls need them.
void Upsampler::clearSoxr()
{
    soxr_clear(resampler.get());
    fifoRead = fifoWrite = 0;
    soxrTaken = soxrMade = soxrSilenceOwed = 0;
}

// soxr's filter is linear and holds nothing but the samples it was fed: after enough silence
// its state is the one a fresh soxr starts a signal with, silence before it. Its output stays
// aligned with its input, so what it still owes for the silence is known, and it is dropped
// before the lead-in's output as that is.
void Upsampler::prepare()
{
    const std::vector<float> silence(static_cast<std::size_t>(preparingSilence), 0.0f);
    const int first = growingPieceFor(maxPiece);
    feedSoxrWhole(silence.data(), first);
    for (int fed = first; fed < preparingSilence; fed += maxPiece)
    {
        fifoRead = fifoWrite;
        feedSoxr(silence.data(), std::min(maxPiece, preparingSilence - fed));
    }
    fifoRead = fifoWrite = 0;
    soxrSilenceOwed = soxrTaken * factor - soxrMade;
    inputCount = outputCount = 0;
    leadInOutputLeft = -1;
}

// The signal's first 20 ms (a shorter signal followed by silence, as a meter that went on
// would have had it), reversed, continued, and reversed again: what would have led into them
// had the signal begun earlier, fading in from silence.
const std::vector<float>& Upsampler::makeLeadIn(const float* first, int numFirst)
{
    const int n = std::clamp(numFirst, 0, fitLength);
    std::fill(std::copy(first, first + n, leadInFit.begin()), leadInFit.end(), 0.0f);
    std::reverse(leadInFit.begin(), leadInFit.end());
    leadInPredictor.extend(leadInFit.data(), fitLength, leadIn.data(), leadInLength, continuationFlat);
    std::reverse(leadIn.begin(), leadIn.end());
    return leadIn;
}

int Upsampler::process(const float* in, int numIn, float* out, int outStride)
{
    int written = 0;
    while (numIn > 0)
    {
        const int piece = std::min(numIn, maxPiece);
        feed(in, piece);
        written += deliver(piece * factor, out + static_cast<std::ptrdiff_t>(written) * outStride, outStride);
        in += piece;
        numIn -= piece;
    }
    return written;
}

// The lead-in is fitted on the signal's first 20 ms: until they have come, the samples only
// go to the history (the start-up delay holds the output back far longer anyway).
void Upsampler::feed(const float* in, int numIn)
{
    for (int i = 0; i < numIn; ++i)
        history[(static_cast<std::size_t>(inputCount) + static_cast<std::size_t>(i)) & historyMask] = in[i];
    inputCount += numIn;
    if (leadInOutputLeft >= 0 || inputCount >= fitLength)
        startSoxr(in, numIn);
}

void Upsampler::startSoxr(const float* in, int numIn)
{
    if (leadInOutputLeft >= 0)
    {
        feedSoxr(in, numIn);
        return;
    }
    const std::int64_t start = inputCount - numIn;
    // The history holds the signal from its first sample on (it has not wrapped yet).
    const float* sofar = history.data();
    const auto& lead = makeLeadIn(sofar, static_cast<int>(inputCount));
    // Dropped as it comes, so that the ring holds no more than it does later.
    leadInOutputLeft = soxrSilenceOwed + static_cast<std::int64_t>(leadInLength) * factor;
    soxrSilenceOwed = 0;
    for (int done = 0; done < leadInLength; done += maxPiece)
    {
        feedSoxr(lead.data() + done, std::min(maxPiece, leadInLength - done));
        dropLeadInOutput();
    }
    // What came before this piece waited in the history.
    for (std::int64_t done = 0; done < start; done += maxPiece)
    {
        feedSoxr(sofar + done, static_cast<int>(std::min<std::int64_t>(maxPiece, start - done)));
        dropLeadInOutput();
    }
    feedSoxr(in, numIn);
}

// Hands soxr the input and moves all it produces into the ring, in up to two contiguous parts.
// Without input (null) soxr gives out what it still holds, as if silence followed.
void Upsampler::feedSoxr(const float* in, int numIn)
{
    const std::size_t fifoSize = fifo.size();
    std::size_t consumed = 0;
    for (;;)
    {
        const std::size_t space = fifoSize - static_cast<std::size_t>(fifoWrite - fifoRead);
        const std::size_t start = fifoWrite & fifoMask;
        const std::size_t room = std::min(space, fifoSize - start);
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(resampler.get(), in != nullptr ? in + consumed : nullptr, static_cast<std::size_t>(numIn) - consumed,
                     &used, fifo.data() + start, room, &made);
        consumed += used;
        fifoWrite += made;
        soxrTaken += static_cast<std::int64_t>(used);
        soxrMade += static_cast<std::int64_t>(made);
        const bool allTaken = consumed == static_cast<std::size_t>(numIn);
        if ((allTaken && made < room) || room == 0 || (used == 0 && made == 0))
            break;
    }
}

void Upsampler::feedSoxrWhole(const float* in, int numIn)
{
    fifoRead = fifoWrite = 0;
    std::size_t made = 0;
    // Asked for no count of the input it took, soxr takes all of it, whatever the room for its output.
    soxr_process(resampler.get(), in, static_cast<std::size_t>(numIn), nullptr, fifo.data(), fifo.size(), &made);
    fifoWrite = made;
    soxrTaken += numIn;
    soxrMade += static_cast<std::int64_t>(made);
}

void Upsampler::dropLeadInOutput()
{
    if (leadInOutputLeft <= 0)
        return;
    const auto dropped = std::min<std::int64_t>(leadInOutputLeft, static_cast<std::int64_t>(fifoWrite - fifoRead));
    fifoRead += static_cast<std::uint64_t>(dropped);
    leadInOutputLeft -= dropped;
}

// After the start-up delay the samples owed equal `factor` per input sample; if soxr ever
// lagged further, the shortfall only lengthens the delay. soxr's output is aligned with its
// input: output sample j lies at input time j / factor.
int Upsampler::deliver(int wanted, float* out, int outStride)
{
    dropLeadInOutput();
    if (leadInOutputLeft > 0)
        return 0;
    const std::int64_t owed = inputCount * factor - getStartupDelay() - outputCount;
    const std::int64_t available = static_cast<std::int64_t>(fifoWrite - fifoRead);
    const int count = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>({owed, available, wanted})));
    for (int i = 0; i < count; ++i)
        out[static_cast<std::ptrdiff_t>(i) * outStride] = fifo[(fifoRead + static_cast<std::uint64_t>(i)) & fifoMask];
    // At an input sample's own instant the reconstruction is that sample; soxr's filter, whose
    // pass band stops short of Nyquist, would give a click there at 98 % of itself.
    const std::int64_t phase = outputCount % factor;
    std::int64_t sample = outputCount / factor + (phase != 0 ? 1 : 0);
    for (std::int64_t i = phase != 0 ? factor - phase : 0; i < count; i += factor, ++sample)
        out[static_cast<std::ptrdiff_t>(i) * outStride] = history[static_cast<std::size_t>(sample) & historyMask];
    fifoRead += static_cast<std::uint64_t>(count);
    outputCount += count;
    return count;
}

int Upsampler::finish(int dropped, const float* ending, int endingLength, float* out, int outStride)
{
    dropped = static_cast<int>(std::clamp<std::int64_t>(dropped, 0, std::min<std::int64_t>(inputCount, maxDropped)));
    endingLength = ending != nullptr ? std::max(0, endingLength) : 0;
    const std::int64_t kept = inputCount - dropped;
    // Should soxr ever have lagged beyond its usual delay, the rebuilt filter starts earlier.
    const std::int64_t start = std::max<std::int64_t>(
        {0, inputCount - historyLength, std::min<std::int64_t>(kept - rebuildLead, outputCount / factor - 1024)});
    std::vector<float> signal;
    signal.reserve(static_cast<std::size_t>(kept - start + endingLength));
    for (std::int64_t i = start; i < kept; ++i)
        signal.push_back(history[static_cast<std::size_t>(i) & historyMask]);
    signal.insert(signal.end(), ending, ending + endingLength);
    // In the rebuilt filter's output, counted from `start`: the samples still owed.
    const Tail tail{signal, outputCount - start * factor, (kept + endingLength - start) * factor};

    std::int64_t made = 0;
    if (tail.endWanted > tail.firstWanted)
    {
        // The endings to choose from: the signal continued, or silence, after it; and where the
        // rebuilt filter begins with the signal itself, a lead-in or silence before it.
        std::vector<float> continuation(continuationLength);
        SignalContinuation(SignalContinuation::defaultOrder, fitLength)
            .extend(signal.data(), static_cast<int>(signal.size()), continuation.data(), continuationLength,
                    continuationFlat);
        std::vector<float> nothing;
        std::vector<std::pair<std::vector<float>, const std::vector<float>*>> choices; // before, after
        if (start == 0)
        {
            const std::vector<float> lead = makeLeadIn(signal.data(), static_cast<int>(signal.size()));
            for (const auto* after : {&continuation, &nothing})
                choices.emplace_back(lead, after);
        }
        if (start > 0 || leadInOutputLeft < 0) // a signal too short for the lead-in may also do without one
            for (const auto* after : {&continuation, &nothing})
                choices.emplace_back(std::vector<float>(), after);
        const auto wanted = static_cast<std::size_t>(tail.endWanted - tail.firstWanted);
        std::vector<float> best, candidate(wanted);
        float bestLoudest = 0.0f;
        made = tail.endWanted - tail.firstWanted;
        for (const auto& [before, after] : choices)
        {
            std::fill(candidate.begin(), candidate.end(), 0.0f);
            made = std::min(made, runTail(tail, before, *after, candidate.data()));
            float loudest = 0.0f;
            for (float x : candidate)
                loudest = std::max(loudest, std::fabs(x));
            if (best.empty() || loudest < bestLoudest)
            {
                best = candidate;
                bestLoudest = loudest;
            }
        }
        for (std::int64_t i = 0; i < made; ++i)
            out[static_cast<std::ptrdiff_t>(i) * outStride] = best[static_cast<std::size_t>(i)];
    }
    reset();
    return static_cast<int>(made);
}

std::int64_t Upsampler::runTail(const Tail& tail, const std::vector<float>& before, const std::vector<float>& after,
                               float* out)
{
    clearSoxr();
    // Counted from the signal's first sample: the lead-in's output comes before it.
    std::int64_t made = -static_cast<std::int64_t>(before.size()) * factor;
    for (const auto* part : {&before, &tail.signal, &after})
        for (std::size_t done = 0; done < part->size(); done += static_cast<std::size_t>(maxPiece))
        {
            feedSoxr(part->data() + done, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(maxPiece), part->size() - done)));
            drain(tail, made, out);
        }
    // Without input soxr gives out what it holds as if silence followed; it may take several calls.
    for (std::int64_t previous = -1; made != previous && made < tail.endWanted;)
    {
        previous = made;
        feedSoxr(nullptr, 0);
        drain(tail, made, out);
    }
    return std::max<std::int64_t>(0, std::min(made, tail.endWanted) - tail.firstWanted);
}

void Upsampler::drain(const Tail& tail, std::int64_t& made, float* out)
{
    for (; fifoRead != fifoWrite; ++fifoRead, ++made)
        if (made >= tail.firstWanted && made < tail.endWanted)
            out[made - tail.firstWanted] = made % factor == 0 ? tail.signal[static_cast<std::size_t>(made / factor)]
                                                              : fifo[fifoRead & fifoMask];
}
