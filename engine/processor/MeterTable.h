#pragma once
// What each of the six live meters is, and the small text tables the display, the logs and
// the tabs share: channel names, unit names and meter titles.

#include <juce_core/juce_core.h>

#include <cstdint>

/** One row of the meter table. */
struct MeterDescription
{
    std::uint16_t id;          // the meter's number, equal to its row
    std::uint16_t perChannel;  // 0: one bar; 1: one bar per channel
    std::uint32_t barColour;   // ARGB
    std::uint32_t peakColour;  // ARGB, of the second-row markers
    const char* title;
    std::uint16_t reconstructedPeak; // 1 for the meter whose high peaks get a red marker
};

/** The rows of the meter table, by id. */
enum MeterId : int
{
    cbsMeter = 0,
    momentaryMeter = 1,
    bs1770Meter = 2,
    vuMeter = 3,
    ppmMeter = 4,
    reconstructedPeakMeter = 5,
};

constexpr int numMeters = 6;
extern const MeterDescription meterTable[numMeters];

/** "dB"/"dBR" for CBS, "LKFS"/"LK" for BS.1770, "dBFS" for VU, PPM and reconstructed peak, by
    "Scale mode" (0 absolute, 1 relative; any other mode reads as absolute). "" for a meter
    outside the table. */
const char* getMeterUnits(int meter, int scaleMode);

/** The row's title; meter 2 gets "-1" in BS.1770 mode 0 and " Short Term & Integrated" in
    mode 1. Empty for a meter outside the table. */
juce::String getMeterTitle(int meter, int bs1770Mode);

/** "Lf" "Rf" "C" "LFE" "Ls" "Rs" "Lb" "Rb" for more than 2 channels, else "L" "R"; "" for a
    channel outside the table. */
const char* getChannelName(int channel, int numChannels);
