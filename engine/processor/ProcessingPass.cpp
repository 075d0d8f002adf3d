// The processing pass: what the Processor thread does with every interleaved block. It is the
// one place where the filters' readings become meter values, with every gain and offset.

#include "engine/livelog/LogFile.h"
#include "engine/processor/Meter.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "filters/BS17702FilterSSE.h"
#include "filters/BS1770Filter.h"
#include "filters/CBSLoudnessFilter.h"
#include "filters/CbsPeakHistory.h"
#include "filters/OversampledPeaks.h"
#include "filters/PPMFilter.h"
#include "filters/VUFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
enum Bs1770Mode
{
    bs17701Mode = 0,
    bs17702Mode = 1
};

// The CBS loudness is shown 10 dB up; a full-scale sine reads 0 dB on the VU (its filter reads
// −10.36 dB) and its crest on the PPM (whose envelope settles 0.24 dB below it).
constexpr float cbsOffsetDb = 10.0f;
constexpr float vuOffsetDb = 10.359955f;
constexpr float ppmOffsetDb = 0.24049088f;

// 20·log10 of a linear level: the logarithm in double of the single-precision level, the
// factor in single precision; −200 dB when the level is not positive.
float decibels(float level)
{
    if (!(level > 0.0f))
        return kestal::noLevel;
    return 20.0f * static_cast<float>(std::log10(static_cast<double>(level)));
}

void fill(float* values, float value)
{
    std::fill(values, values + kestal::maxChannels, value);
}

/** The reconstructed peaks the log folds into an interval's maximum: each block's loudest
    upsampled sample, not the meter's hold, which has decayed from it by the block's end (by up
    to 0.43 dB in 50 ms). A true peak is never below the sample peak, and the upsampler's output
    lags its input by its start-up delay (42.7 ms): a peak near the end of a block, and the
    first blocks after a start, reach it only later. So each block's value is at least the
    channel's sample peak, and a row's reconstructed peak is never below its own sample peak. */
void loggedTruePeaks(const float* blockTruePeaks, const float* channelPeaks, int numChannels, float* logged)
{
    fill(logged, kestal::noLevel);
    for (int c = 0; c < numChannels; ++c)
        logged[c] = std::max(blockTruePeaks[c], channelPeaks[c]);
}
} // namespace

struct Processor::PassSettings
{
    float referenceOffset;
    float cbsGain;
    float vuGain;
    int mode;
};

Processor::PassSettings Processor::readPassSettings() const
{
    return {settings->referenceOffset.load(std::memory_order_relaxed), static_cast<float>(settings->getCbsMeterGain()),
            static_cast<float>(settings->getVuMeterGain()), settings->getBs1770Mode()};
}

void Processor::processBlock(const float* samples, int numFrames, int numChannels)
{
    if (!filtersAllocated() || samples == nullptr || numChannels < 1 || numChannels > maxChannels)
        return;
    const int chunk = framesPerPass(numChannels);
    for (int start = 0; start < numFrames; start += chunk)
        measureChunk(samples + static_cast<size_t>(start) * static_cast<size_t>(numChannels),
                     std::min(chunk, numFrames - start), numChannels);
}

void Processor::measureChunk(const float* samples, int numFrames, int numChannels)
{
    applyPendingAttackTime();
    const PassSettings pass = readPassSettings();

    float channelPeaks[kestal::maxChannels];
    float reconstructedPeaks[kestal::maxChannels];
    float blockTruePeaks[kestal::maxChannels];
    fill(channelPeaks, kestal::noLevel);
    fill(reconstructedPeaks, kestal::noLevel);
    fill(blockTruePeaks, kestal::noLevel);
    for (int c = 0; c < numChannels; ++c)
        channelPeaks[c] = decibels(inputPeaks[c].load(std::memory_order_relaxed));
    const float* oversampled = truePeaks->process(samples, numFrames, numChannels, reconstructedPeaks, blockTruePeaks);

    const CbsValues cbsValues = measureCbs(samples, numFrames, numChannels, pass);
    const Bs1770Values bs1770Values = measureLoudness(samples, numFrames, numChannels, pass);
    measureLevels(samples, oversampled, numFrames, numChannels, pass, channelPeaks);

    if (testAndClearReset(reconstructedPeakMeter))
        meters[reconstructedPeakMeter]->clear();
    meters[reconstructedPeakMeter]->setValues(reconstructedPeaks, numChannels);

    wakeDisplay();

    if (log != nullptr)
    {
        float logged[kestal::maxChannels];
        loggedTruePeaks(blockTruePeaks, channelPeaks, numChannels, logged);
        log->addValues(cbsValues.min, cbsValues.max, cbsValues.average, channelPeaks, bs1770Values.min,
                       bs1770Values.max, bs1770Values.longTerm, bs1770Values.lra, logged, numChannels);
    }
}

Processor::CbsValues Processor::measureCbs(const float* samples, int numFrames, int numChannels,
                                           const PassSettings& pass)
{
    Meter& meter = *meters[cbsMeter];
    if (testAndClearReset(cbsMeter))
    {
        // The peak history keeps its peaks: only a reset of all meters or a new averaging time empties it.
        cbs->reset();
        meter.clear();
    }
    const float offset = pass.cbsGain - pass.referenceOffset + cbsOffsetDb;

    float low = 0.0f, high = 0.0f;
    cbs->process(samples, numFrames, numChannels, &low, &high);
    const float average = updateCbsPeakAverage(cbs->envelope(), numFrames, high);

    const CbsValues values{decibels(low) + offset, decibels(high) + offset, decibels(average) + offset};
    meter.setValues(&values.max, 1);
    meter.setPeak2Values(&values.average, 1);
    return values;
}

Processor::Bs1770Values Processor::measureLoudness(const float* samples, int numFrames, int numChannels,
                                                   const PassSettings& pass)
{
    Meter& momentary = *meters[momentaryMeter];
    if (testAndClearReset(momentaryMeter))
    {
        bs1770Momentary->reset();
        momentary.clear();
    }
    float lowest = 0.0f, highest = 0.0f;
    bs1770Momentary->process(samples, numFrames, numChannels, &lowest, &highest);
    const float momentaryValue = lowest - pass.referenceOffset;
    momentary.setValues(&momentaryValue, 1);

    Meter& meter = *meters[bs1770Meter];
    if (testAndClearReset(bs1770Meter))
    {
        if (pass.mode == bs17701Mode)
            bs1770->reset();
        else if (pass.mode == bs17702Mode)
            bs17702->reset();
        meter.clear();
    }

    Bs1770Values values{kestal::noLevel, kestal::noLevel, 0.0f, 0.0f};
    if (pass.mode == bs17702Mode)
    {
        LoudnessReadings readings{0.0f, 0.0f, 0.0f, 0.0f};
        bs17702->process(samples, numFrames, numChannels, &readings);
        const float shortTerm = readings.shortTerm - pass.referenceOffset;
        const float integrated = readings.integrated - pass.referenceOffset;
        meter.setValue(&shortTerm);
        meter.setPeak2(&integrated);
        values.longTerm = integrated;
        values.lra = readings.loudnessRange;
        loudnessRange.store(readings.loudnessRange, std::memory_order_relaxed);
    }
    else if (pass.mode == bs17701Mode)
    {
        // The filter picks the way its window slides from its own length, so a setting changed
        // since the last reset cannot send it down the path whose buffers it lacks.
        bs1770->process(samples, numFrames, numChannels, &lowest, &highest);
        values.min = lowest - pass.referenceOffset;
        values.max = highest - pass.referenceOffset;
        meter.setValues(&values.max, 1);
    }
    return values;
}

void Processor::measureLevels(const float* samples, const float* oversampled, int numFrames, int numChannels,
                              const PassSettings& pass, const float* channelPeaks)
{
    float linear[kestal::maxChannels];
    float levels[kestal::maxChannels];

    Meter& vuMeterRow = *meters[vuMeter];
    if (testAndClearReset(vuMeter))
    {
        vu->reset();
        vuMeterRow.clear();
    }
    const float vuOffset = pass.vuGain + vuOffsetDb;
    fill(linear, 0.0f);
    vu->process(samples, numFrames, numChannels, linear);
    for (int c = 0; c < numChannels; ++c)
        levels[c] = decibels(linear[c]) + vuOffset;
    vuMeterRow.setValues(levels, numChannels);

    Meter& ppmMeterRow = *meters[ppmMeter];
    if (testAndClearReset(ppmMeter))
    {
        ppm->reset();
        ppmMeterRow.clear();
    }
    fill(linear, 0.0f);
    ppm->process(oversampled, numFrames * 8, numChannels, linear);
    for (int c = 0; c < numChannels; ++c)
        levels[c] = decibels(linear[c]) + ppmOffsetDb;
    ppmMeterRow.setValues(levels, numChannels);
    // The PPM's second row is the channel's sample peak.
    ppmMeterRow.setPeak2Values(channelPeaks, numChannels);
}
