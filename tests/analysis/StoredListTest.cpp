// The analysis list on disk while the program runs: a program that is killed, crashes or loses
// its power restores the list the settings file holds, and logs again every file whose checksum
// is not there. So each finished file's checksum reaches the file soon, and the other settings
// there stay those of the last orderly shutdown.

#include "AnalysisTestKit.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>

using namespace analysistest;

namespace
{
juce::PropertiesFile::Options plainOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return options;
}

/** The settings file as it is on disk now, read afresh. */
std::unique_ptr<juce::PropertiesFile> settingsOnDisk()
{
    return std::make_unique<juce::PropertiesFile>(Settings::getSettingsFile(), plainOptions());
}

/** The files the settings file on disk lists, each with its checksum. */
std::map<juce::String, juce::String> storedFiles()
{
    std::map<juce::String, juce::String> files;
    if (const auto root = settingsOnDisk()->getXmlValue(AnalysisFileList::stateKey))
        for (auto* element : root->getChildIterator())
            files[element->getAllSubText()] = element->getStringAttribute("checksum");
    return files;
}

/** Each file with the checksum of its content. */
std::map<juce::String, juce::String> withChecksums(const std::vector<juce::File>& files)
{
    std::map<juce::String, juce::String> expected;
    for (const auto& file : files)
        expected[file.getFullPathName()] = juce::MD5(file).toHexString();
    return expected;
}

/** Sets keys in the settings file on disk, as another instance of the program that quits does. */
void changeOnDisk(const std::vector<std::pair<const char*, juce::var>>& values)
{
    auto file = settingsOnDisk();
    for (const auto& [key, value] : values)
        file->setValue(key, value);
    ASSERT_TRUE(file->save());
}

/** The processor time the calling thread has used, in milliseconds: unlike the clock on the
    wall, it does not count the time a busy machine keeps the thread waiting for a processor. */
double threadCpuMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1.0e6;
}

/** The longest time the message thread worked without coming back to its messages: the
    processor time it used between two callbacks of a 5 ms timer. */
class MessageThreadWork : private juce::Timer
{
public:
    MessageThreadWork() { startTimer(5); }
    ~MessageThreadWork() override { stopTimer(); }

    void restart()
    {
        last = threadCpuMs();
        longest = 0.0;
    }

    /** The longest since restart(), once the work that ran last has been counted: the timer
        has come round once more. */
    double longestMs()
    {
        const int seen = ticks;
        runMessageLoopUntil([&] { return ticks != seen; }, 60000);
        return longest;
    }

private:
    void timerCallback() override
    {
        const double now = threadCpuMs();
        longest = std::max(longest, now - last);
        last = now;
        ++ticks;
    }

    double last = threadCpuMs();
    double longest = 0.0;
    int ticks = 0;
};

ino_t inodeOf(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

class StoredList : public AnalysisTest
{
protected:
    juce::File tone(const juce::String& name, double amplitude = 0.3)
    {
        const auto file = audioFile(name);
        writeWav(file, 48000, Channels{sine(48000, 1000, amplitude, 0.2)});
        return file;
    }

    /** The message loop runs until the settings file on disk lists exactly these files with
        their checksums; false when that takes longer than a store's delay allows. */
    static bool waitForStored(const std::vector<juce::File>& files)
    {
        const auto expected = withChecksums(files);
        return runUntil([&] { return storedFiles() == expected; }, Settings::analysisFilesStoreDelayMs + 1500);
    }
};
} // namespace

// Written as every save of the settings is: through a link to the file it leads to, which is
// replaced whole by a new file renamed over it; a store whose start said that it will not be
// saved writes nothing, and says nothing more.
TEST_F(StoredList, FinishedFilesReachTheSettingsFileWithTheirChecksumsWhileTheProgramRuns)
{
    const auto file = Settings::getSettingsFile();
    const auto folder = file.getParentDirectory();
    const auto linked = home.getFolder().getChildFile("dotfiles/kestal.xml");
    const struct
    {
        const char* name;
        std::function<void()> prepare;
        juce::File written;                 // where the list must be; none: nothing may be written
        std::function<bool()> isLeftAlone; // when nothing may be written
    } cases[] = {
        {"a settings file", [] {}, file, {}},
        {"a link to the settings file",
         [&] {
             ASSERT_TRUE(linked.getParentDirectory().createDirectory());
             ASSERT_EQ(::symlink(linked.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
         },
         linked, {}},
        {"a FIFO where the settings file would be",
         [&] { ASSERT_EQ(::mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0); }, {},
         [&] {
             struct stat info {};
             return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO(info.st_mode)
                    && folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size() == 1;
         }},
        {"a file where the settings folder would be",
         [&] {
             ASSERT_TRUE(folder.deleteRecursively());
             ASSERT_TRUE(folder.replaceWithText("not a folder\n"));
         },
         {}, [&] { return folder.existsAsFile() && folder.loadFileAsString().trim() == "not a folder"; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        folder.deleteRecursively();
        linked.getParentDirectory().deleteRecursively();
        AnalysisLog::defaultLogFile().deleteFile();
        ASSERT_TRUE(folder.createDirectory());
        c.prepare();
        const std::vector<juce::File> analysed{tone("b.wav"), tone("a.wav", 0.1)};

        testing::internal::CaptureStderr();
        Rig rig;
        const auto notice = rig.settings.getLoadNotice();
        for (const auto& f : analysed)
            rig.list.addFile(f);
        const bool idle = rig.waitUntilIdle();
        const auto rows = logRows().size();
        if (c.written != juce::File())
        {
            EXPECT_TRUE(waitForStored(analysed));
            EXPECT_EQ(rig.settings.getStoreFile(), c.written);
            EXPECT_EQ(c.written.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*").size(), 1)
                << "no temporary file left beside it";
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        }
        else
        {
            pump(Settings::analysisFilesStoreDelayMs + 300);
            EXPECT_TRUE(c.isLeftAlone());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestal Loudness Meter: " + notice + "\n")
                << "nothing said but what the start said";
        }
        ASSERT_TRUE(idle);
        EXPECT_EQ(rows, 2);
    }
}

// The other settings on disk stay those of the last orderly shutdown: what changed in this run
// is written when it ends, and what another instance of the program left there when it quit is
// not overwritten by the values this one read at its start.
TEST_F(StoredList, OnlyTheListIsBroughtUpToDateWhileTheProgramRuns)
{
    changeOnDisk({{"Scale range", 1}, {"Channel count", 6}});
    const auto first = tone("first.wav");
    const auto second = tone("second.wav", 0.1);
    {
        Rig rig;
        rig.settings.scaleRange = 2; // changed in this run
        rig.analyse(first);
        ASSERT_TRUE(waitForStored({first}));
        changeOnDisk({{"Graph mode", 2}}); // another instance quits

        rig.analyse(second);
        ASSERT_TRUE(waitForStored({first, second}));
        const auto disk = settingsOnDisk();
        EXPECT_EQ(disk->getIntValue("Scale range"), 1) << "this run's change waits for its end";
        EXPECT_EQ(disk->getIntValue("Channel count"), 6);
        EXPECT_EQ(disk->getIntValue("Graph mode"), 2) << "the other instance's setting stays";
    }
    // The orderly end writes this run's settings, as it always did.
    const auto disk = settingsOnDisk();
    EXPECT_EQ(disk->getIntValue("Scale range"), 2);
    EXPECT_EQ(storedFiles(), withChecksums({first, second}));
}

// JUCE's own save delay starts again at every change: a file finishing every few hundred
// milliseconds would keep the list off the disk for as long as they came. The first finish
// sets the time of the write, and later ones join it.
TEST_F(StoredList, AStreamOfFinishedFilesDoesNotPutTheWriteOff)
{
    constexpr int numFiles = 8, spacingMs = 300;
    Rig rig;
    std::vector<juce::File> analysed;
    std::vector<AnalysisFile::Ptr> added;
    juce::uint32 firstFinish = 0, lastStart = 0, storedAt = 0;
    const auto now = [] { return juce::Time::getMillisecondCounter(); };
    for (int i = 0; i < numFiles; ++i)
    {
        analysed.push_back(tone("stream " + juce::String(i) + ".wav", 0.05 * (i + 1)));
        const auto start = now();
        lastStart = start;
        added.push_back(rig.list.addFile(analysed.back()));
        ASSERT_NE(added.back(), nullptr);
        ASSERT_TRUE(runMessageLoopUntil(
            [&] {
                if (firstFinish == 0 && added[0]->isFinished())
                    firstFinish = now();
                if (storedAt == 0 && storedFiles().count(analysed[0].getFullPathName()) != 0)
                    storedAt = now();
                return rig.list.getCurrentFile() == nullptr && now() - start >= juce::uint32(spacingMs);
            },
            60000, 10));
        ASSERT_TRUE(added.back()->isFinished()) << added.back()->getRefusal();
    }
    ASSERT_NE(storedAt, 0u) << "stored while files went on finishing";
    EXPECT_LT(storedAt, lastStart) << "before the last file was added";
    EXPECT_LT(storedAt - firstFinish, juce::uint32(Settings::analysisFilesStoreDelayMs + 500));
    EXPECT_TRUE(waitForStored(analysed));
}

// A folder that stops taking writes while the program runs: said once on standard error, not
// at every finished file, and the list is written again once it can be.
TEST_F(StoredList, AListThatCannotBeWrittenIsToldOnce)
{
    const auto folder = Settings::getSettingsFile().getParentDirectory();
    const auto kept = home.getFolder().getChildFile("kept");
    Rig rig;
    const auto first = tone("first.wav");
    rig.analyse(first);
    ASSERT_TRUE(waitForStored({first}));

    ASSERT_TRUE(folder.moveFileTo(kept));
    ASSERT_TRUE(folder.replaceWithText("not a folder\n"));
    testing::internal::CaptureStderr();
    std::vector<juce::File> more;
    for (const char* name : {"second.wav", "third.wav"})
    {
        more.push_back(tone(name, 0.1 * double(more.size() + 1)));
        rig.analyse(more.back());
        pump(Settings::analysisFilesStoreDelayMs + 300);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestal Loudness Meter: the settings could not be written to "
                                                          + Settings::getSettingsFile().getFullPathName().quoted().toStdString()
                                                          + " (Not a directory).\n");
    EXPECT_EQ(logRows().size(), 3);

    ASSERT_TRUE(folder.deleteFile());
    ASSERT_TRUE(kept.moveFileTo(folder));
    const auto fourth = tone("fourth.wav", 0.4);
    rig.analyse(fourth);
    EXPECT_TRUE(waitForStored({first, more[0], more[1], fourth}));
}

// The file work of a store (the list's XML made, the settings file read, checked, parsed and
// written) is done on a thread of its own: at the store the message thread copies each listed
// file's path and checksum, and nothing more. So with a long list the longest the message
// thread works on end while files finish and the list is stored stays below what making the
// list's XML and parsing it once take on it, which it used to do, and more, at every store.
// Processor time, not time on the wall, so that a busy machine does not decide; and the best
// of three stores.
TEST_F(StoredList, StoringALongListLeavesItsFileWorkOffTheMessageThread)
{
    constexpr int numListed = 10000, numStores = 3;
    Rig rig;
    // Listed, then gone: each is refused at once when its turn comes, and stays listed.
    std::vector<juce::File> listed;
    for (int i = 0; i < numListed; ++i)
    {
        listed.push_back(audioFile("listed " + juce::String(i).paddedLeft('0', 5) + ".wav"));
        ASSERT_TRUE(listed.back().create());
        ASSERT_NE(rig.list.addFile(listed.back()), nullptr);
    }
    for (const auto& file : listed)
        ASSERT_TRUE(file.deleteFile());
    ASSERT_TRUE(rig.waitUntilIdle());

    double xmlMs = 1.0e9;
    for (int i = 0; i < 3; ++i)
    {
        juce::PropertySet state;
        const double start = threadCpuMs();
        rig.list.saveToXml(state);
        const auto parsed = juce::parseXML(state.getValue(AnalysisFileList::stateKey));
        xmlMs = std::min(xmlMs, threadCpuMs() - start);
        ASSERT_NE(parsed, nullptr);
        ASSERT_EQ(parsed->getNumChildElements(), numListed);
    }

    const auto stored = rig.settings.getStoreFile();
    MessageThreadWork work;
    std::vector<juce::File> analysed;
    double bestMs = 1.0e9;
    for (int i = 0; i < numStores; ++i)
    {
        analysed.push_back(tone("stored " + juce::String(i) + ".wav", 0.1 * (i + 1)));
        const auto before = inodeOf(stored);
        work.restart();
        const auto added = rig.list.addFile(analysed.back());
        ASSERT_NE(added, nullptr);
        ASSERT_TRUE(runUntil([&] { return added->isFinished() && inodeOf(stored) != before; }, 60000));
        bestMs = std::min(bestMs, work.longestMs());
    }
    const auto files = storedFiles();
    EXPECT_EQ(files.size(), size_t(numListed + numStores));
    for (const auto& [path, checksum] : withChecksums(analysed))
        EXPECT_EQ(files.count(path) != 0 ? files.at(path) : "(not stored)", checksum) << path;
    EXPECT_LT(bestMs, xmlMs) << "the message thread worked " << bestMs << " ms on end while the list was stored; making its XML and parsing it take "
                             << xmlMs << " ms";
}
