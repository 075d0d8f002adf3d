#include "filters/OversampledPeaks.h"
#include "filters/Upsampler.h"
#include "ToneMeasure.h"
#include "common/AllocationCount.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;

std::unique_ptr<OversampledPeaks> makePeaks()
{
    return std::unique_ptr<OversampledPeaks>(new OversampledPeaks());
}

std::vector<float> interleave(const std::vector<float>& mono, int channels)
{
    std::vector<float> out(mono.size() * static_cast<size_t>(channels));
    for (size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = mono[i];
    return out;
}

/** Runs interleaved audio through in 480-frame calls and returns the highest reading per channel. */
std::vector<float> highestReadings(OversampledPeaks& peaks, const std::vector<float>& samples, int channels)
{
    std::vector<float> highest(static_cast<size_t>(channels), -1000.0f);
    float reading[kestal::maxChannels];
    const long frames = static_cast<long>(samples.size()) / channels;
    for (long start = 0; start < frames; start += block)
    {
        const int n = static_cast<int>(std::min<long>(block, frames - start));
        peaks.process(samples.data() + start * channels, n, channels, reading);
        for (int c = 0; c < channels; ++c)
            highest[static_cast<size_t>(c)] = std::max(highest[static_cast<size_t>(c)], reading[c]);
    }
    return highest;
}

void applyFades(std::vector<float>& x, int fadeFrames)
{
    const size_t n = x.size();
    for (int i = 0; i < fadeFrames; ++i)
    {
        const float g = static_cast<float>(i) / static_cast<float>(fadeFrames);
        x[static_cast<size_t>(i)] *= g;
        x[n - 1 - static_cast<size_t>(i)] *= g;
    }
}

// One second of a sine at 48 kHz with 10 ms fades, then silence long enough for the upsampler's
// start-up delay to let the end through.
std::vector<float> fadedSine(double frequency, double amplitude, double phaseDegrees)
{
    auto x = tone::sine(frequency, rate, amplitude, 48000, phaseDegrees * tone::pi / 180.0);
    applyFades(x, 480);
    x.resize(x.size() + 9600, 0.0f);
    return x;
}

// An fs/6 sine of amplitude 0.5 carrying one period of fs/4 at 1.0, made at 4 × 48 kHz,
// low-passed below 24 kHz and decimated keeping the samples at `offset` modulo 4.
std::vector<float> burstOnSine(int offset)
{
    constexpr double hiRate = 4 * rate;
    constexpr long length = 192000;
    auto x = tone::sine(rate / 6.0, hiRate, 0.5, length);
    const long burstStart = length / 2;
    for (long i = 0; i < 16; ++i) // one period of 12 kHz at 192 kHz
        x[static_cast<size_t>(burstStart + i)] = static_cast<float>(std::sin(2.0 * tone::pi * static_cast<double>(i) / 16.0));
    applyFades(x, 1920);

    constexpr int taps = 511; // Kaiser-windowed sinc, cut-off 21 kHz
    const auto window = tone::kaiser(taps, 10.0);
    std::vector<double> h(taps);
    double sum = 0.0;
    for (int k = 0; k < taps; ++k)
    {
        const double t = k - (taps - 1) / 2;
        const double wc = 2.0 * 21000.0 / hiRate;
        h[static_cast<size_t>(k)] = window[static_cast<size_t>(k)] * (t == 0.0 ? wc : std::sin(tone::pi * wc * t) / (tone::pi * t));
        sum += h[static_cast<size_t>(k)];
    }
    std::vector<float> out;
    for (long n = offset + taps; n < length; n += 4)
    {
        double y = 0.0;
        for (int k = 0; k < taps; ++k)
            y += h[static_cast<size_t>(k)] * x[static_cast<size_t>(n - k)];
        out.push_back(static_cast<float>(y / sum));
    }
    out.resize(out.size() + 9600, 0.0f);
    return out;
}

TEST(OversampledPeaks, EbuTech3341TruePeakCases)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        double expected;
    };
    const Case cases[] = {
        {"15: fs/4 0.5 0 deg", fadedSine(rate / 4, 0.5, 0.0), -6.0},
        {"16: fs/4 0.5 45 deg", fadedSine(rate / 4, 0.5, 45.0), -6.0},
        {"17: fs/6 0.5 60 deg", fadedSine(rate / 6, 0.5, 60.0), -6.0},
        {"18: fs/8 0.5 67.5 deg", fadedSine(rate / 8, 0.5, 67.5), -6.0},
        {"19: fs/4 1.41 45 deg", fadedSine(rate / 4, 1.41, 45.0), 3.0},
        {"20: burst offset 0", burstOnSine(0), 0.0},
        {"21: burst offset 1", burstOnSine(1), 0.0},
        {"22: burst offset 2", burstOnSine(2), 0.0},
        {"23: burst offset 3", burstOnSine(3), 0.0},
    };
    for (const auto& c : cases)
    {
        auto peaks = makePeaks();
        const auto highest = highestReadings(*peaks, interleave(c.signal, 2), 2);
        for (float reading : highest)
        {
            EXPECT_LE(reading, c.expected + 0.2) << c.name;
            EXPECT_GE(reading, c.expected - 0.4) << c.name;
        }
    }
}

TEST(OversampledPeaks, HoldFallsAboutEightAndAHalfDecibelsPerSecond)
{
    auto peaks = makePeaks();
    auto signal = tone::sine(1000.0, rate, 1.0, 4800);
    signal.resize(signal.size() + 48000 * 2, 0.0f);
    std::vector<float> readings;
    float reading[1];
    for (size_t start = 0; start < signal.size(); start += block)
    {
        peaks->process(signal.data() + start, block, 1, reading);
        readings.push_back(reading[0]);
    }
    // From the last block that the sine still reaches, the hold only decays: 3840 steps a block.
    const float blockFall = static_cast<float>(3840 * -20.0 * std::log10(static_cast<double>(OversampledPeaks::decay)));
    size_t last = 1;
    for (size_t k = 1; k < readings.size(); ++k)
        if (readings[k] > readings[k - 1] - 0.9f * blockFall)
            last = k;
    ASSERT_LT(last + 100, readings.size());
    EXPECT_NEAR(readings[last], 0.0, 0.1); // the end of a block may lie past the sine
    // 0.99999744 per sample for 384000 samples, in single precision, is 8.55 dB.
    EXPECT_NEAR(readings[last] - readings[last + 100], 8.55, 0.02);
}

TEST(OversampledPeaks, ZerosAfterAResetReadNoLevel)
{
    auto peaks = makePeaks();
    const auto loud = interleave(tone::sine(997.0, rate, 0.9, 48000), 8);
    float reading[8];
    for (int start = 0; start < 48000; start += 2400)
        peaks->process(loud.data() + start * 8, 2400, 8, reading);
    EXPECT_GT(reading[7], -1.0f);

    peaks->reset();
    const std::vector<float> zeros(block * 8, 0.0f);
    peaks->process(zeros.data(), block, 8, reading);
    for (float r : reading)
        EXPECT_EQ(r, -200.0f);
}

// Each channel carries its own constant; after the start-up delay every call returns eight
// frames per input frame with the channels interleaved as they came in.
TEST(OversampledPeaks, UpsampledBlockIsEightTimesLongerAndInterleaved)
{
    constexpr int channels = 3;
    auto peaks = makePeaks();
    std::vector<float> input(static_cast<size_t>(block * channels));
    for (int i = 0; i < block; ++i)
        for (int c = 0; c < channels; ++c)
            input[static_cast<size_t>(i * channels + c)] = 0.1f * static_cast<float>(c + 1);
    float reading[channels];
    const float* first = peaks->process(input.data(), block, channels, reading);
    for (int i = 0; i < block * 8 * channels; ++i)
        EXPECT_EQ(first[i], 0.0f) << "still within the start-up delay at " << i;

    for (int call = 0; call < 10; ++call)
        peaks->process(input.data(), block, channels, reading);
    const float* settled = peaks->process(input.data(), block, channels, reading);
    for (int i = 0; i < block * 8; ++i)
        for (int c = 0; c < channels; ++c)
            ASSERT_NEAR(settled[i * channels + c], 0.1f * static_cast<float>(c + 1), 1e-5) << i << " " << c;
}

// The largest call allowed: 2400 frames of 8 channels, whose upsampled block is 153600 samples.
TEST(OversampledPeaks, LargestCallFitsItsBuffers)
{
    auto peaks = makePeaks();
    const auto input = interleave(tone::sine(5000.0, rate, 0.5, 2400), 8);
    float reading[8];
    const float* out = nullptr;
    for (int call = 0; call < 12; ++call)
        out = peaks->process(input.data(), 2400, 8, reading);
    EXPECT_NEAR(out[2400 * 8 * 8 - 1], out[2400 * 8 * 8 - 8], 1e-6); // every channel alike
    for (float r : reading)
        EXPECT_NEAR(r, -6.02f, 0.02f);
}

TEST(OversampledPeaks, ResetFilterMatchesAFreshOneBitForBit)
{
    constexpr int channels = 2;
    const auto noise = [](unsigned seed) {
        std::mt19937 generator(seed);
        std::normal_distribution<float> normal(0.0f, 0.2f);
        std::vector<float> x(48000 * channels);
        for (auto& s : x)
            s = normal(generator);
        return x;
    };
    auto fresh = makePeaks();
    auto used = makePeaks();
    const auto before = noise(7);
    float readingA[channels], readingB[channels];
    for (int start = 0; start < 48000; start += 1000)
        used->process(before.data() + start * channels, 1000, channels, readingB);
    used->reset();

    const auto signal = noise(8);
    for (int start = 0; start < 48000; start += block)
    {
        const float* a = fresh->process(signal.data() + start * channels, block, channels, readingA);
        const float* b = used->process(signal.data() + start * channels, block, channels, readingB);
        ASSERT_EQ(std::memcmp(a, b, sizeof(float) * block * 8 * channels), 0) << start;
        ASSERT_EQ(std::memcmp(readingA, readingB, sizeof readingA), 0) << start;
    }
}

// A prepared upsampler starts a signal as a fresh one does, bit for bit: the lead-in fitted to
// the signal's own first samples, not to whatever ran through before, and no step into it.
// Prepared when new, in the middle of a loud signal, and before a signal's first 20 ms had come.
TEST(Upsampler, APreparedOneStartsASignalAsAFreshOneDoes)
{
    struct Case
    {
        const char* name;
        long before; // samples of a loud tone run through before prepare
        int factor;
    };
    const Case cases[] = {{"new", 0, 8},
                          {"after a second of a tone", 48000, 8},
                          {"after the first 10 ms of a tone", 480, 8},
                          {"after a second of a tone, nine times", 48000, 9},
                          {"after a second of a tone, 48 times", 48000, 48}};
    // 997 Hz at -0.5 dBFS: steps out of silence at its start would ring above 0 dBTP.
    const auto signal = tone::sine(997.0, rate, std::pow(10.0, -0.5 / 20.0), 24000, 1.0);
    const auto loud = tone::sine(18000.0, rate, 0.9, 48000);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Upsampler fresh(c.factor), prepared(c.factor);
        std::vector<float> a(block * static_cast<size_t>(c.factor)), b(block * static_cast<size_t>(c.factor));
        for (long start = 0; start < c.before; start += block)
            prepared.process(loud.data() + start, block, b.data(), 1);
        prepared.prepare();
        float largestDifference = 0.0f, loudest = 0.0f;
        for (size_t start = 0; start < signal.size(); start += block)
        {
            const int madeA = fresh.process(signal.data() + start, block, a.data(), 1);
            const int madeB = prepared.process(signal.data() + start, block, b.data(), 1);
            ASSERT_EQ(madeA, madeB) << start;
            for (int i = 0; i < madeA; ++i)
            {
                largestDifference = std::max(largestDifference, std::fabs(a[static_cast<size_t>(i)] - b[static_cast<size_t>(i)]));
                loudest = std::max(loudest, std::fabs(b[static_cast<size_t>(i)]));
            }
        }
        EXPECT_EQ(largestDifference, 0.0f);
        EXPECT_NEAR(20.0f * std::log10(loudest), -0.5f, 0.01f);
    }
}

// The live meters prepare their upsamplers before the Processor thread starts, and that thread
// must not allocate while it meters. soxr grows its buffers as the calls it is given need, so
// the calls here are those that need the most: the live meters' 8 channels in 10 ms blocks, the
// largest blocks, and blocks of every size at the factors other rates call for. Each is prepared
// when new, as at the meters' first start, or after a second of a signal, as when they are
// switched on again.
TEST(OversampledPeaks, APreparedOneAllocatesNothingWhileASignalRuns)
{
    ASSERT_TRUE(allocationcount::available());
    struct Case
    {
        const char* name;
        int factor;
        int channels;
        int frames;  // per call; 0: drawn at random, from 1 to the most a call takes
        long before; // frames run through before prepare
    };
    const Case cases[] = {{"the live meters: 8 channels in 10 ms blocks, new", 8, 8, 480, 0},
                          {"the live meters, switched on again", 8, 8, 480, 48000},
                          {"the largest blocks, new", 8, 2, 2400, 0},
                          {"blocks of every size, 18 times", 18, 1, 0, 48000}};
    std::mt19937 generator(11);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OversampledPeaks peaks(c.factor, c.channels);
        std::vector<float> samples(static_cast<size_t>(peaks.getMaxFrames() * c.channels));
        std::uniform_int_distribution<int> size(1, peaks.getMaxFrames());
        float reading[kestal::maxChannels];
        const auto run = [&](long frames) {
            for (long done = 0; done < frames;)
            {
                const int n = static_cast<int>(std::min<long>(c.frames > 0 ? c.frames : size(generator), frames - done));
                for (auto& x : samples)
                    x = normal(generator);
                peaks.process(samples.data(), n, c.channels, reading);
                done += n;
            }
        };
        run(c.before);
        peaks.prepare();
        const allocationcount::ThreadAllocations allocations;
        run(3 * 48000);
        EXPECT_EQ(allocations.count(), 0);
    }
}

// The peak of each block alone, beside the hold: the loudest upsampled sample of that block.
TEST(OversampledPeaks, BlockPeakIsTheLoudestUpsampledSampleOfTheBlock)
{
    auto peaks = makePeaks();
    // A burst of 12 kHz at 45° (crests 3 dB above its samples) at a block's start, then silence:
    // by the block's end the hold has fallen, and the block's own peak has not.
    auto x = tone::sine(12000.0, rate, 0.7, 9600, tone::pi / 4.0);
    std::fill(x.begin() + 4800 + 48, x.end(), 0.0f);
    std::fill(x.begin(), x.begin() + 4800, 0.0f);
    const auto stereo = interleave(x, 2);
    float held[2], blockPeak[2];
    float lowestGap = 100.0f;
    for (int start = 0; start < 9600; start += block)
    {
        const float* up = peaks->process(stereo.data() + start * 2, block, 2, held, blockPeak);
        float loudest = 0.0f;
        for (int i = 0; i < block * 8; ++i)
            loudest = std::max(loudest, std::fabs(up[i * 2 + 1]));
        EXPECT_EQ(blockPeak[1], kestal::levelToDecibels(loudest)) << start;
        EXPECT_EQ(blockPeak[0], blockPeak[1]) << start;
        if (loudest > 0.5f)
            lowestGap = std::min(lowestGap, blockPeak[1] - held[1]);
    }
    EXPECT_GT(lowestGap, 0.0f); // the hold has fallen from it by each such block's end
}

// Every factor that a file's rate may call for (8 at 48 kHz, 9 at 44.1 kHz, 2 at 192 kHz, 48 at
// 8 kHz, 1 from 384 kHz up) keeps soxr's lag within the start-up delay.
TEST(Upsampler, ExactlyFactorTimesTheInputOnceTheStartUpDelayHasPassed)
{
    for (int factor : {1, 2, 3, 4, 5, 8, 9, 11, 18, 48})
    {
        Upsampler upsampler(factor);
        std::mt19937 generator(3);
        std::uniform_int_distribution<int> size(1, 2400);
        std::vector<float> in(2400, 0.25f), out(2400 * static_cast<size_t>(factor));
        long totalIn = 0, totalOut = 0;
        for (int call = 0; call < 400; ++call)
        {
            const int n = size(generator);
            const int made = upsampler.process(in.data(), n, out.data(), 1);
            totalIn += n;
            totalOut += made;
            if (totalIn * factor >= upsampler.getStartupDelay())
                ASSERT_EQ(totalOut, totalIn * factor - upsampler.getStartupDelay()) << factor << "x, call " << call;
            else
                ASSERT_EQ(made, 0) << factor << "x, call " << call;
        }
    }
}

// A reconstruction passes through the samples it is made from: at each input sample's own
// instant the output is that sample, so no peak is ever read below the samples.
TEST(Upsampler, AtEachSamplesInstantTheOutputIsTheSample)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> in(20000);
    for (auto& x : in)
        x = uniform(generator);
    for (int factor : {1, 2, 8, 9})
    {
        Upsampler upsampler(factor);
        std::vector<float> out(in.size() * static_cast<size_t>(factor));
        int made = upsampler.process(in.data(), static_cast<int>(in.size()), out.data(), 1);
        made += upsampler.finish(0, nullptr, 0, out.data() + made, 1);
        ASSERT_EQ(made, static_cast<int>(out.size())) << factor;
        for (size_t n = 0; n < in.size(); ++n)
            ASSERT_EQ(out[n * static_cast<size_t>(factor)], in[n]) << factor << "x, sample " << n;
    }
}

// Pass band flat, −3 dB near 23.5 kHz, and the image of a tone (at 48 kHz − f) far below it.
TEST(Upsampler, ResponseAndImageRejection)
{
    struct Case
    {
        double frequency, minGainDb, maxGainDb;
    };
    const Case cases[] = {{1000.0, -0.001, 0.001}, {20000.0, -0.001, 0.001}, {23300.0, -1.5, 0.0},
                          {23500.0, -4.0, -2.0}, {23700.0, -40.0, -4.5}};
    for (const auto& c : cases)
    {
        Upsampler upsampler;
        const auto in = tone::sine(c.frequency, rate, 0.5, 24000);
        std::vector<float> out(in.size() * 8);
        const int made = upsampler.process(in.data(), static_cast<int>(in.size()), out.data(), 1);
        ASSERT_GT(made, 65536 + 20000);
        const float* settled = out.data() + made - 65536;
        const double gain = tone::decibels(tone::amplitudeAt(settled, 65536, c.frequency, 8 * rate) / 0.5);
        EXPECT_GE(gain, c.minGainDb) << c.frequency;
        EXPECT_LE(gain, c.maxGainDb) << c.frequency;
        if (c.frequency <= 20000.0)
        {
            const double image = tone::amplitudeAt(settled, 65536, rate - c.frequency, 8 * rate);
            EXPECT_LT(tone::decibels(image / 0.5), -150.0) << c.frequency;
        }
    }
}
} // namespace

namespace
{
/** Everything an upsampler gives for a signal handed over in 480-sample calls: the process
    calls' output, then either its finish or, when `silence` is given, that many samples of
    silence after the signal (what a meter without an end would measure). */
std::vector<float> upsampleToTheEnd(const std::vector<float>& signal, int silence = -1)
{
    Upsampler upsampler;
    std::vector<float> out(signal.size() * 8 + 8 * 4800 + Upsampler::startupDelay);
    auto input = signal;
    if (silence >= 0)
        input.resize(input.size() + static_cast<size_t>(silence), 0.0f);
    size_t made = 0;
    for (size_t start = 0; start < input.size(); start += block)
    {
        const int n = static_cast<int>(std::min<size_t>(block, input.size() - start));
        made += static_cast<size_t>(upsampler.process(input.data() + start, n, out.data() + made, 1));
    }
    if (silence < 0)
        made += static_cast<size_t>(upsampler.finish(0, nullptr, 0, out.data() + made, 1));
    out.resize(made);
    return out;
}

double highestDb(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    double highest = 0.0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        highest = std::max(highest, std::fabs(static_cast<double>(x[i])));
    return tone::decibels(highest);
}
} // namespace

// Together with the process calls, finish gives eight samples per input sample, whether the
// signal is shorter than the start-up delay or far longer than the history.
TEST(Upsampler, FinishCompletesEightSamplesPerInputSample)
{
    for (size_t length : {0u, 1u, 100u, 2047u, 2048u, 2049u, 5000u, 20000u})
    {
        const auto signal = tone::sine(3000.0, rate, 0.5, static_cast<long>(length));
        EXPECT_EQ(upsampleToTheEnd(signal).size(), length * 8) << length;
    }
}

// A tone cut anywhere in its cycle, even near 20 kHz or at a period of four samples, ends as
// if it had gone on: the upsampled samples up to its end are those of the uncut tone, where
// silence after it rings by about a decibel.
TEST(Upsampler, FinishEndsACutToneWithoutRinging)
{
    const double amplitude = 0.5;
    for (double frequency : {20.0, 997.0, rate / 4, 19000.0, 20000.0})
        for (long length = 4800; length < 4800 + 4 * 13; length += 13) // 997 Hz: four phases 97° apart
        {
            const auto uncut = upsampleToTheEnd(tone::sine(frequency, rate, amplitude, length + 2400, 0.3));
            const auto ended = upsampleToTheEnd(tone::sine(frequency, rate, amplitude, length, 0.3));
            ASSERT_EQ(ended.size(), static_cast<size_t>(length) * 8);
            // The last 1000 samples: the filter's reach and more.
            for (size_t i = ended.size() - 8 * 1000; i < ended.size(); ++i)
                ASSERT_NEAR(ended[i], uncut[i], 1e-4) << frequency << " Hz, " << length << " samples, at " << i;
        }
    const long nearItsCrest = 4828; // 997 Hz: its last sample a quarter cycle past a zero crossing
    const auto withSilence = upsampleToTheEnd(tone::sine(997.0, rate, amplitude, nearItsCrest), 4800);
    EXPECT_GT(highestDb(withSilence, 8 * (nearItsCrest - 1000)) - tone::decibels(amplitude), 0.5);
}

// The samples dropped as lying past the end, and the true last samples given in their place,
// end the signal exactly as if it had been given just so.
TEST(Upsampler, FinishDropsWhatLayPastTheEnd)
{
    std::mt19937 generator(5);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    std::vector<float> signal(12345);
    for (auto& x : signal)
        x = normal(generator);
    const auto expected = upsampleToTheEnd(signal);
    const auto tailOf = [&](int dropped, int ending) {
        Upsampler upsampler;
        auto given = std::vector<float>(signal.begin(), signal.end() - ending);
        given.resize(given.size() + static_cast<size_t>(dropped), 0.0f);
        std::vector<float> out(given.size() * 8);
        const int made = upsampler.process(given.data(), static_cast<int>(given.size()), out.data(), 1);
        std::vector<float> tail(Upsampler::startupDelay + 8 * static_cast<size_t>(ending));
        const int last = upsampler.finish(dropped, signal.data() + signal.size() - ending, ending, tail.data(), 1);
        out.resize(static_cast<size_t>(made));
        out.insert(out.end(), tail.begin(), tail.begin() + last);
        return out;
    };
    for (const auto& [dropped, ending] : {std::pair{468, 0}, std::pair{Upsampler::maxDropped, 0}, std::pair{480, 300}, std::pair{0, 40}})
    {
        const auto got = tailOf(dropped, ending);
        ASSERT_EQ(got.size(), expected.size()) << dropped << " " << ending;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 1e-5) << dropped << " dropped, " << ending << " given, at " << i;
    }
}

// A peak that the file's own last samples make still counts: an fs/4 burst at 45° in the last
// milliseconds reads its crest, between samples that miss it by 3 dB; a full-scale click as
// the last sample reads its own level.
TEST(Upsampler, FinishKeepsAPeakInTheLastSamples)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        double lowestDb, highestDb;
    };
    const auto burstAtTheEnd = [](int length, double amplitude) {
        std::vector<float> x(24000, 0.0f);
        for (int i = 0; i < length; ++i)
            x[x.size() - static_cast<size_t>(length - i)] = static_cast<float>(amplitude * std::sin(tone::pi / 2 * i + tone::pi / 4));
        return x;
    };
    std::vector<float> click(24000, 0.0f);
    click.back() = 1.0f;
    const Case cases[] = {
        {"burst of 96 samples", burstAtTheEnd(96, 1.2), 1.5, 1.75},
        {"burst of 16 samples", burstAtTheEnd(16, 1.2), 1.5, 1.75},
        {"click", click, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        const double got = highestDb(upsampleToTheEnd(c.signal));
        EXPECT_GE(got, c.lowestDb) << c.name;
        EXPECT_LE(got, c.highestDb) << c.name;
    }
}

// Nothing after a signal's last sample is known. However it ends, even in a few full-scale
// samples of clipped noise alone or after quiet, its end never reads more than 0.3 dB above
// the higher of its sample peak and what the same samples followed by half a second of
// silence read: what finish assumes after the end adds no peak of its own.
TEST(OversampledPeaks, AnEndingReadsNoLouderThanItsSamplesFollowedBySilence)
{
    std::mt19937 generator(17);
    std::normal_distribution<double> normal;
    for (int factor : {8, 9})
    {
        std::unique_ptr<OversampledPeaks> ended(new OversampledPeaks(factor, 1)), silenced(new OversampledPeaks(factor, 1));
        // The loudest upsampled sample, as the file analysis reads a file's true peak.
        const auto reading = [factor](OversampledPeaks& peaks, const std::vector<float>& x, bool finish) {
            peaks.reset();
            float level = -200.0f, highest = 0.0f;
            const auto take = [&highest](const float* y, int n) {
                for (int i = 0; i < n; ++i)
                    highest = std::max(highest, std::fabs(y[i]));
            };
            for (size_t start = 0; start < x.size(); start += block)
            {
                const int n = static_cast<int>(std::min<size_t>(block, x.size() - start));
                take(peaks.process(x.data() + start, n, 1, &level), n * factor);
            }
            int frames = 0;
            if (finish)
            {
                const float* tail = peaks.finish(1, 0, nullptr, 0, &level, frames);
                take(tail, frames);
            }
            return tone::decibels(highest);
        };
        double worst = -100.0;
        for (int length = 2; length <= 100; ++length)
            for (int quiet : {0, 24000})
                for (int repeat = 0; repeat < 3; ++repeat)
                {
                    std::vector<float> x(static_cast<size_t>(quiet), 0.0f);
                    float samplePeak = 0.0f;
                    for (int i = 0; i < length; ++i)
                    {
                        x.push_back(static_cast<float>(std::clamp(2.0 * normal(generator), -1.0, 1.0)));
                        samplePeak = std::max(samplePeak, std::fabs(x.back()));
                    }
                    auto withSilence = x;
                    withSilence.resize(x.size() + 24000, 0.0f);
                    const double bound = std::max<double>(tone::decibels(samplePeak), reading(*silenced, withSilence, true));
                    const double got = reading(*ended, x, true);
                    worst = std::max(worst, got - bound);
                    ASSERT_LE(got, bound + 0.3) << factor << "x, " << length << " samples" << (quiet ? " after quiet" : "");
                    ASSERT_GE(got, tone::decibels(samplePeak) - 1e-4) << factor << "x, " << length << " samples";
                }
        RecordProperty("worst_excess_db_" + std::to_string(factor), std::to_string(worst));
    }
}

TEST(Upsampler, AfterFinishItStartsAnew)
{
    Upsampler used, fresh;
    const auto first = tone::sine(997.0, rate, 0.9, 3000);
    std::vector<float> out(3000 * 8), tail(Upsampler::startupDelay), a(4800 * 8), b(4800 * 8);
    used.process(first.data(), 3000, out.data(), 1);
    used.finish(0, nullptr, 0, tail.data(), 1);
    const auto second = tone::sine(5000.0, rate, 0.5, 4800);
    ASSERT_EQ(used.process(second.data(), 4800, a.data(), 1), fresh.process(second.data(), 4800, b.data(), 1));
    EXPECT_EQ(a, b);
}

// Each channel ends on its own, interleaved as process interleaves them, and the holds take in
// what the end brought.
TEST(OversampledPeaks, FinishEndsEveryChannel)
{
    for (int channels : {1, 2, 5, 8})
    {
        auto peaks = makePeaks();
        std::vector<float> input(static_cast<size_t>(4812 * channels));
        for (int c = 0; c < channels; ++c)
        {
            const auto x = tone::sine(997.0, rate, 0.1 * (c + 1), 4812);
            for (size_t i = 0; i < x.size(); ++i)
                input[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = x[i];
        }
        float reading[8];
        for (int start = 0; start < 4812; start += block)
            peaks->process(input.data() + start * channels, std::min(block, 4812 - start), channels, reading);
        int frames = 0;
        const float* tail = peaks->finish(channels, 0, nullptr, 0, reading, frames);
        ASSERT_EQ(frames, Upsampler::startupDelay) << channels;
        for (int c = 0; c < channels; ++c)
        {
            float loudest = 0.0f;
            for (int i = 0; i < frames; ++i)
                loudest = std::max(loudest, std::fabs(tail[i * channels + c]));
            EXPECT_NEAR(loudest, 0.1f * static_cast<float>(c + 1), 1e-3f) << channels << " channels, channel " << c;
            EXPECT_NEAR(reading[c], tone::decibels(0.1 * (c + 1)), 0.05) << channels << " channels, channel " << c;
        }
    }
}
