#include "AnalysisTestKit.h"

#include "analysis/engine/AnalysisJobs.h"
#include "analysis/engine/ChunkPlan.h"

#include <cfloat>

using namespace analysistest;

namespace
{
class AnalysisThreadTest : public AnalysisTest
{
};

/** A smooth positive bump, amplitude × cos² over ±halfWidth seconds around its centre: far
    below the Nyquist frequency, so that the oversampled signal follows it without ringing. */
float bump(double t, double centre, double halfWidth, double amplitude)
{
    const double x = (t - centre) / halfWidth;
    if (std::abs(x) >= 1.0)
        return 0.0f;
    const double c = std::cos(juce::MathConstants<double>::halfPi * x);
    return static_cast<float>(amplitude * c * c);
}

/** amplitude from `from` to `to` seconds, with cos² ramps of `ramp` seconds on either side. */
float plateau(double t, double from, double to, double ramp, double amplitude)
{
    if (t >= from && t <= to)
        return static_cast<float>(amplitude);
    const double away = t < from ? from - t : t - to;
    return away < ramp ? bump(away, 0.0, ramp, amplitude) : 0.0f;
}

/** One second at 48 kHz of the highest of the given bumps (centre s, half-width s, amplitude). */
std::vector<float> bumps(std::initializer_list<std::array<double, 3>> list, double seconds = 1.0)
{
    std::vector<float> x(static_cast<size_t>(48000 * seconds));
    for (size_t i = 0; i < x.size(); ++i)
        for (const auto& b : list)
            x[i] = std::max(x[i], bump(static_cast<double>(i) / 48000.0, b[0], b[1], b[2]));
    return x;
}
} // namespace

TEST(ChunkPlan, ChunksOf10MillisecondsAndTheConversionOfEachRate)
{
    struct Case
    {
        double rate;
        int chunkFrames;
        ChunkPlan::Conversion conversion;
    };
    const Case cases[] = {
        {48000, 480, ChunkPlan::Conversion::none},     {44100, 441, ChunkPlan::Conversion::fixed},
        {88200, 882, ChunkPlan::Conversion::fixed},    {96000, 960, ChunkPlan::Conversion::fixed},
        {176400, 1764, ChunkPlan::Conversion::fixed},  {192000, 1920, ChunkPlan::Conversion::fixed},
        {32000, 320, ChunkPlan::Conversion::general},  {22050, 220, ChunkPlan::Conversion::general},
        {384000, 3840, ChunkPlan::Conversion::general}, {1000, 10, ChunkPlan::Conversion::general},
        {48000.4, 480, ChunkPlan::Conversion::fixed},
    };
    for (const auto& c : cases)
    {
        const auto plan = ChunkPlan::make(c.rate, 100000, 2);
        ASSERT_TRUE(plan.has_value()) << c.rate;
        EXPECT_EQ(plan->chunkFrames, c.chunkFrames) << c.rate;
        EXPECT_EQ(plan->conversion, c.conversion) << c.rate;
        EXPECT_EQ(plan->expectedBlocks, 100000 / c.chunkFrames) << c.rate;
        EXPECT_EQ(plan->numChunks, (100000 + c.chunkFrames - 1) / c.chunkFrames) << c.rate;
    }
    EXPECT_EQ(ChunkPlan::make(48000, 1000, 12)->numChannels, 8);
}

TEST(ChunkPlan, RefusesWhatCannotBeAnalysed)
{
    const std::tuple<double, juce::int64, unsigned> refused[] = {
        {0.0, 1000, 2},    {10.0, 1000, 2},     {50.0, 1000, 2},   {999.0, 1000, 2},
        {800000.0, 1000, 2}, {std::nan(""), 1000, 2}, {48000.0, 0, 2}, {48000.0, -5, 2},
        {48000.0, 1000, 0},
        // more than 2^31 − 1 chunks
        {1000.0, (juce::int64(1) << 31) * 10 + 10, 1},
    };
    for (const auto& [rate, length, channels] : refused)
        EXPECT_FALSE(ChunkPlan::make(rate, length, channels).has_value()) << rate << " " << length << " " << channels;
    EXPECT_TRUE(ChunkPlan::make(1000.0, (juce::int64(1) << 31) * 10 - 10, 1).has_value());
}

TEST_F(AnalysisThreadTest, EachRateGivesOneRecordPerChunkAt48kHz)
{
    struct Case
    {
        int rate;
        int step;
        std::vector<int> firstFrames; // the 48 kHz frames of the first records, then 480 each
    };
    const Case cases[] = {
        {48000, 480, {480}},  {44100, 441, {482, 480}}, {88200, 882, {482, 480}},
        {96000, 960, {480}},  {176400, 1764, {482, 480}}, {192000, 1920, {480}},
    };
    Rig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        const auto file = audioFile(juce::String(c.rate) + ".wav");
        writeWav(file, c.rate, sameIn(2, sine(c.rate, 1000, 0.5, 0.5)));
        const auto analysed = rig.analyse(file);
        ASSERT_TRUE(analysed->isFinished());
        const auto& blocks = analysed->results.blocks;
        ASSERT_EQ(blocks.size(), 50);
        juce::int64 total = 0;
        for (int k = 0; k < blocks.size(); ++k)
        {
            EXPECT_EQ(blocks[k].startSample, juce::int64(k) * c.step);
            const int expected = k < static_cast<int>(c.firstFrames.size()) ? c.firstFrames[static_cast<size_t>(k)] : 480;
            EXPECT_EQ(blocks[k].numSamples, expected) << k;
            total += blocks[k].numSamples;
        }
        EXPECT_EQ(analysed->results.lengthInSamples, total);
        EXPECT_EQ(analysed->results.sampleRate, c.rate);
        EXPECT_EQ(analysed->results.numChannels, 2);
        EXPECT_DOUBLE_EQ(analysed->getProgress(), 49.0 / 50.0);
        EXPECT_NEAR(analysed->results.integratedLoudness, -6.0f, 0.1f);
    }
}

TEST_F(AnalysisThreadTest, APartChunkAtTheEndIsMeasuredAsAWholeChunk)
{
    const auto file = audioFile("ragged.wav");
    writeWav(file, 48000, sameIn(1, sine(48000, 1000, 0.5, 0.5 + 100.0 / 48000.0)));
    Rig rig;
    const auto analysed = rig.analyse(file);
    ASSERT_TRUE(analysed->isFinished());
    ASSERT_EQ(analysed->results.blocks.size(), 51);
    EXPECT_EQ(analysed->results.blocks.getLast().numSamples, 480);
    EXPECT_EQ(analysed->results.blocks.getLast().startSample, 24000);
    EXPECT_DOUBLE_EQ(analysed->getProgress(), 24000.0 / 24100.0);
}

TEST_F(AnalysisThreadTest, PeaksAreRisesAboveTheThresholdsPerChannel)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        int over0dBFS;
        int overAlarm; // the alarm at −3 dBFS
        float highestDb;
    };
    const Case cases[] = {
        // Two overs with a dip to 0.9 between them: two peaks over 0 dBFS, one over the alarm.
        {"dip", bumps({{{0.3, 0.01, 1.2}}, {{0.3 + 0.02 / 3.0, 0.01, 1.2}}}), 2, 1, 1.58f},
        // One long stretch above full scale counts once.
        {"plateau", [] {
             std::vector<float> x(48000);
             for (size_t i = 0; i < x.size(); ++i)
                 x[i] = plateau(static_cast<double>(i) / 48000.0, 0.3, 0.5, 0.01, 1.1);
             return x;
         }(), 1, 1, 0.83f},
        // An over that lies across the border of two chunks (at 0.5 s) counts once.
        {"border", bumps({{{0.5, 0.002, 1.3}}}), 1, 1, 2.28f},
        // Above the alarm only.
        {"alarm", bumps({{{0.4, 0.01, 0.8}}}), 0, 1, -1.94f},
        // An over in the last few milliseconds of the file still counts.
        {"end", bumps({{{0.997, 0.002, 1.2}}}), 1, 1, 1.58f},
    };
    Rig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = audioFile(juce::String(c.name) + ".wav");
        writeWav(file, 48000, Channels{c.signal, silence(48000, 1.0)}, 32);
        const auto analysed = rig.analyse(file);
        ASSERT_TRUE(analysed->isFinished());
        EXPECT_EQ(analysed->results.peaksOver0dBFS, c.over0dBFS);
        EXPECT_EQ(analysed->results.peaksOverPeakAlarm, c.overAlarm);
        EXPECT_NEAR(analysed->results.highestPeak, c.highestDb, 0.05f);
        // The silent second channel has its own peak record: the dither only.
        EXPECT_LT(analysed->results.blocks.getLast().peakLevels[1], -150.0f);
        EXPECT_EQ(analysed->results.blocks.getLast().peakLevels[2], -FLT_MAX);
    }
}

TEST_F(AnalysisThreadTest, LoudnessAlarmHistogramAndChannelCountsTheFilterDoesNotMeasure)
{
    Rig rig;
    // One second at −20 LKFS and one at −30 (mono 1 kHz sines): with the alarm at 2 LU over the
    // reference of −23, the chunks whose 1 s loudness reaches −21 count.
    const auto amplitude = [](double lkfs) { return std::pow(10.0, (lkfs + 3.0103) / 20.0); };
    const auto loud = sine(48000, 1000, amplitude(-20.0), 1.0);
    const auto quiet = sine(48000, 1000, amplitude(-30.0), 1.0);
    rig.settings.setScaleMode(1);
    rig.settings.setReferenceLevel(-23.0f);
    rig.settings.bs1770IntegrationSeconds = 1.0;
    const auto file = audioFile("steps.wav");
    writeWav(file, 48000, Channels{joined(loud, quiet)}, 32);
    const auto analysed = rig.analyse(file);
    ASSERT_TRUE(analysed->isFinished());
    const auto& r = analysed->results;
    EXPECT_EQ(r.referenceOffset, -23.0f);
    EXPECT_EQ(r.loudnessAlarmLevel, 2.0f);
    int reached = 0, counted = 0;
    for (const auto& block : r.blocks)
    {
        reached += block.bs1770Loudness >= -21.0f ? 1 : 0;
        counted += AnalysisResults::binOf(block.bs1770Loudness) >= 0 ? 1 : 0;
    }
    EXPECT_EQ(r.blocksOverLoudnessAlarm, reached);
    EXPECT_GT(reached, 50);
    EXPECT_LT(reached, 150);
    int binned = 0;
    for (int bin = 0; bin < AnalysisResults::numBins; ++bin)
        binned += r.binCount(bin);
    EXPECT_EQ(binned, counted);
    EXPECT_GT(r.binCount(AnalysisResults::binOf(-20.0f)), 40);

    // Four channels: the BS.1770 filter takes 1, 2, 6 or 8, so there is no loudness at all.
    const auto quad = audioFile("quad.wav");
    writeWav(quad, 48000, sameIn(4, sine(48000, 1000, 0.5, 1.0)));
    const auto four = rig.analyse(quad);
    ASSERT_TRUE(four->isFinished());
    for (const auto& block : four->results.blocks)
        ASSERT_EQ(block.bs1770Loudness, -FLT_MAX);
    EXPECT_EQ(four->results.getLargestBinCount(), 0);
    EXPECT_EQ(four->results.integratedLoudness, -FLT_MAX);
    EXPECT_GT(four->results.blocks.getLast().cbsLevel, -200.0f);
    EXPECT_NEAR(four->results.blocks.getLast().peakLevels[3], -6.0f, 0.1f);
}

TEST_F(AnalysisThreadTest, StoppingLeavesNoTraceAndTheNextRunStartsAfresh)
{
    const auto file = audioFile("long.wav");
    auto signal = sine(48000, 1000, 0.5, 20.0);
    for (double t : {5.0, 10.0, 19.99})
        signal[static_cast<size_t>(t * 48000)] = 1.2f; // single-sample clips, each one over
    writeWav(file, 48000, Channels{signal}, 32);

    Rig rig;
    auto analysed = rig.list.addFile(file);
    analysed->stopAnalysis(); // within its first chunks
    EXPECT_FALSE(analysed->isRunning());
    EXPECT_FALSE(analysed->isFinished());
    EXPECT_TRUE(analysed->results.blocks.isEmpty());
    EXPECT_EQ(analysed->results.lengthInSamples, 0);
    EXPECT_TRUE(analysed->getChecksum().isEmpty());
    EXPECT_EQ(analysed->graphData.numPoints, 0);
    ASSERT_TRUE(rig.waitUntilIdle()); // the stopped file's message moves the list on
    EXPECT_FALSE(AnalysisLog::defaultLogFile().exists());

    rig.list.queueForAnalysis(analysed);
    ASSERT_TRUE(rig.waitUntilIdle());
    ASSERT_TRUE(analysed->isFinished());
    EXPECT_EQ(analysed->results.blocks.size(), 2000);
    EXPECT_EQ(analysed->results.peaksOver0dBFS, 3);
    EXPECT_EQ(logRows().size(), 1);

    // Stopping a finished file changes nothing.
    analysed->stopAnalysis();
    EXPECT_TRUE(analysed->isFinished());
    EXPECT_EQ(analysed->results.blocks.size(), 2000);
}

TEST_F(AnalysisThreadTest, AFileThatCannotBeReadToItsEndIsNeitherFinishedNorLogged)
{
    Rig rig;
    for (const auto which : {fixtures::Fixture::partialM4a, fixtures::Fixture::rateChangeAac})
    {
        const juce::File source(fixtures::fixture(which));
        const auto file = audioFile(source.getFileName());
        ASSERT_TRUE(source.copyFileTo(file));
        const auto analysed = rig.analyse(file);
        SCOPED_TRACE(file.getFileName());
        EXPECT_FALSE(analysed->isFinished());
        EXPECT_FALSE(analysed->isRunning());
        EXPECT_TRUE(analysed->results.blocks.isEmpty());
        EXPECT_TRUE(analysed->getChecksum().isEmpty());
    }
    EXPECT_FALSE(AnalysisLog::defaultLogFile().exists());
}

TEST_F(AnalysisThreadTest, AShortWavIsMeasuredAndLoggedForTheAudioItHolds)
{
    // The header claims two seconds, the file holds one.
    const auto whole = audioFile("whole.wav");
    writeWav(whole, 48000, sameIn(2, sine(48000, 1000, 0.5, 2.0)));
    juce::MemoryBlock data;
    ASSERT_TRUE(whole.loadFileAsData(data));
    const auto cut = audioFile("cut.wav");
    ASSERT_TRUE(cut.replaceWithData(data.getData(), 44 + 48000 * 4));

    Rig rig;
    const auto analysed = rig.analyse(cut);
    ASSERT_TRUE(analysed->isFinished());
    EXPECT_EQ(analysed->results.blocks.size(), 100);
    ASSERT_EQ(logRows().size(), 1);
    EXPECT_EQ(csvFields(logRows()[0])[2], "1 sec");
}

// The peak jobs of a long file each take a range of its channels. Each channel, its tone cut in
// the middle of the last chunk (which then holds the file's last 12 frames only), ends as it
// does in one job over all of them: no ring at the cut, the same highest level and the same
// rises above the thresholds.
TEST(PeakJob, ChannelRangesEndAsOneJobOverAllChannels)
{
    constexpr int channels = 8, chunkFrames = 480, chunks = 31;
    constexpr int fileFrames = (chunks - 1) * chunkFrames + 12;
    std::vector<float> stream(static_cast<size_t>(fileFrames * channels), 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const auto tone = sine(48000, 997 + 131 * c, std::pow(10.0, (-0.5 - c) / 20.0), fileFrames / 48000.0);
        for (int i = 0; i < fileFrames; ++i)
            stream[static_cast<size_t>(i * channels + c)] = tone[static_cast<size_t>(i)];
    }
    std::vector<int> frames(chunks, chunkFrames);
    frames.back() = fileFrames - (chunks - 1) * chunkFrames;
    struct Reading
    {
        float highest = 0.0f;
        int over0dBFS = 0, overAlarm = 0;
    };
    const auto measure = [&](int first, int count) {
        PeakJob job(first, count, 48000.0, 0.5f, chunks);
        job.setRound({stream.data(), frames.data(), chunks, channels});
        job.runJob();
        Reading r;
        r.overAlarm = job.flush();
        for (int k = 0; k < chunks; ++k)
            r.overAlarm += job.countOverAlarm[static_cast<size_t>(k)];
        r.highest = job.highestLevel;
        r.over0dBFS = job.peaksOver0dBFS;
        return r;
    };
    const auto whole = measure(0, channels);
    EXPECT_NEAR(kestal::levelToDecibels(whole.highest), -0.5, 0.02);
    EXPECT_EQ(whole.over0dBFS, 0);
    EXPECT_GT(whole.overAlarm, 0);
    for (int split : {1, 4})
    {
        const auto low = measure(0, split), high = measure(split, channels - split);
        EXPECT_EQ(std::max(low.highest, high.highest), whole.highest) << split;
        EXPECT_EQ(low.over0dBFS + high.over0dBFS, whole.over0dBFS) << split;
        EXPECT_EQ(low.overAlarm + high.overAlarm, whole.overAlarm) << split;
    }
    for (int c : {2, 7})
        EXPECT_NEAR(kestal::levelToDecibels(measure(c, 1).highest), -0.5 - c, 0.02) << c;
}
