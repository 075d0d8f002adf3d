#pragma once

#include "filters/Filter.h"

#include <cstdint>

// One logging interval's results, made on the Processor thread and written as one CSV line
// by the "logfile" thread. Levels in dB, the loudness range in LU.
struct LogRecord
{
    struct PeakPair
    {
        float maximum = 0.0f;
        float minimum = 0.0f;
    };

    int64_t time = 0;       // milliseconds since 1970-01-01 00:00 UTC
    int32_t numChannels = 0;
    float cbsMax = 0.0f, cbsMin = 0.0f, cbsAvgPeakMax = 0.0f, cbsAvgPeakMin = 0.0f;
    float bs1770Max = 0.0f, bs1770Min = 0.0f, longTerm = 0.0f, lra = 0.0f;
    PeakPair peak[kestal::maxChannels] {};
    float reconstructedPeak[kestal::maxChannels] {};
};
