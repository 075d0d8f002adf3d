// What the CBS, VU and PPM kernels share: the caller's MXCSR survives every call, a reset
// filter behaves as a new one, and the last channel of an odd count is measured on its own.

#include "filters/CBSLoudnessFilter.h"
#include "filters/PPMFilter.h"
#include "filters/VUFilter.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>
#include <xmmintrin.h>

namespace
{
constexpr int blockFrames = 480;

struct Subject
{
    const char* name;
    std::function<Filter*()> make;
    // Processes one block and appends everything the filter reports for it.
    std::function<bool(Filter&, const float*, int frames, int channels, std::vector<float>& out)> process;
};

bool processCbs(Filter& filter, const float* samples, int frames, int channels, std::vector<float>& out)
{
    auto& cbs = static_cast<CBSLoudnessFilter&>(filter);
    float low = -1.0f, high = -1.0f;
    const bool accepted = cbs.process(samples, frames, channels, &low, &high);
    out.push_back(low);
    out.push_back(high);
    out.insert(out.end(), cbs.envelope(), cbs.envelope() + cbs.envelopeLength());
    return accepted;
}

template <typename Meter>
bool processLevels(Filter& filter, const float* samples, int frames, int channels, std::vector<float>& out)
{
    float levels[kestal::maxChannels + 1];
    std::fill(std::begin(levels), std::end(levels), -1.0f);
    const bool accepted = static_cast<Meter&>(filter).process(samples, frames, channels, levels);
    out.insert(out.end(), levels, levels + kestal::maxChannels + 1);
    return accepted;
}

const Subject subjects[] = {
    {"CBSLoudnessFilter", [] { return new CBSLoudnessFilter; }, processCbs},
    {"VUFilter", [] { return new VUFilter; }, processLevels<VUFilter>},
    {"PPM8xFilter", [] { return new PPM8xFilter; }, processLevels<PPMFilter>},
};

std::vector<float> noise(int channels, int frames, float rms, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, rms);
    std::vector<float> out(static_cast<size_t>(channels) * static_cast<size_t>(frames));
    for (auto& v : out)
        v = normal(generator);
    return out;
}

std::vector<float> runBlocks(const Subject& subject, Filter& filter, const std::vector<float>& signal, int channels)
{
    std::vector<float> out;
    const int frames = static_cast<int>(signal.size()) / channels;
    for (int start = 0; start + blockFrames <= frames; start += blockFrames)
        EXPECT_TRUE(subject.process(filter, signal.data() + static_cast<size_t>(start * channels), blockFrames, channels, out));
    return out;
}

TEST(CbsVuPpmKernels, LeaveTheCallersMxcsrAsTheyFoundIt)
{
    ASSERT_TRUE(detectSSE2());
    const unsigned int original = _mm_getcsr();
    // Tiny input drives the recursions into the denormal range.
    const std::vector<float> quiet = noise(3, blockFrames * 4, 1e-36f, 5);
    for (unsigned int callerModes : {0u, 0x8040u})
    {
        for (const auto& subject : subjects)
        {
            std::unique_ptr<Filter> filter(subject.make());
            std::vector<float> out;
            for (int block = 0; block < 4; ++block)
            {
                const unsigned int before = (original & ~0x803Fu) | callerModes;
                _mm_setcsr(before);
                subject.process(*filter, quiet.data() + block * blockFrames * 3, blockFrames, 3, out);
                const unsigned int after = _mm_getcsr();
                _mm_setcsr(original);
                EXPECT_EQ(after, before) << subject.name << " with caller modes " << std::hex << callerModes;
            }
        }
    }
}

TEST(CbsVuPpmKernels, AResetFilterGivesTheOutputOfANewOne)
{
    const std::vector<float> used = noise(6, blockFrames * 10, 0.3f, 11);
    const std::vector<float> signal = noise(6, blockFrames * 10, 0.1f, 12);
    for (const auto& subject : subjects)
    {
        std::unique_ptr<Filter> fresh(subject.make());
        std::unique_ptr<Filter> reused(subject.make());
        runBlocks(subject, *reused, used, 6);
        reused->reset();
        const std::vector<float> expected = runBlocks(subject, *fresh, signal, 6);
        const std::vector<float> actual = runBlocks(subject, *reused, signal, 6);
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)), 0) << subject.name;
    }
}

TEST(CbsVuPpmKernels, TheLastOfAnOddChannelCountIsMeasuredAlone)
{
    const std::vector<float> three = noise(3, blockFrames * 4, 0.2f, 21);
    std::vector<float> third(three.size() / 3);
    for (size_t i = 0; i < third.size(); ++i)
        third[i] = three[3 * i + 2];
    for (const auto& subject : subjects)
    {
        if (std::strcmp(subject.name, "CBSLoudnessFilter") == 0)
            continue; // CBS sums all channels; its odd counts are checked against its model
        std::unique_ptr<Filter> together(subject.make());
        std::unique_ptr<Filter> alone(subject.make());
        const std::vector<float> all = runBlocks(subject, *together, three, 3);
        const std::vector<float> single = runBlocks(subject, *alone, third, 1);
        constexpr size_t perBlock = kestal::maxChannels + 1;
        for (size_t block = 0; block < all.size() / perBlock; ++block)
        {
            EXPECT_EQ(all[block * perBlock + 2], single[block * perBlock]) << subject.name;
            EXPECT_EQ(all[block * perBlock + 3], -1.0f) << subject.name << ": nothing written past the last channel";
        }
    }
}

TEST(CbsVuPpmKernels, ChannelCountsOutsideOneToEightAreRefused)
{
    const std::vector<float> signal(blockFrames * 9, 0.5f);
    for (const auto& subject : subjects)
    {
        for (int channels : {0, 9})
        {
            std::unique_ptr<Filter> filter(subject.make());
            std::vector<float> out;
            EXPECT_FALSE(subject.process(*filter, signal.data(), blockFrames, channels, out)) << subject.name;
            for (float v : out)
                EXPECT_EQ(v, -1.0f) << subject.name << ": nothing written";
        }
    }
}
} // namespace
