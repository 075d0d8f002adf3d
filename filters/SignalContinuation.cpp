#include "filters/SignalContinuation.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Once the prediction error is this far below the signal's power, the signal is predicted as
    well as double precision can tell: a pure tone, or a period of a few samples repeated
    exactly. Further stages would be fitted on rounding noise. */
constexpr double exhaustedError = 1e-12;
} // namespace

SignalContinuation::SignalContinuation(int order, int fitLength)
    : maxOrder(std::max(0, order)),
      maxFit(std::max(1, fitLength)),
      coefficients(static_cast<std::size_t>(maxOrder) + 1),
      forward(static_cast<std::size_t>(maxFit)),
      backward(static_cast<std::size_t>(maxFit)),
      recent(static_cast<std::size_t>(maxOrder) + 1)
{
}

// Burg's method: each stage chooses the reflection coefficient that minimises the forward and
// backward prediction errors together, so |k| ≤ 1 at every stage and the predictor's poles lie
// inside the unit circle or on it. Returns the order reached.
int SignalContinuation::fit(const float* x, int n, int maxStages)
{
    auto& a = coefficients;
    std::fill(a.begin(), a.end(), 0.0);
    a[0] = 1.0;
    for (int i = 0; i < n; ++i)
        forward[static_cast<std::size_t>(i)] = backward[static_cast<std::size_t>(i)] = static_cast<double>(x[i]);
    const int top = std::min(maxStages, n - 1);
    double firstPower = 0.0;
    int order = 0;
    for (int m = 1; m <= top; ++m)
    {
        double cross = 0.0, power = 0.0;
        for (int i = m; i < n; ++i)
        {
            const double f = forward[static_cast<std::size_t>(i)], b = backward[static_cast<std::size_t>(i) - 1];
            cross += f * b;
            power += f * f + b * b;
        }
        if (m == 1)
            firstPower = power;
        if (!(power > exhaustedError * firstPower))
            break;
        // |k| reaches 1 for a constant (a pole at 0 Hz) and not beyond but for rounding.
        const double k = std::clamp(-2.0 * cross / power, -1.0, 1.0);
        if (std::isnan(k))
            break;
        for (int j = 1; 2 * j <= m; ++j)
        {
            const double low = a[static_cast<std::size_t>(j)], high = a[static_cast<std::size_t>(m - j)];
            a[static_cast<std::size_t>(j)] = low + k * high;
            if (j != m - j)
                a[static_cast<std::size_t>(m - j)] = high + k * low;
        }
        a[static_cast<std::size_t>(m)] = k;
        // Downwards, so that each step still reads the previous stage's backward error.
        for (int i = n - 1; i >= m; --i)
        {
            const double f = forward[static_cast<std::size_t>(i)], b = backward[static_cast<std::size_t>(i) - 1];
            forward[static_cast<std::size_t>(i)] = f + k * b;
            backward[static_cast<std::size_t>(i)] = b + k * f;
        }
        order = m;
    }
    return order;
}

void SignalContinuation::extend(const float* past, int numPast, float* out, int numOut, int flatLength)
{
    const int n = std::clamp(numPast, 0, maxFit);
    const float* x = past + (numPast - n);
    if (n == 0 || numOut <= 0)
    {
        std::fill(out, out + std::max(0, numOut), 0.0f);
        return;
    }
    double loudest = 0.0;
    for (int i = 0; i < n; ++i)
        loudest = std::max(loudest, std::fabs(static_cast<double>(x[i])));
    const int stages = std::min(maxOrder, n / samplesPerCoefficient);
    const int order = stages >= 2 ? fit(x, n, stages) : 0;
    for (int j = 0; j < order; ++j)
        recent[static_cast<std::size_t>(j)] = static_cast<double>(x[n - 1 - j]);
    if (stages < 2 || !predict(order, out, numOut, flatLength, loudest * loudnessMargin))
        fadeOut(x[n - 1], out, numOut);
}

bool SignalContinuation::predict(int order, float* out, int numOut, int flatLength, double loudest)
{
    const int fadeLength = std::max(1, numOut - flatLength);
    for (int i = 0; i < numOut; ++i)
    {
        double y = 0.0;
        for (int j = 0; j < order; ++j)
            y -= coefficients[static_cast<std::size_t>(j) + 1] * recent[static_cast<std::size_t>(j)];
        for (int j = order - 1; j > 0; --j)
            recent[static_cast<std::size_t>(j)] = recent[static_cast<std::size_t>(j) - 1];
        recent[0] = y;
        const double gain = i < flatLength ? 1.0 : 0.5 + 0.5 * std::cos(pi * (i - flatLength + 1) / fadeLength);
        const double value = y * gain;
        if (std::fabs(value) > loudest && i < trustedLength)
            return false;
        out[i] = static_cast<float>(std::clamp(value, -loudest, loudest));
    }
    return true;
}

void SignalContinuation::fadeOut(float last, float* out, int numOut)
{
    for (int i = 0; i < numOut; ++i)
        out[i] = static_cast<float>(static_cast<double>(last) * (0.5 + 0.5 * std::cos(pi * (i + 1) / numOut)));
}
