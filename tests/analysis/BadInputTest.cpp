// Files that are damaged, strange or pulled away: the analysis ends, the list moves on, and
// the log holds a row only for what was really measured.

#include "AnalysisTestKit.h"

#include <limits>
#include <random>

using namespace analysistest;

namespace
{
class BadInput : public AnalysisTest
{
protected:
    juce::File bytes(const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto file = audioFile(name);
        // replaceWithData deletes the file when there is nothing to write.
        EXPECT_TRUE(data.isEmpty() ? file.create().wasOk() : file.replaceWithData(data.getData(), data.getSize()));
        return file;
    }

    /** The first `size` bytes of a good WAV. */
    juce::File cutWav(const juce::String& name, size_t size)
    {
        const auto whole = audioFile("whole-" + name);
        writeWav(whole, 48000, sameIn(2, sine(48000, 1000, 0.5, 1.0)));
        juce::MemoryBlock data;
        whole.loadFileAsData(data);
        data.setSize(size);
        return bytes(name, data);
    }
};
} // namespace

TEST_F(BadInput, UnreadableFilesEndAtOnceAndAreNeverLogged)
{
    juce::MemoryBlock noise(50000);
    std::mt19937 random(3);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char>(random());

    Rig rig;
    juce::Array<AnalysisFile::Ptr> files;
    files.add(rig.list.addFile(bytes("empty.wav", {})));
    files.add(rig.list.addFile(bytes("noise.wav", noise)));
    files.add(rig.list.addFile(cutWav("header-only.wav", 44)));
    files.add(rig.list.addFile(cutWav("half-header.wav", 20)));
    const auto low = audioFile("10 Hz.wav");
    writeWav(low, 10, sameIn(2, sine(10, 1, 0.5, 100.0)));
    files.add(rig.list.addFile(low));
    const auto nothing = audioFile("no channels.wav");
    writeWav(nothing, 48000, {});
    files.add(rig.list.addFile(nothing));
    const auto good = audioFile("good.wav");
    writeWav(good, 48000, sameIn(2, sine(48000, 1000, 0.5, 0.5)));
    files.add(rig.list.addFile(good));

    ASSERT_TRUE(rig.waitUntilIdle());
    for (auto& file : files)
    {
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->isFinished(), file->getName() == "good.wav") << file->getName();
        EXPECT_FALSE(file->isRunning());
    }
    EXPECT_EQ(rig.list.getNumFiles(), files.size()); // unreadable files stay listed
    ASSERT_EQ(logRows().size(), 1);
    EXPECT_EQ(csvFields(logRows()[0])[0], good.getFullPathName());
}

TEST_F(BadInput, SamplesThatAreNotNumbersLeaveTheFileUnmeasured)
{
    Rig rig;
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        auto x = sine(48000, 1000, 0.5, 1.0);
        x[30000] = bad;
        const auto file = audioFile("bad " + juce::String(bad) + ".wav");
        writeWav(file, 48000, Channels{x, sine(48000, 500, 0.5, 1.0)}, 32);
        const auto analysed = rig.analyse(file);
        EXPECT_FALSE(analysed->isFinished()) << bad;
        EXPECT_TRUE(analysed->results.blocks.isEmpty());
    }
    EXPECT_EQ(logRows().size(), 0);
}

TEST_F(BadInput, HighRatesAndManyChannelsAreMeasuredAt48kHzOnTheFirstEight)
{
    Rig rig;
    const auto fast = audioFile("384k 8ch.wav");
    writeWav(fast, 384000, sameIn(8, sine(384000, 1000, 0.25, 0.5)));
    const auto wide = audioFile("12ch.wav");
    Channels twelve = sameIn(12, silence(48000, 0.5));
    for (int c = 0; c < 12; ++c)
        twelve[static_cast<size_t>(c)] = sine(48000, 1000, 0.05 * (c + 1), 0.5);
    writeWav(wide, 48000, twelve);

    for (const auto& file : {fast, wide})
    {
        SCOPED_TRACE(file.getFileName());
        const auto analysed = rig.analyse(file);
        ASSERT_TRUE(analysed->isFinished());
        const auto& r = analysed->results;
        EXPECT_EQ(r.numChannels, 8);
        EXPECT_EQ(r.blocks.size(), 50);
        for (const auto& block : r.blocks)
            ASSERT_NEAR(block.numSamples, 480, 2);
        EXPECT_NEAR(r.lengthInSamples, 24000, 2);
        EXPECT_GT(r.integratedLoudness, -30.0f);
    }
    const auto& levels = rig.list.getFile(0)->results.blocks.getLast().peakLevels; // 12ch.wav sorts first
    for (int c = 0; c < 8; ++c)
        EXPECT_NEAR(levels[c], 20.0f * std::log10(0.05f * static_cast<float>(c + 1)), 0.1f) << c;
    EXPECT_NEAR(rig.list.getFile(1)->results.highestPeak, -12.04f, 0.05f);
    ASSERT_EQ(logRows().size(), 2);
    for (const auto& row : logRows())
        EXPECT_EQ(csvFields(row)[1], "7.1");
}

TEST_F(BadInput, AFileDeletedWhileItIsAnalysedIsMeasuredAsItWasOpened)
{
    const auto file = audioFile("going.wav");
    writeWav(file, 48000, sameIn(2, sine(48000, 1000, 0.5, 10.0)));
    const auto checksum = juce::MD5(file).toHexString();
    Rig rig;
    const auto analysed = rig.list.addFile(file);
    ASSERT_TRUE(file.deleteFile());
    ASSERT_TRUE(rig.waitUntilIdle());
    EXPECT_TRUE(analysed->isFinished());
    EXPECT_EQ(analysed->results.blocks.size(), 1000);
    EXPECT_EQ(analysed->getChecksum(), checksum);
    EXPECT_EQ(logRows().size(), 1);
}
