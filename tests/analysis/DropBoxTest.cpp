// The watched folder as a station's delivery drop box, at its edges: a drop box that is there
// only once a disk or a share is mounted, copies that pause for seconds, and a share that drops
// and comes back. Each delivery is logged once, whole, at its right reading. The list runs on its
// real timer under the message loop; the files are copied in by a thread of the test.

#include "AnalysisTestKit.h"

#include <cstdio>

using namespace analysistest;

namespace
{
constexpr double rate = 48000.0;

class DropBox : public AnalysisTest
{
protected:
    /** The bytes of a mono 16-bit WAV: a quiet first half and a loud second half, so that a
        reading of the first half alone is far from the whole's. */
    juce::MemoryBlock quietThenLoud(double seconds) const
    {
        return wavBytes(home.getFolder(), rate, {joined(sine(rate, 1000, 0.02, seconds / 2), sine(rate, 1000, 0.5, seconds / 2))});
    }

    /** The same encoded by ffmpeg with these arguments to a file of this extension. */
    juce::MemoryBlock encoded(const juce::MemoryBlock& wav, std::vector<std::string> codec, const char* extension) const
    {
        const auto from = home.getFolder().getChildFile("scratch.wav");
        const auto to = home.getFolder().getChildFile(juce::String("scratch") + extension);
        EXPECT_TRUE(from.replaceWithData(wav.getData(), wav.getSize()));
        codec.insert(codec.begin(), {"-i", from.getFullPathName().toStdString()});
        codec.push_back(to.getFullPathName().toStdString());
        fixtures::ffmpeg(codec);
        juce::MemoryBlock bytes;
        EXPECT_TRUE(to.loadFileAsData(bytes));
        from.deleteFile();
        to.deleteFile();
        return bytes;
    }

    /** The file names of the log's rows, in the order they were logged. */
    static juce::StringArray loggedNames()
    {
        juce::StringArray names;
        for (const auto& row : logRows())
            names.add(juce::File(csvFields(row)[0]).getFileName());
        return names;
    }

    static void moveTo(const juce::File& from, const juce::File& to)
    {
        ASSERT_EQ(std::rename(from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()), 0);
    }
};
} // namespace

// A drop box on a disk or a share that is mounted after the program starts, or made later by
// the delivery system: watching stays on while it is not there, and it is listed once it is.
TEST_F(DropBox, AFolderThatIsNotThereAtTheStartIsWatchedOnceItAppears)
{
    const auto watched = audioFolder().getChildFile("later");
    Rig rig;
    rig.settings.folderWatch = watched.getFullPathName();
    rig.settings.folderWatchEnabled = 1;
    pump(1500); // a tick or so with the folder missing
    EXPECT_FALSE(rig.list.isWatchingFolder());

    ASSERT_TRUE(watched.createDirectory());
    const auto bytes = wavBytes(home.getFolder(), rate, {sine(rate, 1000, 0.25, 1.0)});
    ASSERT_TRUE(watched.getChildFile("first.wav").replaceWithData(bytes.getData(), bytes.getSize()));
    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 1; }, 60000))
        << logRows().joinIntoString("\n");
    EXPECT_TRUE(rig.list.isWatchingFolder());

    // Gone again (the disk taken out) and back with another delivery: the file listed before
    // stays listed and is not logged again, and the new one is logged.
    const auto aside = audioFolder().getChildFile("unplugged");
    moveTo(watched, aside);
    ASSERT_TRUE(runUntil([&] { return !rig.list.isWatchingFolder(); }, 30000));
    ASSERT_TRUE(aside.getChildFile("second.wav").replaceWithData(bytes.getData(), bytes.getSize()));
    moveTo(aside, watched);
    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 2; }, 60000))
        << logRows().joinIntoString("\n");
    EXPECT_EQ(loggedNames(), juce::StringArray("first.wav", "second.wav"));
    EXPECT_EQ(rig.list.getNumFiles(), 2);
}

// A copy that stalls for longer than a file takes to settle (an upload over a WAN, a share that
// reconnects) leaves a file that already promises the whole: its header's length (WAV, FLAC), the
// byte count of an MP3's Info or Xing frame, the end page that every Ogg stream ends with. It is
// logged once, whole, when the copy has ended, for each format that says where it ends.
TEST_F(DropBox, ACopyThatPausesInItsMiddleIsLoggedOnceWhole)
{
    const auto wav = quietThenLoud(8.0);
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
    } cases[] = {
        {"paused.wav", wav},
        {"paused.flac", encoded(wav, {"-c:a", "flac"}, ".flac")},
        // At 320 kb/s: at LAME's default of 128 kb/s the loud tone reads half a dB low.
        {"paused.mp3", encoded(wav, {"-c:a", "libmp3lame", "-b:a", "320k"}, ".mp3")},
        {"paused.ogg", encoded(wav, {"-c:a", "libvorbis"}, ".ogg")},
    };
    const auto watched = folder("drop box");
    Rig rig;
    rig.watch(watched);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnalysisLog::defaultLogFile().deleteFile();
        const auto target = watched.getChildFile(c.name);
        {
            // Two halves, eight seconds apart: long enough for the first half to be found
            // settled and opened.
            SlowCopy copy(c.bytes, target, 2, 8000);
            bool openedWhileArriving = false;
            ASSERT_TRUE(runUntil(
                [&] {
                    const auto file = listed(rig.list, target);
                    openedWhileArriving = openedWhileArriving || (file != nullptr && file->formatName.isNotEmpty());
                    return copy.isDone();
                },
                60000));
            ASSERT_TRUE(copy.succeeded());
            EXPECT_TRUE(openedWhileArriving); // the pause was long enough to show the fault
        }
        ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() >= 1; }, 60000));
        pump(2500); // ticks go on: nothing more is logged
        ASSERT_EQ(logRows().size(), 1) << logRows().joinIntoString("\n");
        const auto fields = csvFields(logRows()[0]);
        EXPECT_EQ(fields[2], "8 secs");
        // The loud half alone is above the relative gate: the whole reads as the loud half.
        EXPECT_NEAR(fields[8].getDoubleValue(), loudnessOfTone(0.5), 0.3);
        const auto file = listed(rig.list, target);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->isFinished());
    }
}

// A copy that stops for good halfway: after a minute without a change the file is taken as cut,
// measured as far as its audio goes and logged, once. Meanwhile the page says why it waits.
TEST_F(DropBox, ACopyCutForGoodIsLoggedOnceAsFarAsItsAudioGoesAfterAMinute)
{
    const auto whole = wavBytes(home.getFolder(), rate, {sine(rate, 1000, 0.25, 6.0)});
    const auto watched = folder("drop box");
    const auto target = watched.getChildFile("cut.wav");
    Rig rig;
    rig.watch(watched);
    const auto half = static_cast<size_t>(44 + 2 * 3 * rate);
    ASSERT_TRUE(target.replaceWithData(whole.getData(), half));
    const auto cutAt = juce::Time::getMillisecondCounterHiRes();

    ASSERT_TRUE(runUntil(
        [&] {
            const auto file = listed(rig.list, target);
            return file != nullptr && file->getRefusal().contains("promises") && rig.list.isSettling(file.get());
        },
        30000));
    const auto file = listed(rig.list, target);
    EXPECT_TRUE(file->getRefusal().contains("not changed for a minute")) << file->getRefusal();
    EXPECT_TRUE(logRows().isEmpty());

    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 1; }, 150000))
        << file->getRefusal();
    const auto waited = (juce::Time::getMillisecondCounterHiRes() - cutAt) / 1000.0;
    EXPECT_GE(waited, AnalysisFileList::wholeFileWaitTicks * AnalysisFileList::watchIntervalMs / 1000.0);
    ASSERT_TRUE(file->isFinished()) << file->getRefusal();
    EXPECT_EQ(csvFields(logRows()[0])[2], "3 secs");
    EXPECT_NEAR(csvFields(logRows()[0])[8].getDoubleValue(), loudnessOfTone(0.25), 0.2);
    pump(2500);
    EXPECT_EQ(logRows().size(), 1);
}

// A share that drops (a NAS that reboots, a disk pulled out) leaves its bare mount point: an
// empty directory, another one than the share's. Its files and checksums stay listed, and when
// the share is back nothing it held before is logged again. Here the share is a folder moved
// aside, with an empty folder made in its place, and moved back.
TEST_F(DropBox, AShareThatDropsAndComesBackLogsNothingAgain)
{
    const auto watched = folder("share");
    const auto aside = audioFolder().getChildFile("share away");
    const auto tone = wavBytes(home.getFolder(), rate, {sine(rate, 1000, 0.25, 0.5)});
    const char* const names[] = {"a.wav", "b.wav", "c.wav", "d.wav"};
    for (const auto* name : names)
        ASSERT_TRUE(watched.getChildFile(name).replaceWithData(tone.getData(), tone.getSize()));
    Rig rig;
    rig.watch(watched);
    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 4; }, 60000));

    moveTo(watched, aside);
    ASSERT_TRUE(watched.createDirectory()); // the bare mount point
    pump(4000); // ticks see it and list it
    EXPECT_EQ(rig.list.getNumFiles(), 4);
    ASSERT_TRUE(aside.getChildFile("e.wav").replaceWithData(tone.getData(), tone.getSize()));
    ASSERT_TRUE(watched.deleteFile());
    moveTo(aside, watched);
    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 5; }, 60000));
    pump(2500);
    EXPECT_EQ(loggedNames(), juce::StringArray("a.wav", "b.wav", "c.wav", "d.wav", "e.wav"));

    // Files deleted while the share is there leave the list, and the stored state.
    ASSERT_TRUE(watched.getChildFile("a.wav").deleteFile());
    ASSERT_TRUE(watched.getChildFile("b.wav").deleteFile());
    ASSERT_TRUE(runUntil([&] { return rig.list.getNumFiles() == 3; }, 30000));
    juce::PropertySet stored;
    rig.list.saveToXml(stored);
    const auto state = stored.getValue(AnalysisFileList::stateKey);
    EXPECT_FALSE(state.contains("a.wav"));
    EXPECT_TRUE(state.contains("c.wav"));

    // A folder made again in its place with other files holds none of the old ones: they go,
    // and the new file is logged.
    moveTo(watched, aside);
    ASSERT_TRUE(watched.createDirectory());
    ASSERT_TRUE(watched.getChildFile("f.wav").replaceWithData(tone.getData(), tone.getSize()));
    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && rig.list.getNumFiles() == 1 && logRows().size() == 6; }, 60000))
        << rig.list.getNumFiles();
    EXPECT_EQ(loggedNames()[5], "f.wav");
}
