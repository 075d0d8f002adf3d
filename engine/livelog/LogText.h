#pragma once

#include "engine/livelog/LogRecord.h"

#include <juce_core/juce_core.h>

#include <string>

// The settings that the live log's header records, as they stand when logging starts.
struct LogHeaderSettings
{
    juce::String waveInDevice;
    int channelCount = 2;
    int scaleMode = 0;              // 0 absolute, 1 relative
    int scaleRange = 1;             // 1 "EBU +9 Scale", 2 "EBU +18 Scale"
    double referenceLevel = -20.0;  // LKFS
    double cbsMeterGain = 0.0;
    double cbsPeakAveragingSeconds = 4.0;
    int bs1770Mode = 1;             // 0 BS.1770-1, 1 BS.1770-2+
    double bs1770IntegrationSeconds = 10.0;
    double lraIntegrationTime = 300.0;
    double ppmAttackTime = 10.0;
    double vuMeterGain = 0.0;
};

// The text of the live CSV log. Numbers never depend on the C or C++ locale: a reader in any
// country gets "." as the decimal point and no digit grouping.
namespace logtext
{
    // A header number: the shortest general form with six significant digits (10, 0.5, -23.1).
    juce::String headerNumber (double value);

    // A header number with "+" in front of values above 0 ("+2.5", "0", "-3").
    juce::String signedHeaderNumber (double value);

    // The header lines and, last, the column line; each is written followed by CR LF.
    juce::StringArray headerLines (const LogHeaderSettings& settings);

    // "Date,Time,CBS min,..." for the given channel count (more than eight count as eight).
    juce::String columnLine (int channelCount);

    // Appends one data line, without its line end, to out. Allocates nothing when out has room
    // for the line (a line of eight channels stays well below 1 kB).
    void appendDataLine (std::string& out, const LogRecord& record);

    // "Log 5 Sep 2017 9.05.07.csv" for a local time of 09:05:07 on 5 September 2017.
    juce::String fileName (juce::int64 millisecondsSinceEpoch);
}
