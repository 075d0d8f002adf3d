#include "engine/processor/Meter.h"

#include "engine/settings/Settings.h"

#include <algorithm>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

Meter::Meter(const MeterDescription& row, Settings* s) : description(row), settings(s)
{
    reset();
}

void Meter::reset()
{
    fill(kestal::noLevel, peakHoldTimeMs);
}

void Meter::clear()
{
    fill(kestal::noLevel, 0.0f);
}

void Meter::fill(float level, float holdMs)
{
    for (int c = 0; c < kestal::maxChannels; ++c)
    {
        value[c].store(level, relaxed);
        peak[c].store(level, relaxed);
        peak2[c].store(level, relaxed);
        peakHoldMs[c].store(holdMs, relaxed);
        peak2HoldMs[c].store(holdMs, relaxed);
    }
}

void Meter::setValues(const float* values, int n)
{
    for (int c = 0; c < std::min(n, kestal::maxChannels); ++c)
        value[c].store(values[c], relaxed);
    applyPeakRule(values, n, peak, peakHoldMs);
}

void Meter::setPeak2Values(const float* values, int n)
{
    applyPeakRule(values, n, peak2, peak2HoldMs);
}

/** A new high holds for 3000 ms, counted down by the refresh interval once per block whatever
    the block's real length, and then falls 0.1 dB per block until a value reaches it again. */
void Meter::applyPeakRule(const float* values, int n, Row& held, Row& holdMs)
{
    const float intervalMs = settings->refreshIntervalMs.load(relaxed);
    for (int c = 0; c < std::min(n, kestal::maxChannels); ++c)
    {
        const float x = values[c];
        const float p = held[c].load(relaxed);
        const float t = holdMs[c].load(relaxed);
        if (x >= p)
        {
            held[c].store(x, relaxed);
            holdMs[c].store(peakHoldTimeMs, relaxed);
        }
        else if (t > 0.0f)
            holdMs[c].store(t - intervalMs, relaxed);
        else
            held[c].store(p - peakFallDb, relaxed);
    }
}

void Meter::setValue(const float* v)
{
    value[0].store(v[0], relaxed);
}

void Meter::setPeak2(const float* v)
{
    peak2[0].store(v[0], relaxed);
}

int Meter::getNumChannels() const
{
    return description.perChannel != 0 ? settings->getChannelCount() : 1;
}

float Meter::read(const Row& row, int channel, float outside) noexcept
{
    if (channel < 0 || channel >= kestal::maxChannels)
        return outside;
    return row[channel].load(relaxed);
}
