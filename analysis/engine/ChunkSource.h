#pragma once
// The reading side of a file's analysis: the file in 10 ms chunks, with a tiny dither, fed to
// the waveform overviews, brought to 48 kHz, and as they are at the file's own rate for its
// true peaks.

#include "analysis/engine/ChunkPlan.h"
#include "analysis/engine/ThumbnailFeeder.h"
#include "filters/SampleRateConverter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <deque>
#include <memory>
#include <vector>

struct soxr;

/** Converts interleaved audio at any rate to 48 kHz through libsoxr, all channels at once.
    soxr hands its output over in bursts, late by its filter's length; what it has given is
    kept here until it is taken. Its output is aligned with the input (sample n at 48 kHz is
    the input's time n / 48000), so nothing is lost at the start, and finish() brings out the
    end. */
class GeneralResampler
{
public:
    GeneralResampler(double inputRate, int numChannels);
    ~GeneralResampler();
    GeneralResampler(const GeneralResampler&) = delete;
    GeneralResampler& operator=(const GeneralResampler&) = delete;

    /** False when soxr reports an error. */
    bool push(const float* interleaved, int numFrames);

    /** The input has ended: brings out the rest. soxr's filter is linear phase and would ring
        around a step to silence, before the end too; so it is fed a continuation of the input
        (SignalContinuation) that fades out long after its reach instead. Output past
        signalFrames() is that continuation's and no part of the signal. */
    bool finish();

    /** The output frames that belong to the input pushed: those up to its last sample's time. */
    juce::int64 signalFrames() const;

    /** Frames converted and not yet taken. */
    int available() const { return static_cast<int>((output.size() - taken) / static_cast<std::size_t>(channels)); }

    /** Moves numFrames (at most available()) interleaved frames to out. */
    void take(float* out, int numFrames);

private:
    bool run(const float* in, std::size_t numFrames);

    struct SoxrDeleter
    {
        void operator()(soxr* resampler) const;
    };
    std::unique_ptr<soxr, SoxrDeleter> resampler;
    int channels;
    double inputRate;
    double ratio;
    juce::int64 framesPushed = 0;
    std::vector<float> recent; // the last frames pushed, interleaved, for the continuation's fit
    std::vector<float> output; // interleaved; the first `taken` samples are gone
    std::size_t taken = 0;
    std::vector<float> burst;
};

/** Delivers the file's chunks in order, as 48 kHz interleaved frames of at most eight channels.
    Used by the analysis thread alone. */
class ChunkSource
{
public:
    enum class Status
    {
        chunk,   // the next chunk was delivered
        end,     // every chunk was delivered (or the audio ended before its stated length)
        failed,  // the reader reported an error, or a sample is not a finite number
        stopped  // the thread was asked to exit
    };

    ChunkSource(juce::AudioFormatReader& reader, const ChunkPlan& plan, ThumbnailFeeder& thumbnails,
                const juce::Thread& thread);
    ~ChunkSource();

    /** Why the source failed, once it has. */
    const juce::String& getFailure() const { return failure; }

    /** The most 48 kHz frames a chunk can bring. */
    int maxFramesPerChunk() const { return maxFrames; }

    /** Writes the next chunk's frames to out (room for maxFramesPerChunk frames) and its first
        frame's position at the file's rate to startSample. Appends to `native` the same chunk
        at the file's own rate, interleaved and dithered alike, without the silence that fills
        out the last chunk past the file's end: the file's own frames, up to its last. */
    Status next(float* out, int& numFrames, juce::int64& startSample, std::vector<float>& native);

private:
    Status readNext();
    Status fail(const char* reason);
    bool endedEarly();
    bool allFinite() const;
    void dither(float* out, int stride);
    /** Queues the file's frames of the chunk just dithered, interleaved from `samples` laid out
        with `stride` between a channel's samples (1: planar chunks). */
    void keepNative(const float* samples, int stride);
    Status nextConverted(float* out, int& numFrames);
    Status nextResampled(float* out, int& numFrames, juce::int64 chunkIndex);
    juce::int64 resampledFramesBefore(juce::int64 chunkIndex) const;

    juce::AudioFormatReader& reader;
    const ChunkPlan plan;
    ThumbnailFeeder& thumbnails;
    const juce::Thread& thread;
    juce::uint64 seed;                     // the dither's generator
    juce::AudioBuffer<float> readBuffer;   // one chunk at the file's rate, undithered
    std::vector<float> dithered;           // one chunk, dithered, interleaved or planar
    std::vector<float> converted;          // one channel of one chunk at 48 kHz
    std::unique_ptr<SampleRateConverter> converter;
    std::unique_ptr<GeneralResampler> resampler;
    juce::int64 numChunks;                 // the plan's, fewer when the audio ends earlier
    juce::int64 chunksRead = 0;
    juce::int64 chunksDelivered = 0;
    juce::int64 resampledTaken = 0;        // frames taken from the general resampler
    int framesOfFile = 0;                  // of the chunk read last: those before the file's end
    bool inputEnded = false;
    // The chunks read at the file's rate and not yet delivered: reading runs ahead of delivery
    // by the general resampler's lag.
    std::deque<std::vector<float>> nativeChunks;
    int maxFrames = 0;
    juce::String failure;
};
