#include "filters/BS1770Filter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <type_traits>

namespace
{
constexpr float fixedPointUnit = 4.656613e-10f; // 2^−31
constexpr double blockLimit = kestal::kweighting::fixedPointLimit(BS1770Filter::blockFrames);

// Rings are cleared by zeroWindow once they are in place.
std::unique_ptr<std::int64_t[]> ringOfFrames(long long frames)
{
    return std::unique_ptr<std::int64_t[]>(new (std::nothrow) std::int64_t[static_cast<std::size_t>(frames) * kestal::maxChannels]);
}

// Runs `body` with the channel count as a compile-time constant; false for a count outside 1 to 8.
template <typename Body>
bool withChannelCount(int channels, Body&& body)
{
    switch (channels)
    {
        case 1: body(std::integral_constant<int, 1>{}); return true;
        case 2: body(std::integral_constant<int, 2>{}); return true;
        case 3: body(std::integral_constant<int, 3>{}); return true;
        case 4: body(std::integral_constant<int, 4>{}); return true;
        case 5: body(std::integral_constant<int, 5>{}); return true;
        case 6: body(std::integral_constant<int, 6>{}); return true;
        case 7: body(std::integral_constant<int, 7>{}); return true;
        case 8: body(std::integral_constant<int, 8>{}); return true;
        default: return false;
    }
}

// K-weights one frame of C channels and leaves the weighted squares in `squares`.
template <int C>
inline void weighFrame(const float* frame, const __m128* weights, kestal::kweighting::LaneState* lanes, float* squares)
{
    for (int v = 0; v < (C + 3) / 4; ++v)
    {
        const __m128 x = _mm_mul_ps(kestal::kweighting::limitSamples(kestal::kweighting::loadLanes<C>(frame, 4 * v)), weights[v]);
        const __m128 y = kestal::kweighting::weighPlain(x, lanes[v]);
        _mm_storeu_ps(squares + 4 * v, _mm_mul_ps(y, y));
    }
}

// The channel sums, each through double to single precision, added in channel order.
template <typename Sum>
float channelTotal(const Sum* sums, int channels)
{
    float total = 0.0f;
    for (int c = 0; c < channels; ++c)
        total += static_cast<float>(static_cast<double>(sums[c]));
    return total;
}
} // namespace

BS1770Filter::BS1770Filter()
{
    for (int v = 0; v < 2; ++v)
        weights[v] = kestal::kweighting::channelWeightLanes(4 * v);
    setIntegrationTime(10.0);
    reset();
}

bool BS1770Filter::setIntegrationTime(double newSeconds)
{
    constexpr double shortest = 1.0 / kestal::sampleRate;
    if (!(newSeconds >= shortest))
        newSeconds = shortest;
    newSeconds = std::min(newSeconds, longestWindow);
    const int newWindowSamples = std::max(1, static_cast<int>(std::nearbyint(newSeconds * kestal::sampleRate)));

    if (newSeconds <= longestSampleWindow)
    {
        if (sampleRing == nullptr || newWindowSamples != windowSamples)
        {
            auto ring = ringOfFrames(newWindowSamples);
            if (ring == nullptr)
                return false;
            sampleRing = std::move(ring);
        }
        blockRing.reset();
        blockSlots = 0;
    }
    else
    {
        const int slots = static_cast<int>(std::nearbyint(newSeconds * 10.0));
        auto ring = ringOfFrames(slots);
        if (ring == nullptr)
            return false;
        blockRing = std::move(ring);
        blockSlots = slots;
        sampleRing.reset();
    }
    seconds = newSeconds;
    windowSamples = newWindowSamples;
    scale = fixedPointUnit / static_cast<float>(windowSamples);
    sampleLimit = kestal::kweighting::fixedPointLimit(windowSamples);
    zeroWindow();
    return true;
}

// An empty window: the rings and the sums over them, the block being gathered and both positions.
// The sums always describe the rings, so they are cleared together.
void BS1770Filter::zeroWindow()
{
    std::fill(std::begin(sums), std::end(sums), 0);
    std::fill(std::begin(blockWindowSums), std::end(blockWindowSums), 0);
    std::fill(std::begin(blockSums), std::end(blockSums), 0);
    if (sampleRing != nullptr)
        std::fill_n(sampleRing.get(), static_cast<std::size_t>(windowSamples) * kestal::maxChannels, 0);
    if (blockRing != nullptr)
        std::fill_n(blockRing.get(), static_cast<std::size_t>(blockSlots) * kestal::maxChannels, 0);
    samplePosition = 0;
    blockFill = 0;
    blockPosition = 0;
}

void BS1770Filter::reset()
{
    for (auto& lanes : state)
        lanes = kestal::kweighting::LaneState{_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    zeroWindow();
    meanSquare = 0.0f;
}

void BS1770Filter::process(const float* samples, int numFrames, int numChannels, float* minOut, float* maxOut)
{
    if (slidesByBlocks())
        processLongWindow(samples, numFrames, numChannels, minOut, maxOut);
    else
        processShortWindow(samples, numFrames, numChannels, minOut, maxOut);
}

void BS1770Filter::processShortWindow(const float* samples, int numFrames, int numChannels, float* minOut, float* maxOut)
{
    if (slidesByBlocks())
        return processLongWindow(samples, numFrames, numChannels, minOut, maxOut);
    if (numFrames < 0 || sampleRing == nullptr)
        return;
    withChannelCount(numChannels, [&](auto channels) { slideBySamples<decltype(channels)::value>(samples, numFrames, minOut, maxOut); });
}

void BS1770Filter::processLongWindow(const float* samples, int numFrames, int numChannels, float* minOut, float* maxOut)
{
    if (!slidesByBlocks())
        return processShortWindow(samples, numFrames, numChannels, minOut, maxOut);
    if (numFrames < 0)
        return;
    if (!withChannelCount(numChannels, [&](auto channels) { slideByBlocks<decltype(channels)::value>(samples, numFrames); }))
        return;
    *minOut = kestal::noLoudness;
    *maxOut = kestal::loudnessFromMeanSquare(meanSquare);
}

template <int C>
void BS1770Filter::slideBySamples(const float* samples, int numFrames, float* minOut, float* maxOut)
{
    float lowest = FLT_MAX, highest = 0.0f;
    for (int f = 0; f < numFrames; ++f, samples += C)
    {
        alignas(16) float squares[8];
        weighFrame<C>(samples, weights, state, squares);
        std::int64_t* slot = sampleRing.get() + static_cast<std::ptrdiff_t>(samplePosition) * kestal::maxChannels;
        for (int c = 0; c < C; ++c)
        {
            const std::int64_t value = kestal::kweighting::toFixedPoint(squares[c], sampleLimit);
            sums[c] += value - slot[c];
            slot[c] = value;
        }
        const float windowMeanSquare = scale * channelTotal(sums, C);
        samplePosition = samplePosition + 1 == windowSamples ? 0 : samplePosition + 1;
        lowest = std::min(lowest, windowMeanSquare);
        highest = std::max(highest, windowMeanSquare);
    }
    *minOut = kestal::loudnessFromMeanSquare(lowest);
    *maxOut = kestal::loudnessFromMeanSquare(highest);
}

template <int C>
void BS1770Filter::slideByBlocks(const float* samples, int numFrames)
{
    for (int f = 0; f < numFrames; ++f, samples += C)
    {
        alignas(16) float squares[8];
        weighFrame<C>(samples, weights, state, squares);
        for (int c = 0; c < C; ++c)
            blockSums[c] += kestal::kweighting::toFixedPoint(squares[c], blockLimit);
        if (++blockFill == blockFrames)
            completeBlock<C>();
    }
}

template <int C>
void BS1770Filter::completeBlock()
{
    std::int64_t* slot = blockRing.get() + static_cast<std::ptrdiff_t>(blockPosition) * kestal::maxChannels;
    for (int c = 0; c < C; ++c)
    {
        blockWindowSums[c] += static_cast<unsigned __int128>(blockSums[c]);
        blockWindowSums[c] -= static_cast<unsigned __int128>(slot[c]);
        slot[c] = blockSums[c];
        blockSums[c] = 0;
    }
    blockPosition = blockPosition + 1 == blockSlots ? 0 : blockPosition + 1;
    blockFill = 0;
    meanSquare = scale * channelTotal(blockWindowSums, C);
}
