#!/usr/bin/python3
"""Designs the FIR tables of SampleRateConverter and writes filters/ResamplingKernels.cpp.

    /usr/bin/python3 tools/design_resampling_kernels.py [OUTPUT.cpp]

Needs Debian's python3-numpy and python3-scipy (apt-get install python3-numpy python3-scipy);
the build and the tests use only the generated source.

Three tables:
- the 44.1 -> 48 kHz interpolation kernel: 8160 taps at 160 x 44100 = 7056000 Hz, used as
  160 phases of 51 taps. Only its first half is stored; SampleRateConverter::initKernel scales
  entries 1 to 4079 by 160 (the interpolation gain) and mirrors them, and copies entry 0 as
  stored, so entry 0 is written here at its final scale and the others divided by 160.
- the low-pass in front of keeping every 2nd sample (96 and 88.2 kHz input),
- the low-pass in front of keeping every 4th sample (192 and 176.4 kHz input).

Every design is checked against its response figures before anything is written.
"""

import sys

import numpy as np
import scipy.signal as signal

INTERPOLATION = 160
DECIMATION = 147
TAPS_PER_PHASE = 51
KERNEL_RATE = INTERPOLATION * 44100.0


def response_db(taps, rate, gain=1.0, points=1 << 24):
    spectrum = np.fft.rfft(taps, points) / gain
    freqs = np.arange(len(spectrum)) * rate / points
    return freqs, 20.0 * np.log10(np.abs(spectrum) + 1e-300)


def check(name, condition, text):
    print(f"  {'ok  ' if condition else 'FAIL'} {name}: {text}")
    if not condition:
        raise SystemExit(f"{name} does not meet its figure")


def design_interpolation_kernel():
    """Equiripple low-pass: flat to 19.6 kHz, >= 46 dB down from 22.05 kHz, >= 56 dB from 23 kHz.

    The stop band is split into bands whose weight grows with frequency. A flat weight over the
    3.5 MHz wide stop band gives the classic equiripple end-point spikes (entry 0 many times
    its neighbours), which spoil the per-phase gains; a rising weight removes them."""
    nyquist = KERNEL_RATE / 2
    bands, desired, weights = [0.0, 19600.0, 22050.0, 23000.0], [1.0, 0.0], [1.0, 0.5]
    edge = 23000.0
    while edge < nyquist:
        upper = min(nyquist, edge * 1.5)
        bands += [edge + 1e-3, upper]
        desired.append(0.0)
        weights.append(2.5 * edge / 23000.0)
        edge = upper
    taps = signal.remez(INTERPOLATION * TAPS_PER_PHASE, bands, desired, weight=weights,
                        fs=KERNEL_RATE, maxiter=200, grid_density=16)
    # Unity gain at 0 Hz: every phase then sums to 1 (to within the stop-band ripple).
    return taps * (INTERPOLATION / taps.sum())


def check_interpolation_kernel(taps):
    print("44.1 -> 48 kHz interpolation kernel")
    freqs, db = response_db(taps, KERNEL_RATE, gain=INTERPOLATION)
    at = lambda f: db[np.argmin(np.abs(freqs - f))]
    passband = db[freqs <= 19600.0]
    minus3 = freqs[np.nonzero((db < -3.0) & (freqs > 10000.0))[0][0]]
    check("pass band", passband.max() < 0.095 and passband.min() > -0.095,
          f"{passband.min():+.4f} .. {passband.max():+.4f} dB to 19.6 kHz")
    check("0 Hz", abs(at(0.0)) < 1e-6, f"{at(0.0):+.7f} dB")
    check("-3 dB point", 20200.0 < minus3 < 20800.0, f"{minus3:.0f} Hz")
    check("22.05 kHz", db[freqs >= 22050.0].max() < -46.0,
          f"{db[freqs >= 22050.0].max():.1f} dB at most from 22.05 kHz")
    check("23 kHz", db[freqs >= 23000.0].max() < -56.0,
          f"{db[freqs >= 23000.0].max():.1f} dB at most from 23 kHz")
    check("symmetry", np.allclose(taps, taps[::-1], rtol=0.0, atol=1e-12), "symmetric")
    ratio = abs(taps[0]) / abs(taps[1:4]).max()
    check("end points", ratio < 2.0, f"|entry 0| is {ratio:.2f} x its neighbours")


def design_decimator(factor, length):
    """Linear-phase low-pass in front of keeping every factor-th sample: flat to 19.6 kHz at
    88.2 kHz (21.3 kHz at 96 kHz), at least 70 dB down from the new Nyquist frequency, so that
    nothing above 24 kHz (22.05 kHz) folds back into the measured band."""
    pass_edge = 19600.0 / (44100.0 * factor)
    stop_edge = 0.5 / factor
    taps = signal.remez(length, [0.0, pass_edge, stop_edge, 0.5], [1.0, 0.0], weight=[1.0, 3.0],
                        maxiter=200)
    taps /= taps.sum()
    print(f"decimation by {factor}: {length} taps")
    freqs, db = response_db(taps, 1.0, points=1 << 20)
    passband = db[freqs <= pass_edge]
    check("pass band", passband.max() < 0.01 and passband.min() > -0.01,
          f"{passband.min():+.4f} .. {passband.max():+.4f} dB")
    check("stop band", db[freqs >= stop_edge].max() < -70.0,
          f"{db[freqs >= stop_edge].max():.1f} dB at most")
    return taps


def float_rows(values, per_row=6):
    texts = [format_float(v) for v in values]
    rows = [", ".join(texts[i:i + per_row]) for i in range(0, len(texts), per_row)]
    return "".join(f"    {row},\n" for row in rows)


def format_float(value):
    text = f"{np.float32(value):.9g}"
    if "e" not in text and "." not in text:
        text += ".0"
    return text + "f"


def write_source(path, half, by2, by4):
    with open(path, "w") as out:
        out.write("// Generated by tools/design_resampling_kernels.py: edit and run the script, not this file.\n")
        out.write("#include \"filters/ResamplingKernels.h\"\n\nnamespace kestal::kernels\n{\n")
        out.write("// First half of the 44.1 -> 48 kHz kernel: entry 0 at its final scale, entries 1 to\n"
                  "// 4079 divided by the interpolation factor (SampleRateConverter::initKernel).\n")
        out.write(f"const float interpolationHalf[interpolationHalfLength] = {{\n{float_rows(half)}}};\n\n")
        out.write(f"const float decimateBy2[decimateBy2Length] = {{\n{float_rows(by2)}}};\n\n")
        out.write(f"const float decimateBy4[decimateBy4Length] = {{\n{float_rows(by4)}}};\n")
        out.write("} // namespace kestal::kernels\n")


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "filters/ResamplingKernels.cpp"
    kernel = design_interpolation_kernel()
    check_interpolation_kernel(kernel)
    half = kernel[: len(kernel) // 2] / INTERPOLATION
    half[0] = kernel[0]
    by2 = design_decimator(2, 145)
    by4 = design_decimator(4, 285)
    write_source(output, half, by2, by4)
    print(f"wrote {output}")


if __name__ == "__main__":
    main()
