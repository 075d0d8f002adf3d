#include "filters/Upsampler.h"

#include "filters/SignalContinuation.h"

#include <algorithm>
#include <new>
#include <soxr.h>

namespace
{
// The ring holds what soxr made beyond the samples handed out: at most the start-up delay plus
// one piece, since soxr never runs ahead of its input.
constexpr std::size_t fifoSize = 65536;
static_assert(fifoSize >= Upsampler::startupDelay + Upsampler::factor * Upsampler::maxPiece);
constexpr std::size_t fifoMask = fifoSize - 1;

static_assert((Upsampler::historyLength & (Upsampler::historyLength - 1)) == 0);
constexpr std::size_t historyMask = Upsampler::historyLength - 1;

// The end of a signal. soxr's filter reaches about 320 input samples to either side (its
// impulse response falls below 1e-9 there). The samples still owed at the end lie at most the
// start-up delay (2048 input samples) before it, so a filter rebuilt from 1024 samples earlier
// than that gives them exactly as the running one would have.
constexpr int rebuildLead = Upsampler::startupDelay / Upsampler::factor + 1024;
static_assert(rebuildLead + Upsampler::maxDropped <= Upsampler::historyLength);
// The continuation is fitted on the last 20 ms; it is the prediction itself well beyond the
// filter's reach, then fades out, so that soxr's own end (silence) is no step either.
constexpr int fitLength = 960;
constexpr int continuationFlat = 1024;
constexpr int continuationLength = 2048;

soxr_t createResampler()
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Very high quality (28 bits), linear phase; the pass band reaches 96.25 % of 24 kHz so that
    // the response is 3 dB down near 23.5 kHz and stops at 24 kHz.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    quality.passband_end = 0.9625;
    quality.stopband_begin = 1.0;
    // One thread; DFT blocks of at most 4096 keep soxr's lag to about 38 ms without costing speed.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 10;
    runtime.log2_large_dft_size = 12;
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(48000.0, 48000.0 * Upsampler::factor, 1, &error, &io, &quality, &runtime);
    if (error != nullptr || resampler == nullptr)
        throw std::bad_alloc();
    return resampler;
}
} // namespace

void Upsampler::SoxrDeleter::operator()(soxr* resampler) const
{
    soxr_delete(resampler);
}

Upsampler::Upsampler() : resampler(createResampler()), fifo(fifoSize, 0.0f), history(historyLength, 0.0f)
{
}

Upsampler::~Upsampler() = default;

void Upsampler::reset()
{
    soxr_clear(resampler.get());
    fifoRead = fifoWrite = 0;
    inputCount = outputCount = 0;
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

void Upsampler::feed(const float* in, int numIn)
{
    for (int i = 0; i < numIn; ++i)
        history[(static_cast<std::size_t>(inputCount) + static_cast<std::size_t>(i)) & historyMask] = in[i];
    feedSoxr(in, numIn);
    inputCount += numIn;
}

// Hands soxr the input and moves all it produces into the ring, in up to two contiguous parts.
// Without input (null) soxr gives out what it still holds, as if silence followed.
void Upsampler::feedSoxr(const float* in, int numIn)
{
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
        const bool allTaken = consumed == static_cast<std::size_t>(numIn);
        if ((allTaken && made < room) || room == 0 || (used == 0 && made == 0))
            break;
    }
}

// After the start-up delay the samples owed equal eight per input sample; if soxr ever lagged
// further, the shortfall only lengthens the delay.
int Upsampler::deliver(int wanted, float* out, int outStride)
{
    const std::int64_t owed = inputCount * factor - startupDelay - outputCount;
    const std::int64_t available = static_cast<std::int64_t>(fifoWrite - fifoRead);
    const int count = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>({owed, available, wanted})));
    for (int i = 0; i < count; ++i)
        out[static_cast<std::ptrdiff_t>(i) * outStride] = fifo[(fifoRead + static_cast<std::uint64_t>(i)) & fifoMask];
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
    // In the rebuilt filter's output, counted from `start`: the samples still owed.
    const std::int64_t firstWanted = outputCount - start * factor;
    const std::int64_t endWanted = (kept + endingLength - start) * factor;
    std::int64_t made = 0;
    if (endWanted > firstWanted)
    {
        std::vector<float> signal;
        signal.reserve(static_cast<std::size_t>(kept - start + endingLength));
        for (std::int64_t i = start; i < kept; ++i)
            signal.push_back(history[static_cast<std::size_t>(i) & historyMask]);
        signal.insert(signal.end(), ending, ending + endingLength);
        std::vector<float> continuation(continuationLength);
        SignalContinuation(SignalContinuation::defaultOrder, fitLength)
            .extend(signal.data(), static_cast<int>(signal.size()), continuation.data(), continuationLength,
                    continuationFlat);

        soxr_clear(resampler.get());
        fifoRead = fifoWrite = 0;
        for (const auto* part : {&signal, &continuation})
            for (std::size_t done = 0; done < part->size(); done += maxPiece)
            {
                feedSoxr(part->data() + done, static_cast<int>(std::min<std::size_t>(maxPiece, part->size() - done)));
                drain(firstWanted, endWanted, made, out, outStride);
            }
        for (std::int64_t before = -1; made != before && made < endWanted;)
        {
            before = made;
            feedSoxr(nullptr, 0);
            drain(firstWanted, endWanted, made, out, outStride);
        }
    }
    reset();
    return static_cast<int>(std::max<std::int64_t>(0, std::min(made, endWanted) - firstWanted));
}

void Upsampler::drain(std::int64_t firstWanted, std::int64_t endWanted, std::int64_t& made, float* out, int outStride)
{
    for (; fifoRead != fifoWrite; ++fifoRead, ++made)
        if (made >= firstWanted && made < endWanted)
            out[static_cast<std::ptrdiff_t>(made - firstWanted) * outStride] = fifo[fifoRead & fifoMask];
}
