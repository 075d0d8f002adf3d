// Files that arrive slowly or change after their analysis: a watched folder is a drop box, and a
// copy into it over a slow link or a share takes a while. A file is measured only once it has
// stopped changing, so that no row is ever logged for part of a file, and a file that changes
// after its analysis is measured and logged again with what it holds then. The list runs on
// its real timer under the message loop; the files are copied in by a thread of the test, as
// `cp` would copy them.

#include "AnalysisTestKit.h"
#include "common/PipeWatchdog.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

using namespace analysistest;

namespace
{
constexpr double rate = 48000.0;

class WatchedFolder : public AnalysisTest
{
protected:
    /** The bytes of a mono 16-bit WAV of the signal. */
    juce::MemoryBlock monoWav(const std::vector<float>& signal) const { return wavBytes(home.getFolder(), rate, {signal}); }

    /** The names of the files the log has rows for, sorted. */
    static juce::StringArray loggedNames()
    {
        juce::StringArray names;
        for (const auto& row : logRows())
            names.add(juce::File(csvFields(row)[0]).getFileName());
        names.sort(false);
        return names;
    }

    /** The Length and the integrated loudness of a row. */
    static std::pair<juce::String, double> lengthAndLoudness(const juce::String& row)
    {
        const auto fields = csvFields(row);
        return {fields[2], fields[8].getDoubleValue()};
    }
};
} // namespace

TEST_F(WatchedFolder, AFileCopiedInByPiecesIsLoggedOnceWholeAfterItsCopyEnds)
{
    const auto watched = folder("drop box");
    const auto target = watched.getChildFile("programme.wav");
    // A quiet second, then three loud ones: what has arrived early on measures far from the whole.
    const auto bytes = monoWav(joined(sine(rate, 1000, 0.05, 1.0), sine(rate, 1000, 0.5, 3.0)));
    Rig rig;
    rig.watch(watched);
    ASSERT_TRUE(rig.list.isWatchingFolder());

    // Six pieces 900 ms apart, a little less than a tick: the copy takes four and a half seconds.
    bool listedWhileArriving = false, startedWhileArriving = false;
    int rowsWhileArriving = 0;
    {
        SlowCopy copy(bytes, target, 6, 900);
        ASSERT_TRUE(runUntil(
            [&] {
                if (copy.isDone())
                    return true;
                if (const auto file = listed(rig.list, target))
                {
                    listedWhileArriving = listedWhileArriving || (rig.list.isSettling(file.get()) && !file->isFinished());
                    startedWhileArriving = startedWhileArriving || file->isRunning() || file->isFinished();
                }
                rowsWhileArriving = juce::jmax(rowsWhileArriving, logRows().size());
                return false;
            },
            60000));
        ASSERT_TRUE(copy.succeeded());
    }
    EXPECT_TRUE(listedWhileArriving); // shown, as waiting, while it arrives
    EXPECT_FALSE(startedWhileArriving);
    EXPECT_EQ(rowsWhileArriving, 0);

    ASSERT_TRUE(rig.waitUntilSettled(60000));
    const auto file = listed(rig.list, target);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->isFinished()) << file->getRefusal();
    EXPECT_EQ(file->results.lengthInSamples, juce::int64(4 * rate));
    EXPECT_EQ(file->getChecksum(), juce::MD5(target).toHexString());
    ASSERT_EQ(logRows().size(), 1) << logRows().joinIntoString("\n");
    const auto [length, loudness] = lengthAndLoudness(logRows()[0]);
    EXPECT_EQ(length, "4 secs");
    // The quiet second lies below the relative gate of the loud part: the whole reads as the loud part.
    EXPECT_NEAR(loudness, loudnessOfTone(0.5), 0.3);

    // Ticks go on: a file that stays as it is is not measured again.
    pump(2500);
    EXPECT_TRUE(rig.list.isIdle());
    EXPECT_EQ(logRows().size(), 1);
}

TEST_F(WatchedFolder, AFileReplacedInPlaceByALouderOneIsAnalysedAgainAndLogged)
{
    struct Case
    {
        const char* name;
        bool watched;  // else added by hand and found changed when it is selected
        bool byRename; // else written over in place, as `cp` onto it does (the same inode)
    };
    const Case cases[] = {
        {"written over in the watched folder", true, false},
        {"a new render renamed onto its name in the watched folder", true, true},
        {"written over, added by hand, selected", false, false},
        {"a new render renamed onto its name, added by hand, selected", false, true},
    };
    const auto quiet = monoWav(sine(rate, 1000, 0.1, 2.0));
    const auto loud = monoWav(sine(rate, 1000, 0.5, 3.0));
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnalysisLog::defaultLogFile().deleteFile();
        const auto where = folder("case " + juce::String(n++));
        const auto target = where.getChildFile("programme.wav");
        ASSERT_TRUE(target.replaceWithData(quiet.getData(), quiet.getSize()));

        // Each case as a first run: the case before left its watch in the settings file.
        Settings::getSettingsFile().deleteFile();
        Rig rig;
        if (c.watched)
            rig.watch(where);
        else
            rig.list.addFile(target);
        // The folder is read at the timer's first tick.
        ASSERT_TRUE(runUntil([&] { return listed(rig.list, target) != nullptr && rig.list.isIdle(); }, 60000));
        const auto file = listed(rig.list, target);
        ASSERT_TRUE(file->isFinished()) << file->getRefusal();
        ASSERT_EQ(logRows().size(), 1) << logRows().joinIntoString("\n");

        if (c.byRename)
        {
            const auto render = where.getChildFile("programme.wav.part");
            ASSERT_TRUE(render.replaceWithData(loud.getData(), loud.getSize()));
            ASSERT_EQ(std::rename(render.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()), 0);
        }
        else
        {
            SlowCopy copy(loud, target, 1, 0);
            ASSERT_TRUE(runUntil([&] { return copy.isDone(); }, 60000));
            ASSERT_TRUE(copy.succeeded());
        }
        if (!c.watched)
        {
            // Nothing watches a file added by hand until it is selected.
            pump(1500);
            EXPECT_TRUE(file->isFinished());
            EXPECT_EQ(logRows().size(), 1);
            rig.list.selectFile(file);
            EXPECT_FALSE(file->isFinished()); // its results were of the content that has gone
        }
        ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 2; }, 60000))
            << file->getRefusal() << "\n" << logRows().joinIntoString("\n");

        ASSERT_TRUE(file->isFinished()) << file->getRefusal();
        EXPECT_TRUE(file->getRefusal().isEmpty());
        EXPECT_NEAR(file->results.integratedLoudness, loudnessOfTone(0.5), 0.2); // what the page shows
        EXPECT_EQ(file->getChecksum(), juce::MD5(target).toHexString());
        const auto [length, loudness] = lengthAndLoudness(logRows()[1]);
        EXPECT_EQ(length, "3 secs");
        EXPECT_NEAR(loudness, loudnessOfTone(0.5), 0.2);
        EXPECT_NEAR(lengthAndLoudness(logRows()[0]).second, loudnessOfTone(0.1), 0.2);
    }
}

TEST_F(WatchedFolder, ASelectedFileThatIsStillArrivingIsNotStartedBeforeItHasSettled)
{
    // A file under analysis, and a file of the watched folder that is being copied in and is
    // clicked meanwhile: the click neither stops the file under analysis nor starts the one
    // still arriving, which is measured whole once its copy has ended.
    const auto watched = folder("drop box");
    const auto target = watched.getChildFile("incoming.wav");
    const auto bytes = monoWav(sine(rate, 1000, 0.25, 2.0));
    const auto other = audioFile("other.wav");
    writeWav(other, rate, {sine(rate, 1000, 0.1, 30.0)});

    Rig rig;
    rig.watch(watched);
    SlowCopy copy(bytes, target, 4, 900);
    ASSERT_TRUE(runUntil([&] { return listed(rig.list, target) != nullptr; }, 60000));
    const auto incoming = listed(rig.list, target);
    const auto running = rig.list.addFile(other);
    ASSERT_EQ(rig.list.getCurrentFile(), running);
    rig.list.selectFile(incoming);
    rig.list.queueForAnalysis(incoming); // as the page does for a click on an unfinished file
    EXPECT_EQ(rig.list.getCurrentFile(), running);
    EXPECT_TRUE(running->isRunning() || running->isFinished());
    EXPECT_TRUE(rig.list.isSettling(incoming.get()));
    EXPECT_FALSE(incoming->isRunning());
    EXPECT_TRUE(incoming->getRefusal().isNotEmpty()); // the page tells why it is not measured yet

    ASSERT_TRUE(runUntil([&] { return copy.isDone() && rig.list.isIdle(); }, 60000));
    ASSERT_TRUE(incoming->isFinished()) << incoming->getRefusal();
    EXPECT_EQ(incoming->results.lengthInSamples, juce::int64(2 * rate));
    EXPECT_TRUE(running->isFinished());
    EXPECT_EQ(loggedNames(), juce::StringArray("incoming.wav", "other.wav"));
}

TEST_F(WatchedFolder, FilesThatLandWithinTheFoldersTimeStepOfTheLastListingAreListedAndLogged)
{
    // A folder's modification time is coarse: whole seconds here, two on FAT. Files that land
    // within the same step as the change that was just listed leave it as it was. Here they are
    // a copy and a burst of renames (rsync, atomic saves), landed while the first file is new,
    // with the folder's time then put back as such a file system would show it: nothing else
    // changes in the folder afterwards.
    const auto watched = folder("drop box");
    const auto staging = folder("staging");
    const auto tone = monoWav(sine(rate, 1000, 0.25, 0.5));
    const auto first = watched.getChildFile("first.wav");
    ASSERT_TRUE(first.replaceWithData(tone.getData(), tone.getSize()));
    const char* const renamed[] = {"renamed 1.wav", "renamed 2.wav", "renamed 3.wav"};
    for (const auto* name : renamed)
        ASSERT_TRUE(staging.getChildFile(name).replaceWithData(tone.getData(), tone.getSize()));

    Rig rig;
    rig.watch(watched);
    ASSERT_TRUE(runUntil([&] { return listed(rig.list, first) != nullptr; }, 60000));
    struct stat before{};
    ASSERT_EQ(::stat(watched.getFullPathName().toRawUTF8(), &before), 0);

    const auto copied = watched.getChildFile("copied.wav");
    ASSERT_TRUE(copied.replaceWithData(tone.getData(), tone.getSize()));
    for (const auto* name : renamed)
        ASSERT_EQ(std::rename(staging.getChildFile(name).getFullPathName().toRawUTF8(),
                              watched.getChildFile(name).getFullPathName().toRawUTF8()),
                  0);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, watched.getFullPathName().toRawUTF8(), times, 0), 0);

    const juce::StringArray expected{"copied.wav", "first.wav", "renamed 1.wav", "renamed 2.wav", "renamed 3.wav"};
    EXPECT_TRUE(runUntil([&] { return rig.list.isIdle() && loggedNames() == expected; }))
        << loggedNames().joinIntoString(", ");
    EXPECT_EQ(rig.list.getNumFiles(), 5);
}

// A named pipe put in an analysed file's place has no writer: a blocking open of it waits for
// ever, on the message thread that starts the analysis. It is refused at once with the reason
// shown, and the list goes on watching: a file delivered afterwards is analysed and logged, and
// the list ends in order with the pipe still listed. A watchdog lets a waiting open go on, so
// that the test fails rather than hangs.
TEST_F(WatchedFolder, AFileReplacedByANamedPipeIsRefusedAndTheFolderIsStillWatched)
{
    const auto watched = folder("drop box");
    const auto target = watched.getChildFile("programme.wav");
    const auto bytes = monoWav(sine(rate, 1000, 0.1, 1.0));
    ASSERT_TRUE(target.replaceWithData(bytes.getData(), bytes.getSize()));
    const auto pipe = target.getFullPathName().toStdString();
    std::unique_ptr<pipetest::PipeWatchdog> watchdog;
    {
        // Added by hand, so that it is measured at once; it lies in the folder watched from then on.
        Rig rig;
        const auto file = rig.analyse(target);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->isFinished()) << file->getRefusal();
        ASSERT_EQ(logRows().size(), 1);
        rig.watch(watched);

        ASSERT_TRUE(pipetest::makePipe(pipe));
        // Found at a tick, settled over two more, then opened: well within the grace.
        watchdog = std::make_unique<pipetest::PipeWatchdog>(pipe, 15000);
        ASSERT_TRUE(runUntil([&] { return file->getRefusal().contains("not a regular file") && rig.list.isIdle(); },
                             30000))
            << file->getRefusal();
        EXPECT_FALSE(watchdog->releasedAWaitingReader());
        EXPECT_FALSE(file->isFinished());

        // Delivered whole, as `mv` from elsewhere on the disk does.
        const auto next = watched.getChildFile("next.wav");
        const auto scratch = home.getFolder().getChildFile("next.wav");
        ASSERT_TRUE(scratch.replaceWithData(bytes.getData(), bytes.getSize()));
        ASSERT_TRUE(scratch.moveFileTo(next));
        ASSERT_TRUE(runUntil(
            [&] {
                const auto arrived = listed(rig.list, next);
                return arrived != nullptr && arrived->isFinished() && rig.list.isIdle();
            },
            30000));
        EXPECT_EQ(logRows().size(), 2) << logRows().joinIntoString("\n");
        EXPECT_EQ(juce::File(csvFields(logRows()[1])[0]), next);
        EXPECT_EQ(listed(rig.list, target), file); // still listed, still refused
        EXPECT_TRUE(file->getRefusal().contains("not a regular file"));
    }
    EXPECT_FALSE(watchdog->releasedAWaitingReader());
}
