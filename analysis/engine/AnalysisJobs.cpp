#include "analysis/engine/AnalysisJobs.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
/** Filters come from their own aligned operator new, which yields null instead of throwing. */
template <typename F>
std::unique_ptr<F> makeFilter()
{
    std::unique_ptr<F> filter(new F());
    if (filter == nullptr)
        throw std::bad_alloc();
    return filter;
}

std::size_t perChunk(int maxChunks, int values = 1)
{
    return static_cast<std::size_t>(maxChunks) * static_cast<std::size_t>(values);
}
} // namespace

CBSJob::CBSJob(int maxChunksPerRound)
    : AnalysisJob("CBS Job"), levels(perChunk(maxChunksPerRound)), filter(makeFilter<CBSLoudnessFilter>())
{
}

void CBSJob::runJob()
{
    forEachChunk([this](int k, const float* chunk, int frames) {
        float lowest = 0.0f, highest = 0.0f;
        filter->process(chunk, frames, round.numChannels, &lowest, &highest);
        levels[static_cast<std::size_t>(k)] =
            highest > 0.0f ? 20.0f * static_cast<float>(std::log10(static_cast<double>(highest))) : kestal::noLevel;
    });
}

BS1770Job::BS1770Job(double integrationSeconds, int maxChunksPerRound)
    : AnalysisJob("BS1770 Job"), loudness(perChunk(maxChunksPerRound)), filter(makeFilter<BS17702FilterSSE>())
{
    filter->setIntegrationTime(integrationSeconds);
    filter->setLRAIntegrationTime(integrationSeconds);
}

void BS1770Job::runJob()
{
    forEachChunk([this](int k, const float* chunk, int frames) {
        LoudnessReadings readings{kestal::noLoudness, kestal::noLoudness, kestal::noLoudness, kestal::noLoudness};
        filter->process(chunk, frames, round.numChannels, &readings);
        loudness[static_cast<std::size_t>(k)] = readings.integrated;
    });
}

BS1770WholeFileJob::BS1770WholeFileJob(double fileSeconds)
    : AnalysisJob("BS1770WholeFileJob"), filter(makeFilter<BS17702FilterSSE>())
{
    filter->setIntegrationTime(fileSeconds);
    filter->setLRAIntegrationTime(fileSeconds);
}

void BS1770WholeFileJob::runJob()
{
    forEachChunk([this](int, const float* chunk, int frames) { filter->process(chunk, frames, round.numChannels, &last); });
}

PeakJob::PeakJob(int firstChannel, int numChannels, double sampleRate, float threshold, int maxChunksPerRound)
    : AnalysisJob("Peak Job"),
      peakLevels(perChunk(maxChunksPerRound, kestal::maxChannels), kestal::noLoudness),
      countOverAlarm(perChunk(maxChunksPerRound)),
      first(firstChannel),
      count(numChannels),
      alarmThreshold(threshold)
{
    filter.reset(new OversampledPeaks(Oversampler::factorFor(sampleRate), numChannels));
    if (filter == nullptr)
        throw std::bad_alloc();
    gathered.resize(static_cast<std::size_t>(filter->getMaxFrames()) * static_cast<std::size_t>(numChannels));
}

void PeakJob::runJob()
{
    forEachChunk([this](int k, const float* chunk, int frames) {
        float* levels = peakLevels.data() + perChunk(k, kestal::maxChannels);
        countOverAlarm[static_cast<std::size_t>(k)] = measureChunk(chunk, frames, levels);
    });
}

int PeakJob::measureChunk(const float* chunk, int frames, float* levels)
{
    int rises = 0;
    filter->process(chunk, 0, count, levels); // the levels as they are, should the chunk be empty
    for (int done = 0; done < frames;)
    {
        const int piece = std::min(frames - done, filter->getMaxFrames());
        const float* oversampled =
            filter->process(gather(chunk + static_cast<std::ptrdiff_t>(done) * round.numChannels, piece), piece, count, levels);
        rises += countRises(oversampled, piece * filter->getFactor());
        done += piece;
    }
    return rises;
}

int PeakJob::flush()
{
    float levels[kestal::maxChannels];
    int frames = 0;
    const float* tail = filter->finish(count, 0, nullptr, 0, levels, frames);
    return countRises(tail, frames);
}

const float* PeakJob::gather(const float* chunk, int frames)
{
    if (first == 0 && count == round.numChannels)
        return chunk;
    float* out = gathered.data();
    for (int i = 0; i < frames; ++i)
    {
        const float* frame = chunk + static_cast<std::ptrdiff_t>(i) * round.numChannels + first;
        for (int c = 0; c < count; ++c)
            *out++ = frame[c];
    }
    return gathered.data();
}

int PeakJob::countRises(const float* oversampled, int frames)
{
    const int samples = frames * count;
    if (samples <= 0)
        return 0;
    const auto range = juce::FloatVectorOperations::findMinAndMax(oversampled, samples);
    const float loudest = std::max(-range.getStart(), range.getEnd());
    highestLevel = std::max(highestLevel, loudest);
    // Most chunks stay below both thresholds: then nothing can rise above them, and only the
    // last level of each channel is carried on.
    if (loudest <= std::min(alarmThreshold, 1.0f))
    {
        for (int c = 0; c < count; ++c)
            lastLevels[c] = std::fabs(oversampled[samples - count + c]);
        return 0;
    }
    int overAlarm = 0;
    for (int c = 0; c < count; ++c)
    {
        float previous = lastLevels[c];
        const float* x = oversampled + c;
        for (int k = 0; k < frames; ++k)
        {
            const float v = std::fabs(x[static_cast<std::ptrdiff_t>(k) * count]);
            peaksOver0dBFS += (v > 1.0f && previous <= 1.0f) ? 1 : 0;
            overAlarm += (v > alarmThreshold && previous <= alarmThreshold) ? 1 : 0;
            previous = v;
        }
        lastLevels[c] = previous;
    }
    return overAlarm;
}
