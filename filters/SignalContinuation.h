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

    /** Fewer fitted samples than this per coefficient, and the predictor would describe the
        few samples it was fitted on rather than the signal: its order is cut to match. */
    static constexpr int samplesPerCoefficient = 4;
    /** How much louder than the fitted samples a prediction may be, 0.4 dB: a tone's crest may
        fall between them (by 0.09 dB at 1 kHz), and Burg's prediction of a tone may swell by a
        per cent or two over the 40 ms it runs. Anything louder is no prediction. */
    static constexpr double loudnessMargin = 1.05;
    /** The samples over which a prediction must hold to be trusted at all: the reach of the
        filters that it is fed to (an upsampler's filter reaches about 320 samples, most of its
        weight within the first 100). Beyond them a slow swell is only held to the margin. */
    static constexpr int trustedLength = 256;

    /** Writes numOut samples that continue `past` (numPast samples, oldest first) to out. The
        predictor is fitted by Burg's method in double precision, which keeps it stable: a
        continuation never grows without bound. The first flatLength samples are the prediction
        itself, the rest fade to zero along a half cosine.
        A continuation is never louder than the samples it was fitted on (but for
        loudnessMargin). Where there are too few of them to fit even a second-order predictor,
        or where the prediction grows louder than they were within trustedLength samples, the signal's last sample is held and faded to zero along a half
        cosine over all numOut samples instead: no step, nothing louder. Silence continues as
        silence. Allocates nothing. */
    void extend(const float* past, int numPast, float* out, int numOut, int flatLength);

private:
    int fit(const float* x, int n, int order);
    /** The prediction with its fade; false, with out partly written, once it grows louder than
        `loudest`. */
    bool predict(int order, float* out, int numOut, int flatLength, double loudest);
    static void fadeOut(float last, float* out, int numOut);

    const int maxOrder;
    const int maxFit;
    std::vector<double> coefficients; // a[0] = 1, prediction x[n] = −Σ a[j]·x[n − j]
    std::vector<double> forward;      // prediction errors of the fit, forward and backward
    std::vector<double> backward;
    std::vector<double> recent;       // the last `order` values, newest first
};
