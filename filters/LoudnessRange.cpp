#include "filters/LoudnessRange.h"

#include "filters/Filter.h"

#include <algorithm>

namespace
{
// The rank of a percentile among n ranked values, as integer arithmetic: ⌊n·p/100⌋ − 1,
// at least 0 and at most n − 1.
int percentileRank(int n, int percent)
{
    return std::min(std::max(n * percent / 100 - 1, 0), n - 1);
}
} // namespace

void LoudnessRange::setLength(int values)
{
    window.setLength(values);
}

void LoudnessRange::reset()
{
    window.clear();
    result = 0.0f;
    measured = false;
}

void LoudnessRange::add(float meanSquare)
{
    window.push(meanSquare);
    const kestal::OrderedValues& passing = window.passing(); // every one at or above the absolute gate
    const double absoluteMean = passing.size() > 0 ? passing.sum() / passing.size() : 0.0;
    const float relativeGate = static_cast<float>(absoluteMean) * 0.01f;
    const int below = passing.countBelow(std::max(relativeGate, kestal::absoluteGate));
    const int n = passing.size() - below;
    if (n < 2)
        return;
    // Loudness rises with the mean square, so rank among the gated values is rank among the
    // ordered mean squares past the ones that fall below the gate.
    const float low = kestal::loudnessFromMeanSquare(passing.nth(below + percentileRank(n, 10)));
    const float high = kestal::loudnessFromMeanSquare(passing.nth(below + percentileRank(n, 95)));
    result = high - low;
    measured = true;
}
