#include "filters/BS17702FilterSSE.h"

#include <algorithm>

namespace
{
// 1/(144000 · 2^31) in single precision: fixed-point sum of 3 s to mean square.
constexpr float shortTermScale = 3.233759e-15f;
constexpr float blockScale = 1.0f / 19200.0f;
constexpr float windowScale = 1.0f / 144000.0f;

// The 3 s sums hold shortTermFrames values each.
constexpr double shortTermLimit = kestal::kweighting::fixedPointLimit(BS17702FilterSSE::shortTermFrames);

// Lane c of the channel pairs (0, 1), (2, 3), …
inline double channelLane(const __m128d* pairs, int c)
{
    const __m128d pair = pairs[c / 2];
    return _mm_cvtsd_f64(c % 2 == 0 ? pair : _mm_unpackhi_pd(pair, pair));
}
} // namespace

BS17702FilterSSE::BS17702FilterSSE()
{
    for (int v = 0; v < 2; ++v)
        inputGains[v] = _mm_mul_ps(kestal::kweighting::channelWeightLanes(4 * v), _mm_set1_ps(kestal::kweighting::shelfGain));
    integrator.setLength(100);
    range.setLength(3000);
    reset();
}

void BS17702FilterSSE::reset()
{
    for (auto& lanes : state)
        lanes = kestal::kweighting::LaneState{_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    std::fill(std::begin(shortTermSums), std::end(shortTermSums), 0);
    std::fill(std::begin(shortTermRing), std::end(shortTermRing), 0);
    shortTermPosition = 0;
    momentary = kestal::noLoudness;
    shortTerm = kestal::noLoudness;
    stepSum = 0.0;
    stepFill = 0;
    std::fill(std::begin(stepSums), std::end(stepSums), 0.0);
    nextStep = 0;
    completedSteps = 0;
    integrator.reset();
    range.reset();
}

void BS17702FilterSSE::setIntegrationTime(double seconds)
{
    integrator.setLength(kestal::windowLengthForSeconds(seconds));
}

void BS17702FilterSSE::setLRAIntegrationTime(double seconds)
{
    range.setLength(kestal::windowLengthForSeconds(seconds));
}

void BS17702FilterSSE::process(const float* samples, int numFrames, int numChannels, LoudnessReadings* out)
{
    if (numFrames < 0)
        return;
    switch (numChannels)
    {
        case 1: processChannels<1>(samples, numFrames); break;
        case 2: processChannels<2>(samples, numFrames); break;
        case 6: processChannels<6>(samples, numFrames); break;
        case 8: processChannels<8>(samples, numFrames); break;
        default: return;
    }
    *out = LoudnessReadings{momentary, shortTerm, integrator.integrated(), range.range()};
}

template <int C>
void BS17702FilterSSE::processChannels(const float* samples, int numFrames)
{
    // Runs end at step boundaries; the ring's end is one of them, as both count from the reset.
    while (numFrames > 0)
    {
        const int frames = std::min(numFrames, stepFrames - stepFill);
        weighFrames<C>(samples, frames);
        samples += static_cast<std::ptrdiff_t>(frames) * C;
        numFrames -= frames;
        stepFill += frames;
        if (stepFill == stepFrames)
            completeStep();
    }
    shortTerm = kestal::loudnessFromMeanSquare(shortTermTotal(C) * shortTermScale);
}

// The hot loop: K-weighting, the 3 s fixed-point ring and the step sum, frame by frame, with the
// channels side by side in SSE lanes (the ring and its sums in pairs of channels). The frame's
// squares are added in channel order in double precision, and the frame to the step.
template <int C>
void BS17702FilterSSE::weighFrames(const float* samples, int frames)
{
    constexpr int vectors = (C + 3) / 4;
    constexpr int pairs = (C + 1) / 2;
    kestal::kweighting::LaneState lanes[vectors];
    std::copy_n(state, vectors, lanes);
    __m128i sums[pairs];
    for (int p = 0; p < pairs; ++p)
        sums[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(shortTermSums) + p);
    __m128i* ring = reinterpret_cast<__m128i*>(shortTermRing) + static_cast<std::ptrdiff_t>(shortTermPosition) * pairs;
    const __m128d limit = _mm_set1_pd(shortTermLimit);
    double accumulator = stepSum;

    for (int f = 0; f < frames; ++f, samples += C, ring += pairs)
    {
        __m128d squares[2 * vectors];
        for (int v = 0; v < vectors; ++v)
        {
            const __m128 x = kestal::kweighting::limitSamples(kestal::kweighting::loadLanes<C>(samples, 4 * v));
            const __m128 y = kestal::kweighting::weighGated(x, inputGains[v], lanes[v]);
            const __m128 square = _mm_mul_ps(y, y);
            squares[2 * v] = _mm_cvtps_pd(square);
            if (C - 4 * v > 2)
                squares[2 * v + 1] = _mm_cvtps_pd(_mm_movehl_ps(square, square));
        }
        double frameSum = channelLane(squares, 0);
        for (int c = 1; c < C; ++c)
            frameSum += channelLane(squares, c);
        accumulator += frameSum;
        for (int p = 0; p < pairs; ++p)
        {
            const __m128i value = kestal::kweighting::toFixedPointPair(squares[p], limit);
            sums[p] = _mm_add_epi64(sums[p], _mm_sub_epi64(value, _mm_load_si128(ring + p)));
            _mm_store_si128(ring + p, value);
        }
    }

    std::copy_n(lanes, vectors, state);
    for (int p = 0; p < pairs; ++p)
        _mm_store_si128(reinterpret_cast<__m128i*>(shortTermSums) + p, sums[p]);
    stepSum = accumulator;
    shortTermPosition += frames;
    if (shortTermPosition == shortTermFrames)
        shortTermPosition = 0;
}

void BS17702FilterSSE::completeStep()
{
    stepSums[nextStep] = stepSum;
    nextStep = nextStep + 1 == shortTermSteps ? 0 : nextStep + 1;
    completedSteps = std::min(completedSteps + 1, shortTermSteps);
    stepSum = 0.0;
    stepFill = 0;

    if (completedSteps >= blockSteps)
    {
        const float meanSquare = static_cast<float>(sumOfLastSteps(blockSteps) * static_cast<double>(blockScale));
        momentary = kestal::loudnessFromMeanSquare(meanSquare);
        integrator.add(meanSquare);
    }
    if (completedSteps >= shortTermSteps)
        range.add(static_cast<float>(sumOfLastSteps(shortTermSteps) * static_cast<double>(windowScale)));
}

// The sum of the most recent steps, added oldest first.
double BS17702FilterSSE::sumOfLastSteps(int steps) const
{
    double sum = 0.0;
    for (int i = steps; i > 0; --i)
        sum += stepSums[(nextStep - i + shortTermSteps) % shortTermSteps];
    return sum;
}

float BS17702FilterSSE::shortTermTotal(int channels) const
{
    float total = 0.0f;
    for (int c = 0; c < channels; ++c)
        total += static_cast<float>(static_cast<double>(shortTermSums[c]));
    return total;
}
