#pragma once
// The FIR tables of SampleRateConverter, designed offline by tools/design_resampling_kernels.py
// (which writes ResamplingKernels.cpp).

namespace kestal::kernels
{
/** 44.1 -> 48 kHz: interpolate 160 times, keep every 147th value. The symmetric kernel has
    160 phases of 51 taps; only its first half is stored. */
constexpr int interpolationFactor = 160;
constexpr int decimationStep = 147;
constexpr int tapsPerPhase = 51;
constexpr int interpolationLength = interpolationFactor * tapsPerPhase; // 8160
constexpr int interpolationHalfLength = interpolationLength / 2;
extern const float interpolationHalf[interpolationHalfLength];

/** Linear-phase low-passes applied before keeping every 2nd or 4th sample. */
constexpr int decimateBy2Length = 145;
constexpr int decimateBy4Length = 285;
extern const float decimateBy2[decimateBy2Length];
extern const float decimateBy4[decimateBy4Length];
} // namespace kestal::kernels
