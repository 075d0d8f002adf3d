#include "filters/Filter.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <xmmintrin.h>

namespace
{
TEST(FilterBase, SupportedModesComeFromTheFxsaveMask)
{
    struct Case
    {
        std::uint32_t mask;
        bool hasFxsave;
        std::uint32_t expected;
        const char* warnings;
    };
    const Case cases[] = {
        {0x0000FFFF, true, 0x8040, ""},
        {0x0000FFBF, true, 0x8000, "SSE denormals-are-zero not supported\n"},
        {0x00000000, true, 0, "SSE flush-to-zero not supported\nSSE denormals-are-zero not supported\n"},
        {0x0000FFFF, false, 0, "SSE flush-to-zero not supported\nSSE denormals-are-zero not supported\n"},
    };
    for (const auto& c : cases)
    {
        alignas(16) unsigned char area[512] = {};
        std::memcpy(area + 28, &c.mask, sizeof c.mask);
        const auto modes = supportedModesFromFxsave(area, c.hasFxsave);
        EXPECT_EQ(modes, c.expected) << std::hex << c.mask;
        EXPECT_EQ(denormalSupportWarnings(modes), c.warnings);
    }
}

TEST(FilterBase, ThisMachineHasSSE2AndBothModes)
{
    ASSERT_TRUE(detectSSE2());
    EXPECT_EQ(supportedDenormalModes(), 0x8040u);
    EXPECT_EQ(getDenormalSupportWarnings(), "");
}

TEST(FilterBase, ScopedModesRestoreTheCallersMxcsr)
{
    ASSERT_TRUE(detectSSE2());
    const unsigned int original = _mm_getcsr();
    for (unsigned int callerModes : {0u, 0x8040u})
    {
        _mm_setcsr((original & ~0x8040u) | callerModes);
        const unsigned int before = _mm_getcsr();
        {
            ScopedDenormalModes modes;
            EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
        }
        EXPECT_EQ(_mm_getcsr(), before);
    }
    _mm_setcsr(original);
}

struct Probe : Filter
{
    explicit Probe(bool* destroyed) : destroyed(destroyed) {}
    ~Probe() override { *destroyed = true; }
    void reset() override {}
    bool* destroyed;
    int untouched; // left alone by the constructor: must read zero
    double untouchedArray[37];
};

TEST(FilterBase, AllocationIsAlignedZeroFilledAndVirtuallyDeleted)
{
    bool destroyed = false;
    Filter* filter = new Probe(&destroyed);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(filter) % 16, 0u);
    auto* probe = static_cast<Probe*>(filter);
    EXPECT_EQ(probe->untouched, 0);
    for (double v : probe->untouchedArray)
        EXPECT_EQ(v, 0.0);
    delete filter;
    EXPECT_TRUE(destroyed);

    Filter* none = nullptr;
    delete none;
}

TEST(FilterBase, LoudnessAndLevelConversions)
{
    EXPECT_EQ(kestal::loudnessFromMeanSquare(0.0f), -FLT_MAX);
    EXPECT_EQ(kestal::loudnessFromMeanSquare(-1.0f), -FLT_MAX);
    EXPECT_FLOAT_EQ(kestal::loudnessFromMeanSquare(1.0f), -0.691f);
    EXPECT_NEAR(kestal::loudnessFromMeanSquare(0.01f), -20.691f, 1e-5);
    EXPECT_EQ(kestal::levelToDecibels(0.0), -200.0f);
    EXPECT_NEAR(kestal::levelToDecibels(0.5), -6.0206f, 1e-4);
}
} // namespace
