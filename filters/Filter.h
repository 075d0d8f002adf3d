#pragma once
// The base of every measuring filter, the shared block conventions, the loudness filters'
// channel weights (BS.1770's and CBS's) and the SSE flush-to-zero / denormals-are-zero set-up.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestal
{
constexpr int sampleRate = 48000;
constexpr int maxChannels = 8;
constexpr int maxFramesPerCall = 2400; // 50 ms at 48 kHz

/** Loudness of a channel-weighted mean square: 10·log10(m) − 0.691, or −FLT_MAX for m ≤ 0. */
float loudnessFromMeanSquare(float meanSquare);

/** 20·log10 of a linear level, or −200 dB for a level that is not above zero. */
float levelToDecibels(double linear);

constexpr float noLoudness = -3.40282347e+38f; // −FLT_MAX: nothing measured yet
constexpr float noLevel = -200.0f;

/** Amplitude factors per channel (L R C LFE Ls Rs Lb Rb) of the BS.1770 meters: the LFE is
    left out (0) and the surrounds count +1.5 dB of power, as ITU-R BS.1770 weighs them. They
    multiply the sample before filtering and squaring; a factor of 0 makes the channel's
    weighted square exactly 0, so the other channels' sums are the same as without it. */
extern const float bs1770ChannelWeights[maxChannels];

/** Amplitude factors per channel of the CBS loudness model: the LFE +10 dB and the surrounds
    +1.5 dB of power. They multiply the band gains. */
extern const float cbsChannelWeights[maxChannels];
} // namespace kestal

/** Every filter is 16-byte aligned (its SSE state vectors are loaded aligned) and its memory
    is zero-filled before the constructor runs. When the aligned allocation fails no
    constructor runs and `new` yields a null pointer for the owner to check. */
class alignas(16) Filter
{
public:
    virtual ~Filter() = default;

    /** Back to the state right after construction, keeping settings such as integration times. */
    virtual void reset() = 0;

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
};

/** CPUID leaf 1 for SSE2, then the FXSAVE MXCSR_MASK to find which of flush-to-zero (0x8000)
    and denormals-are-zero (0x0040) the processor supports. Call once, before any thread starts. */
bool detectSSE2();

/** The supported-modes value: MXCSR_MASK & 0x8040, or 0 without FXSAVE or with a zero mask. */
std::uint32_t supportedModesFromFxsave(const unsigned char* fxsaveArea, bool hasFxsave);

/** The process-wide supported-modes value set by detectSSE2. */
std::uint32_t supportedDenormalModes();

/** "SSE flush-to-zero not supported\n" and/or "SSE denormals-are-zero not supported\n". */
std::string getDenormalSupportWarnings();
std::string denormalSupportWarnings(std::uint32_t modes);

/** Switches on the supported flush-to-zero / denormals-are-zero modes for one kernel call and
    loads the caller's MXCSR back when it goes out of scope, so no mode leaks to the thread. */
class ScopedDenormalModes
{
public:
    ScopedDenormalModes();
    ~ScopedDenormalModes();
    ScopedDenormalModes(const ScopedDenormalModes&) = delete;
    ScopedDenormalModes& operator=(const ScopedDenormalModes&) = delete;

private:
    unsigned int saved;
};
