#pragma once
// A signal continued past its last sample by linear prediction. A linear-phase filter that is
// handed silence after a signal's abrupt end rings around that step, before it as well as after
// it, and a peak measured there would belong to the step, not to the signal. Fed a continuation
// that goes on as the signal went instead, the filter's output up to the last sample is what the
// signal's own samples make.

#include <vector>

class SignalContinuation
{
public:
    /** The prediction order: enough for a few tones at once, and for a tone near 20 kHz. */
    static constexpr int defaultOrder = 32;

    /** Fits a predictor of at most `order` coefficients on at most the last `fitLength` samples. */
    SignalContinuation(int order, int fitLength);

    /** Writes numOut samples that continue `past` (numPast samples, oldest first) to out. The
        predictor is fitted by Burg's method in double precision, which keeps it stable: a
        continuation never grows without bound. The first flatLength samples are the prediction
        itself, the rest fade to zero along a half cosine. Silence, or fewer than two samples,
        continues as silence. Allocates nothing. */
    void extend(const float* past, int numPast, float* out, int numOut, int flatLength);

private:
    int fit(const float* x, int n);

    const int maxOrder;
    const int maxFit;
    std::vector<double> coefficients; // a[0] = 1, prediction x[n] = −Σ a[j]·x[n − j]
    std::vector<double> forward;      // prediction errors of the fit, forward and backward
    std::vector<double> backward;
    std::vector<double> recent;       // the last `order` values, newest first
};
