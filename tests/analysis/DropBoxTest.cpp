// The watched folder as a station's delivery drop box, at its edges: a drop box that is there
// only once a disk or a share is mounted, copies that pause for seconds, and a share that drops
// and comes back. Each delivery is logged once, whole, at its right reading. The list runs on its
// real timer under the message loop; the files are copied in by a thread of the test.

#include "AnalysisTestKit.h"
#include "common/TestShare.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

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

// A station that starts before its drop box is mounted (a NAS, a USB disk, a share mounted at
// login): the files stored with their checksums are listed at once, shown waiting for their
// folder, and when the share arrives none is logged again; its new delivery is. A file deleted
// from the share while the program was off leaves the list at the share's first listing and is
// forgotten, as a deleted file is: delivered again, it is logged again.
TEST_F(DropBox, AShareMountedAfterTheStartLogsNothingAgain)
{
    const auto watched = folder("share");
    const auto aside = audioFolder().getChildFile("share away");
    const auto tone = wavBytes(home.getFolder(), rate, {sine(rate, 1000, 0.25, 0.5)});
    const auto deliver = [&](const juce::File& where, const juce::String& name) {
        ASSERT_TRUE(where.getChildFile(name).replaceWithData(tone.getData(), tone.getSize()));
    };
    for (const auto* name : {"a.wav", "b.wav", "c.wav"})
        deliver(watched, name);
    {
        Rig rig;
        rig.watch(watched);
        ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 3; }, 60000));
    } // the settings store keeps the list, with its checksums

    const struct
    {
        const char* name;
        bool mountPoint; // an empty directory stands there, else nothing does
        const char* reason;
    } cases[] = {{"an empty mount point", true, "its folder is empty"}, {"no folder", false, "its folder is not there"}};
    int rows = 3;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        moveTo(watched, aside);
        if (c.mountPoint)
        {
            ASSERT_TRUE(watched.createDirectory());
        }
        Rig rig;
        rig.list.loadFromXml(*rig.settings.propertiesFile);
        ASSERT_EQ(rig.list.getNumFiles(), rows);
        // The ticks look for the folder, and list it when it is there.
        ASSERT_TRUE(runUntil([&] { return rig.list.getFile(0)->getRefusal().startsWith(c.reason); }, 30000))
            << rig.list.getFile(0)->getRefusal();
        for (int i = 0; i < rig.list.getNumFiles(); ++i)
        {
            EXPECT_FALSE(rig.list.getFile(i)->isFinished());
            EXPECT_TRUE(rig.list.isAwaitingFolder(rig.list.getFile(i).get()));
        }
        EXPECT_EQ(rig.list.getNumFiles(), rows);
        EXPECT_EQ(logRows().size(), rows);

        // The share arrives, with a new delivery.
        const auto delivery = juce::String("new ") + c.name + ".wav";
        deliver(aside, delivery);
        if (c.mountPoint)
        {
            ASSERT_TRUE(watched.deleteFile());
        }
        moveTo(aside, watched);
        ++rows;
        ASSERT_TRUE(runUntil(
            [&] {
                for (int i = 0; i < rig.list.getNumFiles(); ++i)
                    if (!rig.list.getFile(i)->isFinished())
                        return false;
                return rig.list.isIdle() && rig.list.getNumFiles() == rows && logRows().size() == rows;
            },
            60000))
            << logRows().joinIntoString("\n");
        pump(2500); // ticks go on: nothing more is logged
        EXPECT_EQ(logRows().size(), rows);
        EXPECT_EQ(loggedNames()[rows - 1], delivery);
    }

    // Deleted while the program was off: forgotten at the first listing.
    ASSERT_TRUE(watched.getChildFile("b.wav").deleteFile());
    {
        Rig rig;
        rig.list.loadFromXml(*rig.settings.propertiesFile);
        ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && rig.list.getNumFiles() == rows - 1; }, 60000));
        EXPECT_FALSE(rig.list.contains(watched.getChildFile("b.wav").getFullPathName()));
        deliver(watched, "b.wav");
        ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == rows + 1; }, 60000));
        EXPECT_EQ(loggedNames()[rows], "b.wav");
    }
}

/** Two disks that take turns at one mount point: folders renamed into its place (a link
    pointed elsewhere is the same to the list), or ext4 images mounted there through one loop
    device, as USB disks plugged in one after the other at one port are: the same device, and the
    same inode of the top folder, for both. Mounting needs root; elsewhere the loop disks say why
    not. */
class TwoDisks
{
public:
    TwoDisks(const juce::File& mountPoint, std::array<juce::File, 2> contents, bool throughLoop)
        : place(mountPoint), folders(std::move(contents))
    {
        if (!throughLoop)
            return;
        for (int i = 0; i < 2; ++i)
        {
            images[i] = folders[i].getFullPathName().toStdString() + ".img";
            if (!fixtures::runTool({"mkfs.ext4", "-q", "-F", "-d", folders[i].getFullPathName().toStdString(), images[i], "16M"}))
                failure = "mkfs.ext4 could not make a disk image";
        }
        const auto device = fixtures::pipedOutput({"losetup", "-f"});
        loopDevice = std::string(device.begin(), device.end());
        while (!loopDevice.empty() && std::isspace(static_cast<unsigned char>(loopDevice.back())))
            loopDevice.pop_back();
        if (loopDevice.empty() && failure.empty())
            failure = "no loop device (losetup -f)";
        if (failure.empty())
            place.createDirectory();
    }

    ~TwoDisks()
    {
        if (plugged >= 0)
            pullOut();
    }

    /** Empty when the disks can take turns; else why not. */
    const std::string& whyNot() const { return failure; }

    bool plugIn(int disk)
    {
        if (loopDevice.empty())
            return std::rename(folders[disk].getFullPathName().toRawUTF8(), place.getFullPathName().toRawUTF8()) == 0
                   && (plugged = disk) >= 0;
        const auto mountPoint = place.getFullPathName().toStdString();
        return fixtures::runTool({"losetup", loopDevice, images[disk]}) && fixtures::runTool({"mount", loopDevice, mountPoint})
               && (plugged = disk) >= 0;
    }

    bool pullOut()
    {
        const int disk = std::exchange(plugged, -1);
        if (loopDevice.empty())
            return std::rename(place.getFullPathName().toRawUTF8(), folders[disk].getFullPathName().toRawUTF8()) == 0;
        return fixtures::runTool({"umount", place.getFullPathName().toStdString()}) && fixtures::runTool({"losetup", "-d", loopDevice});
    }

private:
    const juce::File place;
    const std::array<juce::File, 2> folders;
    std::string images[2];
    std::string loopDevice; // empty for folders renamed into place
    std::string failure;
    int plugged = -1;
};

// Disks swapped at one mount point (a station that rotates its USB disks, a link pointed
// elsewhere): while disk B stands in the folder's place its files are listed and logged, and
// disk A's leave the list but keep their checksums, also over a restart; A back logs nothing of
// A again.
TEST_F(DropBox, DisksSwappedAtOneMountPointLogEachFileOnce)
{
    const auto tone = wavBytes(home.getFolder(), rate, {sine(rate, 1000, 0.25, 0.5)});
    const struct
    {
        const char* name;
        bool restart; // the program quits and starts again while disk B is there
        bool throughLoop;
    } cases[] = {{"folders, within a run", false, false},
                 {"folders, over a restart", true, false},
                 {"ext4 disks through one loop device, over a restart", true, true}};
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnalysisLog::defaultLogFile().deleteFile();
        Settings::getSettingsFile().deleteFile();
        const auto diskA = folder("disk A " + juce::String(n));
        const auto diskB = folder("disk B " + juce::String(n));
        for (const auto* name : {"a1.wav", "a2.wav"})
            ASSERT_TRUE(diskA.getChildFile(name).replaceWithData(tone.getData(), tone.getSize()));
        ASSERT_TRUE(diskB.getChildFile("b1.wav").replaceWithData(tone.getData(), tone.getSize()));
        const auto watched = audioFolder().getChildFile("usb " + juce::String(n++));
        TwoDisks disks(watched, {diskA, diskB}, c.throughLoop);
        if (!disks.whyNot().empty())
        {
            std::printf("not tried: %s: %s\n", c.name, disks.whyNot().c_str());
            continue;
        }
        const auto namesOf = [](const AnalysisFileList& list) {
            juce::StringArray names;
            for (int i = 0; i < list.getNumFiles(); ++i)
                names.add(list.getFile(i)->getName());
            return names;
        };
        const auto settledOn = [&](const AnalysisFileList& list, const juce::StringArray& names, int logged) {
            return runUntil(
                [&] {
                    for (int i = 0; i < list.getNumFiles(); ++i)
                        if (!list.getFile(i)->isFinished())
                            return false;
                    return list.isIdle() && namesOf(list) == names && logRows().size() == logged;
                },
                60000);
        };

        auto rig = std::make_unique<Rig>();
        ASSERT_TRUE(disks.plugIn(0));
        rig->watch(watched);
        ASSERT_TRUE(settledOn(rig->list, {"a1.wav", "a2.wav"}, 2));

        ASSERT_TRUE(disks.pullOut());
        ASSERT_TRUE(disks.plugIn(1));
        ASSERT_TRUE(settledOn(rig->list, {"b1.wav"}, 3)) << namesOf(rig->list).joinIntoString(", ");
        EXPECT_EQ(rig->list.getNumFilesAway(), 2);
        if (c.restart)
        {
            rig.reset();
            rig = std::make_unique<Rig>();
            rig->list.loadFromXml(*rig->settings.propertiesFile);
            ASSERT_TRUE(settledOn(rig->list, {"b1.wav"}, 3)) << namesOf(rig->list).joinIntoString(", ");
            EXPECT_EQ(rig->list.getNumFilesAway(), 2);
        }

        ASSERT_TRUE(disks.pullOut());
        ASSERT_TRUE(disks.plugIn(0));
        ASSERT_TRUE(settledOn(rig->list, {"a1.wav", "a2.wav"}, 3)) << namesOf(rig->list).joinIntoString(", ");
        pump(2500); // ticks go on: nothing more is logged
        EXPECT_EQ(logRows().size(), 3) << logRows().joinIntoString("\n");
        EXPECT_EQ(rig->list.getNumFilesAway(), 1); // b1.wav, kept for disk B
        rig.reset(); // before its disk goes
    }
}

// A drop box on a share that stops answering (a NAS that reboots under a hard mount, a USB disk
// whose driver hangs): the window's thread goes on meanwhile, and what the share holds is taken
// up once it answers again. Here the share is a real FUSE mount whose daemon is stopped: every
// call into it waits in the kernel until it runs again.
TEST_F(DropBox, AShareThatStopsAnsweringHoldsUpNothingElse)
{
    TestShare share(audioFolder().getChildFile("nas"), audioFolder().getChildFile("mnt"));
    KESTAL_REQUIRE_TEST_SHARE(share);
    const auto tone = wavBytes(home.getFolder(), rate, {sine(rate, 1000, 0.25, 0.5)});
    const auto deliver = [&](const juce::File& where, const juce::String& name) {
        ASSERT_TRUE(where.getChildFile(name).replaceWithData(tone.getData(), tone.getSize()));
    };
    deliver(share.backing(), "a.wav");
    Rig rig;
    rig.watch(share.mountPoint());
    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 1; }, 60000));

    // Stopped for at most the guard: if anything on the message thread waited for the share,
    // the test's own timer would not tick until the guard let the share go on.
    ASSERT_TRUE(share.stopAnswering(30000));
    // The ticks below begin once the list's look at the share waits: none of them would come
    // while the message thread waited for it.
    ASSERT_TRUE(runUntil([&] { return share.waitForACallThatWaits(100); }, 60000));
    struct Ticks : juce::Timer
    {
        std::atomic<int> count{0};
        void timerCallback() override { ++count; }
    } ticks;
    ticks.startTimer(100);
    ASSERT_TRUE(runUntil([&] { return ticks.count >= 30 || share.guardFired(); }, 60000));
    EXPECT_FALSE(share.guardFired());
    rig.list.selectFile(rig.list.getFile(0)); // a click on its file: looked at with the share
    ticks.count = 0;
    ASSERT_TRUE(runUntil([&] { return ticks.count >= 5 || share.guardFired(); }, 60000));
    EXPECT_FALSE(share.guardFired());

    // Another folder is watched, and its delivery logged, while the share still does not answer.
    const auto local = folder("local");
    deliver(local, "b.wav");
    rig.settings.folderWatch = local.getFullPathName();
    ASSERT_TRUE(runUntil([&] { return logRows().size() == 2 || share.guardFired(); }, 60000));
    EXPECT_FALSE(share.guardFired());
    EXPECT_EQ(loggedNames()[1], "b.wav");

    // Back to the share, which answers again with a new delivery: that is logged, a.wav is not.
    rig.settings.folderWatch = share.mountPoint().getFullPathName();
    pump();
    deliver(share.backing(), "c.wav");
    EXPECT_FALSE(share.guardFired());
    ASSERT_TRUE(share.answerAgain());
    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 3; }, 60000));
    pump(2500); // ticks go on: nothing more is logged
    EXPECT_EQ(loggedNames(), juce::StringArray("a.wav", "b.wav", "c.wav"));
}

// A share that the user may not list (a drop box of the FTP daemon's, mode 0700): the list says
// why in the system's words, keeps its files, and reads the folder once it may.
TEST_F(DropBox, AShareThatRefusesItsListingSaysWhyAndIsReadOnceItMay)
{
    TestShare share(audioFolder().getChildFile("nas"), audioFolder().getChildFile("mnt"));
    KESTAL_REQUIRE_TEST_SHARE(share);
    const auto tone = wavBytes(home.getFolder(), rate, {sine(rate, 1000, 0.25, 0.5)});
    ASSERT_TRUE(share.backing().getChildFile("a.wav").replaceWithData(tone.getData(), tone.getSize()));
    Rig rig;
    rig.watch(share.mountPoint());
    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 1; }, 60000));

    ASSERT_TRUE(share.refuseListing());
    ASSERT_TRUE(share.backing().getChildFile("b.wav").replaceWithData(tone.getData(), tone.getSize()));
    ASSERT_TRUE(runUntil([&] { return rig.list.getListingFailure().isNotEmpty(); }, 60000));
    EXPECT_EQ(rig.list.getListingFailure(), "Permission denied");
    EXPECT_EQ(rig.list.getNumFiles(), 1); // a.wav stays, with its checksum

    ASSERT_TRUE(share.allowListing());
    ASSERT_TRUE(runUntil([&] { return rig.list.isIdle() && logRows().size() == 2; }, 60000));
    EXPECT_TRUE(rig.list.getListingFailure().isEmpty());
    EXPECT_EQ(loggedNames(), juce::StringArray("a.wav", "b.wav"));
}
