/*
 * Tests a SampleRateConverter that turns input at the rates in allRates into 48 kHz output, kept
 * per channel. The helpers make a converter, feed a signal through process in cycled call sizes,
 * and make repeatable Gaussian noise. The tests check output counts per call, that splitting a
 * signal into calls or interleaving channels changes nothing, the output-capacity limit, refused
 * arguments, tone level and alias rejection, the shared kernel's response and its build across
 * threads, reset, and finish draining the samples the filters hold back.
 */
#include "filters/SampleRateConverter.h"
#include "ToneMeasure.h"

#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
// The six rates each loop test runs through; 32000 is refused in BadCallsDoNothing.
const int allRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

std::unique_ptr<SampleRateConverter> makeConverter(int rate)
{
    // EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros only work in functions
    // returning void; a failed setSampleRate is recorded and the converter is still returned.
    auto converter = std::make_unique<SampleRateConverter>();
    EXPECT_TRUE(converter->setSampleRate(rate));
    return converter;
}

/** Converts a signal in calls of the given sizes (cycled) and returns everything written. */
std::vector<float> convert(SampleRateConverter& converter, const std::vector<float>& in,
                           const std::vector<int>& callSizes, int channel = 0)
{
    std::vector<float> out;
    size_t start = 0;
    for (size_t call = 0; start < in.size(); ++call)
    {
        // Each call takes the next cycled size, cut to what is left: 1000 samples with sizes {480}
        // go in as 480, 480 and 40.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(callSizes[call % callSizes.size()]), in.size() - start));
        // Sizing by outputCapacity(n) means process is never short of room, so only the first
        // `made` samples are kept.
        std::vector<float> block(static_cast<size_t>(converter.outputCapacity(n)));
        const int made = converter.process(channel, n, in.data() + start, static_cast<int>(block.size()), block.data());
        out.insert(out.end(), block.begin(), block.begin() + made);
        start += static_cast<size_t>(n);
    }
    return out;
}

std::vector<float> noise(size_t length, unsigned seed)
{
    // A fixed seed makes every run feed identical noise, which the exact-equality tests rely on.
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    std::vector<float> x(length);
    for (auto& s : x)
        s = normal(generator);
    return x;
}

TEST(SampleRateConverter, At48kHzTheOutputIsTheInput)
{
    auto converter = makeConverter(48000);
    const auto in = noise(1000, 1);
    // At 48 kHz the output equals the input exactly, with no delay or filtering.
    EXPECT_EQ(convert(*converter, in, {480}), in);
}

TEST(SampleRateConverter, OutputCounts)
{
    struct Case
    {
        int rate;
        int blockLength;
        std::vector<int> expected; // per call, from a reset
    };
    // A 10 ms block gives 480 outputs after the first call, which gives two more. Half samples are
    // carried: 97 samples at 96000 Hz make 48.5 outputs, so calls alternate 48 and 49.
    const Case cases[] = {
        {44100, 441, {482, 480, 480, 480}},
        {88200, 882, {482, 480, 480}},
        {176400, 1764, {482, 480, 480}},
        {96000, 960, {480, 480}},
        {96000, 97, {48, 49, 48, 49}}, // the odd sample is carried, not dropped
        {192000, 1922, {480, 481, 480}},
        {88200, 4410, {2402, 2400}},   // longer than the 480-sample scratch
        {176400, 8820, {2402, 2400}},
    };
    for (const auto& c : cases)
    {
        auto converter = makeConverter(c.rate);
        const std::vector<float> in(static_cast<size_t>(c.blockLength), 0.1f);
        std::vector<float> out(static_cast<size_t>(converter->outputCapacity(c.blockLength)));
        for (size_t call = 0; call < c.expected.size(); ++call)
            EXPECT_EQ(converter->process(3, c.blockLength, in.data(), static_cast<int>(out.size()), out.data()), c.expected[call])
                << c.rate << " Hz, " << c.blockLength << " samples, call " << call;
    }
}

TEST(SampleRateConverter, FirstTwoOutputsAfterAResetAreZero)
{
    auto converter = makeConverter(44100);
    const std::vector<float> in(441, 0.5f);
    float out[482];
    ASSERT_EQ(converter->process(0, 441, in.data(), 482, out), 482);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    // Those two extra outputs from OutputCounts' first call are the zeros; the third already
    // carries the input.
    EXPECT_NE(out[2], 0.0f);
}

// However a signal is cut into calls, the converted signal is the same, sample for sample.
TEST(SampleRateConverter, CallSizesDoNotChangeTheOutput)
{
    const auto in = noise(44100, 2);
    // Sizes from a single sample up to several 10 ms blocks, so call boundaries fall on every
    // phase of the conversion.
    const std::vector<int> ragged = {1, 441, 97, 2000, 3, 960, 1921, 7, 5000};
    for (int rate : allRates)
    {
        auto whole = makeConverter(rate);
        auto pieces = makeConverter(rate);
        // The whole signal in one call is the reference.
        const auto expected = convert(*whole, in, {static_cast<int>(in.size())});
        const auto got = convert(*pieces, in, ragged);
        ASSERT_EQ(got.size(), expected.size()) << rate;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << rate << " at " << i;
    }
}

TEST(SampleRateConverter, ChannelsKeepTheirOwnHistory)
{
    const auto a = noise(4410, 3);
    const auto b = noise(4410, 4);
    auto alone = makeConverter(44100);
    auto shared = makeConverter(44100);
    std::vector<float> mixed;
    for (size_t start = 0; start < a.size(); start += 441)
    {
        float outA[482], outB[482];
        // Channel 6 is processed between channel 5's calls; channel 5's output must still equal a
        // converter that only ever saw channel 5.
        const int n = shared->process(5, 441, a.data() + start, 482, outA);
        shared->process(6, 441, b.data() + start, 482, outB);
        mixed.insert(mixed.end(), outA, outA + n);
    }
    EXPECT_EQ(mixed, convert(*alone, a, {441}, 5));
}

TEST(SampleRateConverter, OutputCapacityIsNeverExceeded)
{
    for (int rate : allRates)
    {
        auto converter = makeConverter(rate);
        const auto in = noise(4410, 5);
        // One slot past the capacity of 100 holds a sentinel that must survive the call.
        std::vector<float> out(100 + 1, 12345.0f);
        EXPECT_EQ(converter->process(0, 4410, in.data(), 100, out.data()), 100) << rate;
        EXPECT_EQ(out[100], 12345.0f) << rate;
    }
}

TEST(SampleRateConverter, BadCallsDoNothing)
{
    auto converter = makeConverter(44100);
    const std::vector<float> in(441, 0.5f);
    float out[482];
    // Channel 8, channel -1 and a zero length each return 0.
    EXPECT_EQ(converter->process(8, 441, in.data(), 482, out), 0);
    EXPECT_EQ(converter->process(-1, 441, in.data(), 482, out), 0);
    EXPECT_EQ(converter->process(0, 0, in.data(), 482, out), 0);

    // A refused rate keeps 44100, and the next call still gives 482, the first-call count from a
    // reset, so the refused calls left no state behind.
    EXPECT_FALSE(converter->setSampleRate(32000));
    EXPECT_EQ(converter->getSampleRate(), 44100);
    EXPECT_EQ(converter->process(0, 441, in.data(), 482, out), 482);
}

// A 1 kHz sine comes out as a 1 kHz sine at 48 kHz with its level kept.
TEST(SampleRateConverter, SineKeepsItsFrequencyAndLevel)
{
    for (int rate : allRates)
    {
        auto converter = makeConverter(rate);
        const auto in = tone::sine(1000.0, rate, 0.5, rate);
        const auto out = convert(*converter, in, {rate / 100});
        // About 48000 outputs are expected for one second; 47000 leaves room for the 2000 skipped
        // settling samples plus the 32768-sample window.
        ASSERT_GE(out.size(), 47000u);
        const float* settled = out.data() + 2000;
        // Level is measured relative to the 0.5 amplitude; at 900 and 1100 Hz the content must
        // stay below 1e-5, so the tone is neither shifted nor spread.
        const double level = tone::decibels(tone::amplitudeAt(settled, 32768, 1000.0, 48000.0) / 0.5);
        EXPECT_NEAR(level, 0.0, 0.02) << rate;
        for (double elsewhere : {900.0, 1100.0})
            EXPECT_LT(tone::amplitudeAt(settled, 32768, elsewhere, 48000.0), 1e-5) << rate;
    }
}

// Content above the 48 kHz band must not fold back into it.
TEST(SampleRateConverter, ContentAboveTheBandIsRejected)
{
    struct Case
    {
        int rate;
        double frequency;
    };
    const Case cases[] = {{96000, 24000.0}, {96000, 26000.0}, {96000, 35000.0}, {96000, 47000.0},
                          {192000, 24000.0}, {192000, 30000.0}, {192000, 50000.0}, {192000, 70000.0},
                          {192000, 95000.0}, {88200, 22050.0}, {88200, 30000.0}, {176400, 23000.0},
                          {176400, 60000.0}, {44100, 22050.0}};
    for (const auto& c : cases)
    {
        auto converter = makeConverter(c.rate);
        // Half a second of tone. The peak after the first 2000 outputs must be more than 50 dB
        // below the input's 0.5, even for a tone exactly at the input's Nyquist frequency.
        const auto in = tone::sine(c.frequency, c.rate, 0.5, c.rate / 2, 0.3);
        const auto out = convert(*converter, in, {c.rate / 100});
        double peak = 0.0;
        for (size_t i = 2000; i < out.size(); ++i)
            peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
        EXPECT_LT(tone::decibels(peak / 0.5), -50.0) << c.rate << " Hz input, " << c.frequency << " Hz";
    }
}

std::complex<double> kernelResponse(const float* kernel, double frequency)
{
    std::complex<double> sum = 0.0;
    // The kernel runs at 160 × 44100 Hz, which is 147 × 48000; dividing by 160 below removes the
    // gain of the 160-fold interpolation.
    const double w = 2.0 * tone::pi * frequency / (160.0 * 44100.0);
    for (int i = 0; i < 8160; ++i)
        sum += static_cast<double>(kernel[i]) * std::polar(1.0, -w * i);
    return sum / 160.0;
}

TEST(SampleRateConverter, KernelMeetsItsResponse)
{
    const float* kernel = SampleRateConverter::kernel();
    // A symmetric 8160-tap kernel has linear phase, so every frequency is delayed equally.
    for (int i = 0; i < 4080; ++i)
        ASSERT_EQ(kernel[i], kernel[8159 - i]) << i;

    const auto gainDb = [&](double f) { return tone::decibels(std::abs(kernelResponse(kernel, f))); };
    EXPECT_NEAR(gainDb(0.0), 0.0, 0.001);
    // Passband flat to ±0.095 dB up to 19600 Hz, about −3 dB at 20500 Hz, below −46 dB from 22050
    // to 23000 Hz, and below −56 dB above that.
    for (double f = 100.0; f <= 19600.0; f += 250.0)
        ASSERT_NEAR(gainDb(f), 0.0, 0.095) << f;
    EXPECT_NEAR(gainDb(20500.0), -3.0, 0.5);
    for (double f = 22050.0; f < 23000.0; f += 50.0)
        ASSERT_LT(gainDb(f), -46.0) << f;
    for (double f = 23000.0; f < 200000.0; f += 137.0)
        ASSERT_LT(gainDb(f), -56.0) << f;
}

// Converters started on several threads at once all find the kernel complete.
TEST(SampleRateConverter, KernelIsCompleteWhicheverThreadConvertsFirst)
{
    // Four converters start on separate threads at once; each result must equal one made later on
    // this thread, once the kernel is surely built.
    const auto in = noise(4410, 9);
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&in, &result] {
            SampleRateConverter converter;
            converter.setSampleRate(44100);
            result = convert(converter, in, {441});
        });
    for (auto& thread : threads)
        thread.join();
    auto reference = makeConverter(44100);
    const auto expected = convert(*reference, in, {441});
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

TEST(SampleRateConverter, ResetConverterMatchesAFreshOneBitForBit)
{
    const auto before = noise(10000, 6);
    const auto signal = noise(20000, 7);
    for (int rate : allRates)
    {
        auto fresh = makeConverter(rate);
        auto used = makeConverter(rate);
        // The used converter first takes 10000 other samples in 997-sample calls, leaving history
        // at an uneven phase for reset to clear.
        convert(*used, before, {997});
        used->reset();
        const auto a = convert(*fresh, signal, {1000});
        const auto b = convert(*used, signal, {1000});
        ASSERT_EQ(a.size(), b.size()) << rate;
        // memcmp compares bit patterns, so even −0.0 against 0.0 would fail.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << rate;
    }
}
// A signal's end comes out of the converter as the uncut signal would have made it: every
// output up to the time of the last input sample, those that the filters held back included,
// whichever phase of the decimation and interpolation the end falls on.
TEST(SampleRateConverter, FinishGivesOutTheEndThatTheFiltersHeld)
{
    struct Case
    {
        int rate;
        double delay; // of the filters' centre, in 48 kHz samples
    };
    const Case cases[] = {{96000, 35.5},
                          {192000, 34.75},
                          {44100, 4239.5 / 147.0},
                          {88200, 4239.5 / 147.0 + 71.0 * 160.0 / 294.0},
                          {176400, 4239.5 / 147.0 + 139.0 * 40.0 / 147.0}};
    for (const auto& c : cases)
        for (long extra : {0, 1, 2, 3, 37})
        {
            // Ten extra lengths move the signal's end across different decimation and
            // interpolation phases.
            const long length = c.rate / 10 + extra;
            // The uncut tone runs 20 ms past the cut, so the reference has outputs beyond the end
            // to compare with.
            const auto uncut = tone::sine(5000.0, c.rate, 0.5, length + c.rate / 50, 0.3);
            const std::vector<float> signal(uncut.begin(), uncut.begin() + length);
            auto converter = makeConverter(c.rate);
            auto out = convert(*converter, signal, {c.rate / 100});
            std::vector<float> tail(512);
            const int made = converter->finish(0, static_cast<int>(tail.size()), tail.data());
            out.insert(out.end(), tail.begin(), tail.begin() + made);

            const double lastTime = static_cast<double>(length - 1) * 48000.0 / c.rate;
            // Worked case: 96000 Hz with no extra gives length 9600 and lastTime 9599 × 0.5 =
            // 4799.5; adding 35.5 gives 4835, so 4836 outputs are expected.
            ASSERT_EQ(out.size(), static_cast<size_t>(std::floor(lastTime + c.delay)) + 1) << c.rate << " Hz, " << length;
            auto reference = makeConverter(c.rate);
            const auto expected = convert(*reference, uncut, {c.rate / 100});
            // Only the last 200 outputs are compared, where the end and the finished tail lie.
            for (size_t i = out.size() - 200; i < out.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-4) << c.rate << " Hz, " << length << " samples, at " << i;
        }
}

// At 48 kHz nothing is held back. After finish a channel starts anew; the others go on.
TEST(SampleRateConverter, FinishEndsOneChannelOnly)
{
    const auto a = noise(4410, 12);
    const auto b = noise(4410, 13);
    for (int rate : allRates)
    {
        auto converter = makeConverter(rate);
        auto alone = makeConverter(rate);
        auto fresh = makeConverter(rate);
        // Room for the full 4410-sample conversion plus 512, so finish's tail always fits.
        std::vector<float> out(static_cast<size_t>(converter->outputCapacity(4410)) + 512);
        converter->process(0, 2205, a.data(), static_cast<int>(out.size()), out.data());
        converter->process(1, 2205, b.data(), static_cast<int>(out.size()), out.data());
        alone->process(1, 2205, b.data(), static_cast<int>(out.size()), out.data());
        const int made = converter->finish(0, static_cast<int>(out.size()), out.data());
        // Only at 48 kHz does finish give nothing, since nothing is held back there.
        if (rate == 48000)
            EXPECT_EQ(made, 0);
        else
            EXPECT_GT(made, 20) << rate;
        // Channel 1 carries on from its 2205 samples as if channel 0 were never finished, while
        // channel 0 matches a fresh converter.
        EXPECT_EQ(convert(*converter, b, {441}, 1), convert(*alone, b, {441}, 1)) << rate;
        EXPECT_EQ(convert(*converter, a, {441}, 0), convert(*fresh, a, {441}, 0)) << rate;
    }
}
} // namespace
