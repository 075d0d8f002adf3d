#pragma once
// One live meter's published values, with its peak holds.

#include "engine/processor/MeterTable.h"
#include "filters/Filter.h"

#include <atomic>

class Settings;

/** Per channel: the current value, a held peak and a second held row, in dB (-200: nothing
    measured since the last reset or clear). A mono meter uses channel 0 only.

    The Processor thread writes after every block and the display and message threads read
    whenever they draw, without a lock: every field is a relaxed atomic, so a reader sees old
    or new values, possibly of two successive blocks side by side, but never a torn one. */
class Meter
{
public:
    static constexpr float peakHoldTimeMs = 3000.0f;
    static constexpr float peakFallDb = 0.1f; // per block, once the hold has run out

    /** Stores both (neither is owned), then reset(). */
    Meter(const MeterDescription& row, Settings* settings);
    virtual ~Meter() = default;

    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    /** Every level to -200 and both holds to a full 3000 ms. */
    void reset();

    /** Every level to -200 and both holds to 0, so the peaks follow the next values at once. */
    void clear();

    /** value[c] = values[c] and the peak rule on the held peak, for channels c below n. */
    void setValues(const float* values, int n);

    /** The peak rule on the second row with values[c], for channels c below n. */
    void setPeak2Values(const float* values, int n);

    /** v[0] into value[0] or peak2[0], without the peak rule. */
    void setValue(const float* v);
    void setPeak2(const float* v);

    /** 1 for a mono meter, else the live channel format. */
    int getNumChannels() const;

    const MeterDescription& getDescription() const noexcept { return description; }

    // Any thread. A channel outside 0..7 reads -200 dB with no hold.
    float getValue(int channel) const noexcept { return read(value, channel, kestal::noLevel); }
    float getPeak(int channel) const noexcept { return read(peak, channel, kestal::noLevel); }
    float getPeakHoldMs(int channel) const noexcept { return read(peakHoldMs, channel, 0.0f); }
    float getPeak2(int channel) const noexcept { return read(peak2, channel, kestal::noLevel); }
    float getPeak2HoldMs(int channel) const noexcept { return read(peak2HoldMs, channel, 0.0f); }

private:
    using Row = std::atomic<float>[kestal::maxChannels];

    static float read(const Row& row, int channel, float outside) noexcept;
    void fill(float level, float holdMs);
    void applyPeakRule(const float* values, int n, Row& held, Row& holdMs);

    const MeterDescription& description;
    Settings* const settings;
    Row value;
    Row peak;
    Row peakHoldMs;
    Row peak2;
    Row peak2HoldMs;
};
