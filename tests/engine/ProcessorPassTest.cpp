// The processing pass: which filter reading each meter shows, with which gain and offset; reset
// requests; channel counts; input peaks; blocks larger than the filters take.

#include "ProcessorSignals.h"

#include "filters/BS17702FilterSSE.h"
#include "filters/BS1770Filter.h"
#include "filters/CBSLoudnessFilter.h"
#include "filters/OversampledPeaks.h"
#include "filters/PPMFilter.h"
#include "filters/VUFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
/** The seven filters run side by side with the Processor on the same blocks, so that each
    meter can be checked against the reading it should show. */
struct ReferenceChain
{
    std::unique_ptr<CBSLoudnessFilter> cbs{new CBSLoudnessFilter};
    std::unique_ptr<BS1770Filter> momentary{new BS1770Filter};
    std::unique_ptr<BS1770Filter> bs1770{new BS1770Filter};
    std::unique_ptr<BS17702FilterSSE> bs17702{new BS17702FilterSSE};
    std::unique_ptr<VUFilter> vu{new VUFilter};
    std::unique_ptr<PPM8xFilter> ppm{new PPM8xFilter};
    std::unique_ptr<OversampledPeaks> truePeaks{new OversampledPeaks};

    float cbsMax = 0, momentaryLow = 0, bs1770High = 0;
    LoudnessReadings readings{};
    float vuOut[8] = {}, ppmOut[8] = {}, peakDb[8] = {};

    ReferenceChain(const Settings& settings)
    {
        momentary->setIntegrationTime(0.4);
        bs1770->setIntegrationTime(settings.getBs1770IntegrationSeconds());
        bs17702->setIntegrationTime(settings.getBs1770IntegrationSeconds());
        bs17702->setLRAIntegrationTime(settings.getLraIntegrationTime());
        ppm->setIntegrationTime(settings.getPpmAttackTime());
    }

    void process(const float* x, int frames, int channels)
    {
        const float* up = truePeaks->process(x, frames, channels, peakDb);
        float low = 0;
        cbs->process(x, frames, channels, &low, &cbsMax);
        float high = 0;
        momentary->process(x, frames, channels, &momentaryLow, &high);
        bs1770->process(x, frames, channels, &low, &bs1770High);
        bs17702->process(x, frames, channels, &readings);
        vu->process(x, frames, channels, vuOut);
        ppm->process(up, frames * 8, channels, ppmOut);
    }
};

struct GainCase
{
    const char* name;
    int scaleMode;
    float referenceLevel;
    double cbsGain;
    double vuGain;
    int mode;
    double integrationSeconds;
};

const GainCase gainCases[] = {
    {"absolute, no gains", 0, -20.0f, 0.0, 0.0, 1, 2.0},
    {"absolute, CBS -3 dB, VU +6 dB", 0, -20.0f, -3.0, 6.0, 1, 2.0},
    {"relative to -20 LKFS", 1, -20.0f, 0.0, 0.0, 1, 2.0},
    {"BS.1770-1, relative to -23 LKFS", 1, -23.0f, 2.0, 0.0, 0, 2.0},
    {"BS.1770-1, 120 s window", 0, -20.0f, 0.0, 0.0, 0, 120.0},
    {"unknown BS.1770 mode", 0, -20.0f, 0.0, 0.0, 2, 2.0},
};
} // namespace

TEST(ProcessingPass, EachMeterShowsItsReadingWithItsGainAndOffset)
{
    ProcessorFixture f;
    for (const GainCase& gc : gainCases)
    {
        SCOPED_TRACE(gc.name);
        f.settings.setReferenceLevel(gc.referenceLevel);
        f.settings.setScaleMode(gc.scaleMode);
        f.settings.cbsMeterGain = gc.cbsGain;
        f.settings.vuMeterGain = gc.vuGain;
        f.settings.bs1770Mode = gc.mode;
        f.settings.bs1770IntegrationSeconds = gc.integrationSeconds;
        f.resetAll();
        ReferenceChain reference(f.settings);
        const float offset = gc.scaleMode == 1 ? gc.referenceLevel : 0.0f;

        // Two different channels, so that a swapped or shared channel shows.
        Tones tones({{1000.0, 0.25}, {3000.0, 0.1}});
        for (int block = 0; block < 150; ++block)
        {
            f.measure(tones, 480);
            reference.process(tones.interleaved(), 480, 2);
        }

        const float cbsShown = decibelsOf(reference.cbsMax) + (static_cast<float>(gc.cbsGain) - offset + 10.0f);
        EXPECT_FLOAT_EQ(f.meter(0).getValue(0), cbsShown);
        EXPECT_FLOAT_EQ(f.meter(1).getValue(0), reference.momentaryLow - offset);

        const Meter& bs1770 = f.meter(2);
        if (gc.mode == 1)
        {
            EXPECT_FLOAT_EQ(bs1770.getValue(0), reference.readings.shortTerm - offset);
            EXPECT_FLOAT_EQ(bs1770.getPeak2(0), reference.readings.integrated - offset);
            EXPECT_EQ(bs1770.getPeak(0), kestal::noLevel); // stored directly: no peak rule
        }
        else if (gc.mode == 0)
        {
            EXPECT_FLOAT_EQ(bs1770.getValue(0), reference.bs1770High - offset);
            EXPECT_FLOAT_EQ(bs1770.getPeak(0), reference.bs1770High - offset); // steady tone: the peak follows
            EXPECT_EQ(bs1770.getPeak2(0), kestal::noLevel);
        }
        else
        {
            EXPECT_EQ(bs1770.getValue(0), kestal::noLevel);
            EXPECT_EQ(bs1770.getPeak2(0), kestal::noLevel);
        }

        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE(c);
            EXPECT_FLOAT_EQ(f.meter(3).getValue(c), decibelsOf(reference.vuOut[c]) + (static_cast<float>(gc.vuGain) + 10.359955f));
            EXPECT_FLOAT_EQ(f.meter(4).getValue(c), decibelsOf(reference.ppmOut[c]) + 0.24049088f);
            EXPECT_FLOAT_EQ(f.meter(5).getValue(c), reference.peakDb[c]);
            // The PPM's second row holds the channel's sample peak.
            EXPECT_NEAR(f.meter(4).getPeak2(c), c == 0 ? -12.04f : -20.0f, 0.01f);
        }
        // The display was woken once for every block.
        EXPECT_EQ(f.display.count.load(), 150);
    }
}

TEST(ProcessingPass, TheFirstBlocksAfterAStartReadTheTonesTruePeak)
{
    // A 997 Hz tone at -0.5 dBFS (true peak -0.50 dBTP) metered from a start, at twelve phases
    // across its period, one after another on the same Processor as metering is stopped and
    // started. Once the upsampler's start-up delay has passed, every block reads the tone's own
    // true peak, as a file's first samples would: no ringing from the start, and no over.
    const double amplitude = std::pow(10.0, -0.5 / 20.0);
    ProcessorFixture f;
    for (int phase = 0; phase < 12; ++phase)
    {
        SCOPED_TRACE(testing::Message() << "starting " << phase * 4 << " samples into a period");
        Tones tones({{997.0, amplitude}, {997.0, amplitude}});
        tones.next(1 + phase * 4); // a period is 48.1 samples
        f.resetAll();
        int readings = 0;
        float lowest = 0.0f, highest = kestal::noLevel;
        for (int block = 0; block < 20; ++block)
        {
            f.measure(tones, 480);
            for (int c = 0; c < 2; ++c)
            {
                const float reading = f.meter(5).getValue(c);
                if (reading == kestal::noLevel)
                    continue;
                ++readings;
                lowest = std::min(lowest, reading);
                highest = std::max(highest, reading);
            }
        }
        EXPECT_GE(readings, 2 * 14); // from the fifth block on (the delay is 2048 samples)
        EXPECT_NEAR(lowest, -0.5f, 0.2f);
        EXPECT_NEAR(highest, -0.5f, 0.2f);
        EXPECT_LT(highest, 0.0f);
    }
}

TEST(ProcessingPass, ResetRequestClearsItsMeterInTheSameBlock)
{
    // After a loud second and a quiet half second every meter still holds the loud peak; the
    // one whose reset was asked for follows its value again at once.
    for (int reset : {0, 1, 3, 4, 5})
    {
        SCOPED_TRACE(reset);
        ProcessorFixture f;
        f.settings.bs1770Mode = 0; // so that meter 2 has a held peak too
        f.resetAll();
        Tones tones({{1000.0, 0.5}, {1000.0, 0.5}});
        f.measureFor(tones, 1.0);
        tones.setAmplitude(0.05);
        f.measureFor(tones, 0.5);

        float held[numMeters];
        for (int m = 0; m < numMeters; ++m)
            held[m] = f.meter(m).getPeak(0);
        f.processor->requestReset(reset);
        f.measure(tones, 480);
        for (int m = 0; m < numMeters; ++m)
        {
            SCOPED_TRACE(m);
            if (m == reset)
            {
                EXPECT_LT(f.meter(m).getPeak(0), held[m] - 3.0f);
            }
            else if (m != 2) // a 10 s window still rises with the quiet part
            {
                EXPECT_EQ(f.meter(m).getPeak(0), held[m]);
            }
        }
        EXPECT_FALSE(f.processor->testAndClearReset(reset));
    }
}

TEST(ProcessingPass, ReconstructedPeakResetKeepsTheDetectorsHold)
{
    ProcessorFixture f;
    Tones tones({{1000.0, 0.5}, {1000.0, 0.5}});
    f.measureFor(tones, 1.0);
    tones.setAmplitude(0.0);
    f.measureFor(tones, 0.1);
    const float held = f.meter(5).getValue(0);
    f.processor->requestReset(5);
    f.measure(tones, 480);
    // Silence since the tone: the detector's hold has fallen a little, not to silence.
    EXPECT_NEAR(f.meter(5).getValue(0), held - 0.09f, 0.02f);
    EXPECT_GT(f.meter(5).getValue(0), -7.0f);
}

TEST(ProcessingPass, BS17702ResetStartsTheIntegrationAgain)
{
    ProcessorFixture f;
    Tones tones({{1000.0, 0.1}, {1000.0, 0.1}});
    f.measureFor(tones, 1.0);
    ASSERT_NEAR(f.meter(2).getPeak2(0), -20.0f, 0.1f);
    f.processor->requestReset(2);
    f.measure(tones, 480);
    // 10 ms after the reset no 400 ms block has been integrated yet.
    EXPECT_EQ(f.meter(2).getPeak2(0), kestal::noLoudness);
}

TEST(ProcessingPass, FewerChannelsLeaveTheOthersAlone)
{
    ProcessorFixture f;
    f.settings.channelCount = 6;
    f.input.setChannelMap(ChannelMap("Test device", 6, 6));
    Tones six({{1000, 0.5}, {1000, 0.4}, {1000, 0.3}, {1000, 0.2}, {1000, 0.1}, {1000, 0.05}});
    f.measureFor(six, 0.5);
    float before[3][8];
    for (int m = 3; m < 6; ++m)
        for (int c = 0; c < 8; ++c)
            before[m - 3][c] = f.meter(m).getValue(c);

    f.input.setChannelMap(ChannelMap("Test device", 2, 2));
    Tones two({{1000, 0.01}, {1000, 0.01}});
    f.measureFor(two, 0.1);
    for (int m = 3; m < 6; ++m)
        for (int c = 0; c < 8; ++c)
        {
            SCOPED_TRACE(testing::Message() << "meter " << m << " channel " << c);
            if (c < 2)
                EXPECT_NE(f.meter(m).getValue(c), before[m - 3][c]);
            else
                EXPECT_EQ(f.meter(m).getValue(c), before[m - 3][c]);
        }
}

TEST(ProcessingPass, InputPeaksFollowTheChannelMap)
{
    ProcessorFixture f;
    ChannelMap map("Test device", 3, 2);
    map.setSource(0, 2);  // destination 0 from the third device channel
    map.setSource(1, -1); // destination 1 silent
    std::vector<float> loud(480, 0.5f), quiet(480, 0.0f);
    const float* channels[] = {quiet.data(), quiet.data(), loud.data()};
    f.processor->updateInputPeaks(channels, 3, 480, map);

    // A callback that lacks the mapped channel, or delivers a null one, leaves the peak alone.
    f.processor->updateInputPeaks(channels, 2, 480, map);
    const float* missing[] = {quiet.data(), quiet.data(), nullptr};
    f.processor->updateInputPeaks(missing, 3, 480, map);

    // A second of silence: 48000 decays of 0.9999794 are 8.6 dB.
    const float* silent[] = {quiet.data(), quiet.data(), quiet.data()};
    for (int b = 0; b < 100; ++b)
        f.processor->updateInputPeaks(silent, 3, 480, map);

    f.processor->requestReset(4); // so that the second row shows this block's peaks, not held ones
    std::vector<float> block(960, 0.0f);
    f.processor->processBlock(block.data(), 480, 2);
    EXPECT_NEAR(f.meter(4).getPeak2(0), -6.02f - 8.6f, 0.05f);
    EXPECT_EQ(f.meter(4).getPeak2(1), kestal::noLevel);
}

TEST(ProcessingPass, LongBlocksAreMeasuredInChunksTheFiltersTake)
{
    // Two seconds of the same tone in 10 ms blocks and in 200 ms blocks, which neither the
    // filters (50 ms) nor the oversampler (9600 samples) take in one call.
    ProcessorFixture small, large;
    Tones a({{997.0, 0.3}, {5000.0, 0.2}}), b({{997.0, 0.3}, {5000.0, 0.2}});
    small.measureFor(a, 2.0, 480);
    large.measureFor(b, 2.0, 9600);
    EXPECT_EQ(small.display.count.load(), 200);
    EXPECT_EQ(large.display.count.load(), 40); // four chunks of 2400 frames per block
    for (int c = 0; c < 2; ++c)
    {
        for (int m : {3, 4, 5})
            EXPECT_NEAR(large.meter(m).getValue(c), small.meter(m).getValue(c), 0.01f) << m;
    }
    EXPECT_FLOAT_EQ(large.meter(2).getValue(0), small.meter(2).getValue(0));
    EXPECT_FLOAT_EQ(large.meter(2).getPeak2(0), small.meter(2).getPeak2(0));
}

TEST(ProcessingPass, LongEightChannelBlocksThroughTheQueue)
{
    // 4096 frames of eight channels hold more samples than one interleaved block: the thread
    // measures them in chunks of 1200 frames (9600 samples for the oversampler).
    ProcessorFixture f;
    f.settings.channelCount = 8;
    f.input.setChannelMap(ChannelMap("Test device", 8, 8));
    ASSERT_TRUE(f.processor->startProcessing().wasOk());
    Tones tones({{1000, 0.5}, {1000, 0.5}, {1000, 0.5}, {1000, 0.5}, {1000, 0.5}, {1000, 0.5}, {1000, 0.5}, {1000, 0.5}});
    for (int block = 0; block < 10; ++block)
    {
        tones.next(4096);
        f.input.deliver(tones.channelPointers(), 8, 4096);
    }
    ASSERT_TRUE(f.display.waitFor(10 * 4));
    f.processor->stopProcessing();
    EXPECT_EQ(f.display.count.load(), 40);
    for (int c = 0; c < 8; ++c)
        EXPECT_NEAR(f.meter(5).getValue(c), -6.02f, 0.05f) << c;
}
