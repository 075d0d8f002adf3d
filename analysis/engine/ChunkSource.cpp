#include "analysis/engine/ChunkSource.h"

#include "filters/SignalContinuation.h"

#include <soxr.h>

#include <cmath>

namespace
{
constexpr float intScale = 1.0f / 2147483648.0f; // 2^−31

// The continuation at a general rate's end: fitted on the last 20 ms, the prediction for
// 20 ms (soxr's filter reaches a few milliseconds), then a fade of 20 ms.
constexpr double fitSeconds = 0.02;
constexpr double continuationSeconds = 0.04;

/** Room for one soxr call's output: the call's own share and a burst of what it held back. */
std::size_t burstRoom(std::size_t inputFrames, double ratio)
{
    return static_cast<std::size_t>(std::ceil(static_cast<double>(inputFrames) * ratio)) + 16384;
}
} // namespace

void GeneralResampler::SoxrDeleter::operator()(soxr* r) const
{
    soxr_delete(r);
}

GeneralResampler::GeneralResampler(double rate, int numChannels)
    : channels(numChannels), inputRate(rate), ratio(48000.0 / rate)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    resampler.reset(soxr_create(rate, 48000.0, static_cast<unsigned>(numChannels), &error, &io, &quality, &runtime));
    if (error != nullptr || resampler == nullptr)
        throw std::bad_alloc();
}

GeneralResampler::~GeneralResampler() = default;

bool GeneralResampler::push(const float* interleaved, int numFrames)
{
    const auto fitFrames = static_cast<std::size_t>(std::ceil(inputRate * fitSeconds));
    const auto stride = static_cast<std::size_t>(channels);
    recent.insert(recent.end(), interleaved, interleaved + static_cast<std::size_t>(numFrames) * stride);
    if (recent.size() > fitFrames * stride)
        recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(fitFrames * stride));
    framesPushed += numFrames;
    return run(interleaved, static_cast<std::size_t>(numFrames));
}

bool GeneralResampler::finish()
{
    const int past = static_cast<int>(recent.size()) / channels;
    const int length = static_cast<int>(std::ceil(inputRate * continuationSeconds));
    std::vector<float> channel(static_cast<std::size_t>(past)), next(static_cast<std::size_t>(length));
    std::vector<float> continuation(static_cast<std::size_t>(length) * static_cast<std::size_t>(channels));
    SignalContinuation predictor(SignalContinuation::defaultOrder, juce::jmax(1, past));
    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < past; ++i)
            channel[static_cast<std::size_t>(i)] = recent[static_cast<std::size_t>(i * channels + c)];
        predictor.extend(channel.data(), past, next.data(), length, length / 2);
        for (int i = 0; i < length; ++i)
            continuation[static_cast<std::size_t>(i * channels + c)] = next[static_cast<std::size_t>(i)];
    }
    return run(continuation.data(), static_cast<std::size_t>(length)) && run(nullptr, 0);
}

juce::int64 GeneralResampler::signalFrames() const
{
    if (framesPushed <= 0)
        return 0;
    return static_cast<juce::int64>(std::floor(static_cast<double>(framesPushed - 1) * ratio)) + 1;
}

bool GeneralResampler::run(const float* in, std::size_t numFrames)
{
    // Without input soxr empties itself; it may take several calls to give everything.
    for (;;)
    {
        const std::size_t room = burstRoom(numFrames, ratio);
        burst.resize(room * static_cast<std::size_t>(channels));
        std::size_t used = 0, made = 0;
        if (soxr_process(resampler.get(), in, numFrames, &used, burst.data(), room, &made) != nullptr)
            return false;
        output.insert(output.end(), burst.begin(), burst.begin() + static_cast<std::ptrdiff_t>(made * channels));
        if (in != nullptr && used == 0 && made == 0)
            return false; // soxr took nothing and gave nothing: it would never finish
        if (in != nullptr)
        {
            in += used * static_cast<std::size_t>(channels);
            numFrames -= used;
            if (numFrames == 0)
                return true;
        }
        else if (made == 0)
            return true;
    }
}

void GeneralResampler::take(float* out, int numFrames)
{
    const std::size_t n = static_cast<std::size_t>(numFrames) * static_cast<std::size_t>(channels);
    std::copy(output.begin() + static_cast<std::ptrdiff_t>(taken), output.begin() + static_cast<std::ptrdiff_t>(taken + n), out);
    taken += n;
    // Keep the buffer from growing: drop what was taken once it is most of it.
    if (taken > output.size() / 2)
    {
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(taken));
        taken = 0;
    }
}

ChunkSource::ChunkSource(juce::AudioFormatReader& r, const ChunkPlan& p, ThumbnailFeeder& feeder, const juce::Thread& t)
    : reader(r),
      plan(p),
      thumbnails(feeder),
      thread(t),
      seed(static_cast<juce::uint64>(juce::Time::currentTimeMillis())),
      readBuffer(p.numChannels, p.chunkFrames),
      dithered(static_cast<std::size_t>(p.numChannels) * static_cast<std::size_t>(p.chunkFrames)),
      numChunks(p.numChunks)
{
    switch (plan.conversion)
    {
    case ChunkPlan::Conversion::none:
        maxFrames = plan.chunkFrames;
        break;
    case ChunkPlan::Conversion::fixed:
        converter = std::make_unique<SampleRateConverter>();
        converter->setSampleRate(plan.fixedRate);
        converter->reset();
        maxFrames = converter->outputCapacity(plan.chunkFrames);
        converted.resize(static_cast<std::size_t>(maxFrames));
        break;
    case ChunkPlan::Conversion::general:
        resampler = std::make_unique<GeneralResampler>(plan.sampleRate, plan.numChannels);
        // A chunk's share, one frame for rounding, and whatever is left over at the end.
        maxFrames = static_cast<int>(std::ceil(plan.chunkFrames * 48000.0 / plan.sampleRate)) + 2;
        break;
    }
}

ChunkSource::~ChunkSource() = default;

ChunkSource::Status ChunkSource::next(float* out, int& numFrames, juce::int64& startSample, std::vector<float>& native)
{
    if (chunksDelivered >= numChunks)
        return Status::end;
    startSample = chunksDelivered * plan.chunkFrames;
    Status status = Status::chunk;
    if (plan.conversion == ChunkPlan::Conversion::general)
    {
        status = nextResampled(out, numFrames, chunksDelivered);
    }
    else
    {
        status = readNext();
        if (status == Status::chunk)
            status = nextConverted(out, numFrames);
    }
    if (status != Status::chunk)
        return status;
    ++chunksDelivered;
    // A chunk's own frames at the file's rate go with it; the last takes all that is left.
    const bool last = chunksDelivered >= numChunks;
    while (!nativeChunks.empty())
    {
        native.insert(native.end(), nativeChunks.front().begin(), nativeChunks.front().end());
        nativeChunks.pop_front();
        if (!last)
            break;
    }
    return status;
}

ChunkSource::Status ChunkSource::readNext()
{
    if (thread.threadShouldExit())
        return Status::stopped;
    const juce::int64 position = chunksRead * plan.chunkFrames;
    auto* const* destination = reinterpret_cast<int* const*>(readBuffer.getArrayOfWritePointers());
    if (!reader.read(destination, plan.numChannels, position, plan.chunkFrames, false))
        return fail("it could not be read to its end");
    if (endedEarly())
        return Status::end;
    const juce::int64 fileEnd = juce::jmin(plan.lengthInSamples, reader.lengthInSamples);
    framesOfFile = static_cast<int>(juce::jlimit(juce::int64{0}, juce::int64{plan.chunkFrames}, fileEnd - position));
    if (!reader.usesFloatingPointData)
        for (int c = 0; c < plan.numChannels; ++c)
            juce::FloatVectorOperations::convertFixedToFloat(readBuffer.getWritePointer(c), destination[c], intScale,
                                                             plan.chunkFrames);
    else if (!allFinite())
        return fail("a sample is not a finite number");
    thumbnails.add(readBuffer.getArrayOfReadPointers(), plan.chunkFrames);
    ++chunksRead;
    return Status::chunk;
}

ChunkSource::Status ChunkSource::fail(const char* reason)
{
    failure = reason;
    return Status::failed;
}

/** A reader that decodes as it goes learns only at the end of its stream that the header
    claimed more than the file holds, and says so by shortening its length: the chunks end with
    the one that holds its last frames. True when the chunk just read holds none of them. */
bool ChunkSource::endedEarly()
{
    if (reader.lengthInSamples >= plan.lengthInSamples)
        return false;
    const juce::int64 length = juce::jmax(juce::int64{0}, reader.lengthInSamples);
    numChunks = juce::jmin(numChunks, (length + plan.chunkFrames - 1) / plan.chunkFrames);
    return chunksRead >= numChunks;
}

// A sample that is not a number, or infinite, would stay in every filter's state from there on
// and make all later values meaningless: such a file has no loudness to report.
bool ChunkSource::allFinite() const
{
    for (int c = 0; c < plan.numChannels; ++c)
    {
        const float* x = readBuffer.getReadPointer(c);
        for (int i = 0; i < plan.chunkFrames; ++i)
            if (!std::isfinite(x[i]))
                return false;
    }
    return true;
}

// A dither far below any level the meters show, so that digital silence never reaches the
// filters as exact zeros.
void ChunkSource::dither(float* out, int stride)
{
    const int frames = plan.chunkFrames;
    for (int c = 0; c < plan.numChannels; ++c)
    {
        const float* x = readBuffer.getReadPointer(c);
        float* y = stride == 1 ? out + static_cast<std::ptrdiff_t>(c) * frames : out + c;
        for (int i = 0; i < frames; ++i)
        {
            // juce::Random's generator, inline: a call per sample would cost more than the rest.
            seed = (seed * 0x5deece66dULL + 11) & 0xffffffffffffULL;
            const auto n = static_cast<juce::uint32>(static_cast<int>(seed >> 16));
            const float d = static_cast<float>(n) * 2.3283064e-10f * 1e-10f;
            y[static_cast<std::ptrdiff_t>(i) * stride] = x[i] + d;
        }
    }
}

void ChunkSource::keepNative(const float* samples, int stride)
{
    const auto channels = static_cast<std::size_t>(plan.numChannels);
    std::vector<float> frames(static_cast<std::size_t>(framesOfFile) * channels);
    const std::ptrdiff_t channelStep = stride == 1 ? plan.chunkFrames : 1;
    for (int c = 0; c < plan.numChannels; ++c)
    {
        const float* x = samples + c * channelStep;
        for (int i = 0; i < framesOfFile; ++i)
            frames[static_cast<std::size_t>(i) * channels + static_cast<std::size_t>(c)] = x[static_cast<std::ptrdiff_t>(i) * stride];
    }
    nativeChunks.push_back(std::move(frames));
}

ChunkSource::Status ChunkSource::nextConverted(float* out, int& numFrames)
{
    if (converter == nullptr)
    {
        dither(out, plan.numChannels);
        keepNative(out, plan.numChannels);
        numFrames = plan.chunkFrames;
        return Status::chunk;
    }
    dither(dithered.data(), 1);
    keepNative(dithered.data(), 1);
    for (int c = 0; c < plan.numChannels; ++c)
    {
        const float* in = dithered.data() + static_cast<std::ptrdiff_t>(c) * plan.chunkFrames;
        numFrames = converter->process(c, plan.chunkFrames, in, maxFrames, converted.data());
        for (int i = 0; i < numFrames; ++i)
            out[static_cast<std::ptrdiff_t>(i) * plan.numChannels + c] = converted[static_cast<std::size_t>(i)];
    }
    return Status::chunk;
}

juce::int64 ChunkSource::resampledFramesBefore(juce::int64 chunkIndex) const
{
    return static_cast<juce::int64>(std::llround(static_cast<double>(chunkIndex * plan.chunkFrames) * 48000.0 / plan.sampleRate));
}

// Chunk k takes the 48 kHz frames that cover its time, so reading runs ahead of delivery by
// soxr's lag; the last chunk takes whatever the end of the conversion brings.
ChunkSource::Status ChunkSource::nextResampled(float* out, int& numFrames, juce::int64 chunkIndex)
{
    const auto wanted = static_cast<int>(resampledFramesBefore(chunkIndex + 1) - resampledFramesBefore(chunkIndex));
    while (!inputEnded && (chunkIndex + 1 >= numChunks || resampler->available() < wanted))
    {
        if (chunksRead >= numChunks)
        {
            if (!resampler->finish())
                return fail("the conversion to 48 kHz failed");
            inputEnded = true;
            // When the audio ended early, the converter's tail still belongs to it: it comes
            // out as this last chunk.
            numChunks = juce::jmax(numChunks, chunkIndex + 1);
            break;
        }
        const auto status = readNext();
        if (status == Status::end)
            continue; // the audio ended earlier than stated: the next turn empties the converter
        if (status != Status::chunk)
            return status;
        dither(dithered.data(), plan.numChannels);
        keepNative(dithered.data(), plan.numChannels);
        // Only the file's frames: the silence that fills out its last chunk would be a step.
        if (!resampler->push(dithered.data(), framesOfFile))
            return fail("the conversion to 48 kHz failed");
    }
    const bool last = chunkIndex + 1 >= numChunks;
    if (last && resampler->available() == 0)
        return Status::end;
    if (!last)
    {
        numFrames = juce::jmin(wanted, resampler->available(), maxFrames);
        resampler->take(out, numFrames);
        resampledTaken += numFrames;
        return Status::chunk;
    }
    // The last chunk: the file's frames up to its end, then silence to the chunk's full share,
    // as at the other rates; what the converter made of the continuation is dropped.
    const int own = static_cast<int>(juce::jlimit(juce::int64{0}, juce::int64{juce::jmin(resampler->available(), maxFrames)},
                                                  resampler->signalFrames() - resampledTaken));
    numFrames = juce::jmin(juce::jmax(own, wanted), maxFrames);
    resampler->take(out, own);
    resampledTaken += own;
    std::fill(out + static_cast<std::ptrdiff_t>(own) * plan.numChannels, out + static_cast<std::ptrdiff_t>(numFrames) * plan.numChannels, 0.0f);
    return Status::chunk;
}
