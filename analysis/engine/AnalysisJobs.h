#pragma once
// The measurements of the file analysis, each a job that a worker of the analysis pool runs:
// CBS loudness, BS.1770 loudness over the integration window, BS.1770 integrated loudness and
// loudness range of the whole file, and reconstructed peaks.
//
// A round hands every job the same run of consecutive chunks. Each job measures them one
// chunk at a time, in order, with one filter call per chunk, so every per-chunk value is what
// a round per chunk would give; only the hand-offs between threads become rarer.

#include "filters/BS17702FilterSSE.h"
#include "filters/CBSLoudnessFilter.h"
#include "filters/OversampledPeaks.h"

#include <memory>
#include <vector>

/** Consecutive chunks, interleaved and back to back: at 48 kHz, or at the file's own rate for
    the peaks. */
struct MeasuredChunks
{
    const float* samples = nullptr;
    const int* frames = nullptr; // frames per chunk
    int numChunks = 0;
    int numChannels = 0;
};

class AnalysisJob
{
public:
    explicit AnalysisJob(const char* jobName) : name(jobName) {}
    virtual ~AnalysisJob() = default;

    /** Measures the round's chunks. Called on a worker; the round is not touched by anyone else
        until it returns. */
    virtual void runJob() = 0;

    void setRound(const MeasuredChunks& chunks) { round = chunks; }
    const char* getJobName() const { return name; }

protected:
    template <typename Each>
    void forEachChunk(Each each) const
    {
        const float* chunk = round.samples;
        for (int k = 0; k < round.numChunks; ++k)
        {
            each(k, chunk, round.frames[k]);
            chunk += static_cast<std::ptrdiff_t>(round.frames[k]) * round.numChannels;
        }
    }

    MeasuredChunks round;

private:
    const char* name;
};

/** The highest CBS loudness of each chunk, in dB (−200 when it is not above 0). */
class CBSJob : public AnalysisJob
{
public:
    explicit CBSJob(int maxChunksPerRound);
    void runJob() override;

    std::vector<float> levels; // per chunk of the round
private:
    std::unique_ptr<CBSLoudnessFilter> filter;
};

/** The gated loudness over the integration window after each chunk; −FLT_MAX for a channel
    count that the filter does not measure (it takes 1, 2, 6 or 8). */
class BS1770Job : public AnalysisJob
{
public:
    BS1770Job(double integrationSeconds, int maxChunksPerRound);
    void runJob() override;

    std::vector<float> loudness; // per chunk of the round
private:
    std::unique_ptr<BS17702FilterSSE> filter;
};

/** Gathers the whole file: the gated integration and the loudness range over its length, up
    to the filter's longest window (10800 s; a longer file is measured over its last 3 hours). */
class BS1770WholeFileJob : public AnalysisJob
{
public:
    explicit BS1770WholeFileJob(double fileSeconds);
    void runJob() override;

    /** The readings of the last call; −FLT_MAX while nothing was measured. */
    LoudnessReadings last{kestal::noLoudness, kestal::noLoudness, kestal::noLoudness, kestal::noLoudness};
private:
    std::unique_ptr<BS17702FilterSSE> filter;
};

/** Reconstructed peaks of a range of channels, measured on the file's own samples at its own
    rate, oversampled to at least 384 kHz (Oversampler::factorFor): a conversion to 48 kHz
    would remove everything above 24 kHz, and with it peaks that the file holds. A peak is a
    rise of the oversampled absolute signal from at or below a threshold to above it, per
    channel, carried across chunks. Its rounds are the file's chunks at the file's rate, the
    file's own frames only. */
class PeakJob : public AnalysisJob
{
public:
    PeakJob(int firstChannel, int numChannels, double sampleRate, float alarmThreshold, int maxChunksPerRound);
    void runJob() override;

    /** Measures the file's last samples, which the upsamplers' start-up delay still holds back,
        so that a peak at the very end counts, once every round has been measured; nothing
        after the file's end is taken for part of it (OversampledPeaks::finish). Returns the
        rises above the alarm threshold among them. */
    int flush();

    int getFirstChannel() const { return first; }
    int getNumChannels() const { return count; }

    /** Per chunk of the round: the held peak level in dB of each of the job's channels
        (kestal::maxChannels entries per chunk) and the rises above the alarm threshold. */
    std::vector<float> peakLevels;
    std::vector<int> countOverAlarm;

    int peaksOver0dBFS = 0;    // since the run began
    float highestLevel = 0.0f; // the highest absolute oversampled sample since the run began

private:
    /** The job's channels of `frames` interleaved frames, interleaved on their own. */
    const float* gather(const float* frames, int numFrames);
    /** One chunk, in pieces that the oversampler takes; the held levels after it to `levels`. */
    int measureChunk(const float* chunk, int frames, float* levels);
    int countRises(const float* oversampled, int frames);

    const int first;
    const int count;
    const float alarmThreshold;
    std::unique_ptr<OversampledPeaks> filter;
    std::vector<float> gathered;
    float lastLevels[kestal::maxChannels] = {};
};
