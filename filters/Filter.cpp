#include "filters/Filter.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <new>
#include <xmmintrin.h>

namespace
{
constexpr std::uint32_t flushToZero = 0x8000;
constexpr std::uint32_t denormalsAreZero = 0x0040;

// Written once at start-up, before other threads exist; read by every kernel call after.
std::atomic<std::uint32_t> supportedModes{0};
} // namespace

namespace kestal
{
const float bs1770ChannelWeights[maxChannels] = {
    1.0f, 1.0f, 1.0f, 0.0f, 1.1885022f, 1.1885022f, 1.1885022f, 1.1885022f,
};

const float cbsChannelWeights[maxChannels] = {
    1.0f, 1.0f, 1.0f, 3.1622777f, 1.1885022f, 1.1885022f, 1.1885022f, 1.1885022f,
};

float loudnessFromMeanSquare(float meanSquare)
{
    if (!(meanSquare > 0.0f))
        return noLoudness;
    // log10 in double of the single-precision mean square; scale and offset in single precision.
    const float logValue = static_cast<float>(std::log10(static_cast<double>(meanSquare)));
    return logValue * 10.0f - 0.691f;
}

float levelToDecibels(double linear)
{
    if (!(linear > 0.0))
        return noLevel;
    return static_cast<float>(20.0 * std::log10(linear));
}
} // namespace kestal

void* Filter::operator new(std::size_t size) noexcept
{
    const std::size_t rounded = (size + 15) & ~static_cast<std::size_t>(15);
    void* block = std::aligned_alloc(16, rounded);
    if (block != nullptr)
        std::memset(block, 0, rounded);
    return block;
}

void Filter::operator delete(void* block) noexcept
{
    std::free(block);
}

std::uint32_t supportedModesFromFxsave(const unsigned char* fxsaveArea, bool hasFxsave)
{
    if (!hasFxsave)
        return 0;
    std::uint32_t mask = 0;
    std::memcpy(&mask, fxsaveArea + 28, sizeof mask); // MXCSR_MASK, bytes 28 to 31
    return mask & (flushToZero | denormalsAreZero);
}

bool detectSSE2()
{
    alignas(16) unsigned char saveArea[512];
    std::memset(saveArea, 0, sizeof saveArea);

    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;

    const bool hasSSE2 = (edx & (1u << 26)) != 0;
    const bool hasFxsave = (edx & (1u << 24)) != 0;
    if (hasSSE2 && hasFxsave)
        __builtin_ia32_fxsave(saveArea);

    supportedModes.store(supportedModesFromFxsave(saveArea, hasSSE2 && hasFxsave), std::memory_order_release);
    return hasSSE2;
}

std::uint32_t supportedDenormalModes()
{
    return supportedModes.load(std::memory_order_acquire);
}

std::string denormalSupportWarnings(std::uint32_t modes)
{
    std::string text;
    if ((modes & flushToZero) == 0)
        text += "SSE flush-to-zero not supported\n";
    if ((modes & denormalsAreZero) == 0)
        text += "SSE denormals-are-zero not supported\n";
    return text;
}

std::string getDenormalSupportWarnings()
{
    return denormalSupportWarnings(supportedDenormalModes());
}

ScopedDenormalModes::ScopedDenormalModes() : saved(_mm_getcsr())
{
    _mm_setcsr(saved | supportedDenormalModes());
}

ScopedDenormalModes::~ScopedDenormalModes()
{
    _mm_setcsr(saved);
}
