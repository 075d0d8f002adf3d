/*
 * Tests AnalysisFileList through the test kit's Rig: ordering by name, one entry per path, a queue
 * that analyses one file at a time and lets the selection jump ahead, removal, saving and
 * restoring with checksums, and following a watched folder. Most tests add generated sine tones
 * and wait for the rig or list to go idle before reading the log's rows. That way each expectation
 * rests on finished analyses rather than on timing.
 */
#include "AnalysisTestKit.h"
#include "analysis/readers/FileFormats.h"

using namespace analysistest;

namespace
{
/** Counts the list's change messages. */
struct ChangeCounter : juce::ChangeListener
{
    // The listener stays registered exactly as long as this object lives, so the broadcaster never
    // calls a destroyed counter.
    explicit ChangeCounter(juce::ChangeBroadcaster& b) : broadcaster(b) { broadcaster.addChangeListener(this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener(this); }
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

class AnalysisFileListTest : public AnalysisTest
{
protected:
    // A mono 1 kHz sine at 48 kHz, 0.2 s long by default, written into the shared audio folder.
    juce::File tone(const juce::String& name, double seconds = 0.2, double amplitude = 0.3)
    {
        return toneIn(audioFolder(), name, seconds, amplitude);
    }

    // Static so that the folder tests can write into subfolders they create themselves.
    static juce::File toneIn(const juce::File& folder, const juce::String& name, double seconds = 0.2, double amplitude = 0.3)
    {
        const auto file = folder.getChildFile(name);
        writeWav(file, 48000, Channels{sine(48000, 1000, amplitude, seconds)});
        return file;
    }

    static juce::StringArray names(const AnalysisFileList& list)
    {
        juce::StringArray result;
        for (int i = 0; i < list.getNumFiles(); ++i)
            result.add(list.getFile(i)->getName());
        return result;
    }

    /** The Name fields of the log's rows, as file names, in the order written. */
    static juce::StringArray loggedNames()
    {
        juce::StringArray result;
        // The first CSV field holds the full path; only the file name is compared.
        for (const auto& row : logRows())
            result.add(juce::File(csvFields(row)[0]).getFileName());
        return result;
    }
};
} // namespace

TEST(AnalysisFileListOrder, NamesWithoutExtensionByCodePoint)
{
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache(1);
    // The format manager has no formats registered: these cases rest on the paths alone.
    const auto file = [&](const char* path) { return AnalysisFile::Ptr(new AnalysisFile(juce::File(path), formats, cache)); };
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    // Traced by code point: 'A' (0x41) precedes 'a'; a.flac and a.wav compare equal once
    // extensions are dropped; the folder is ignored, so b follows a; "a.b" follows its prefix "a";
    // 'Z' (0x5A) precedes 'a' (0x61); é (U+00E9) follows z (U+007A).
    const Case cases[] = {
        {"/x/A.wav", "/x/a.wav", -1}, {"/x/a.flac", "/x/a.wav", 0}, {"/x/b.wav", "/y/a.mp3", 1},
        {"/x/a.b.wav", "/x/a.wav", 1}, {"/x/Z.wav", "/x/a.wav", -1}, {"/x/\xc3\xa9.wav", "/x/z.wav", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnalysisFileList::compareElements(file(c.a), file(c.b)), c.order) << c.a << " " << c.b;
}

TEST_F(AnalysisFileListTest, FilesAreKeptSortedAndListedOncePerPath)
{
    Rig rig;
    for (const char* name : {"b.wav", "A.wav", "a.flac"})
        ASSERT_NE(rig.list.addFile(tone(name)), nullptr);
    // Sorted on insertion, whatever order the three were added in.
    EXPECT_EQ(names(rig.list), juce::StringArray("A.wav", "a.flac", "b.wav"));
    // a.mp3 compares equal to a.flac and lands after it.
    rig.list.addFile(tone("a.mp3"));
    EXPECT_EQ(names(rig.list), juce::StringArray("A.wav", "a.flac", "a.mp3", "b.wav"));

    // The same path as the tone written above, so nothing new is listed.
    EXPECT_EQ(rig.list.addFile(audioFile("b.wav")), nullptr);             // listed already
    EXPECT_EQ(rig.list.addFile(audioFile("missing.wav")), nullptr);       // not there
    EXPECT_EQ(rig.list.addFile(audioFolder()), nullptr);                   // a folder
    EXPECT_EQ(rig.list.addFile(juce::File()), nullptr);                    // no path
    EXPECT_TRUE(rig.list.contains(audioFile("b.wav").getFullPathName()));
    EXPECT_FALSE(rig.list.contains(audioFile("B.wav").getFullPathName())); // case counts
    EXPECT_EQ(rig.list.getNumFiles(), 4);
    ASSERT_TRUE(rig.waitUntilIdle());

    // Chosen or dropped paths are listed only when a reader opens them.
    audioFile("text.wav").replaceWithText("not audio");
    // Of these six paths only c.wav is added, and only once. text.wav does not open as audio,
    // nothing.wav does not exist, the folder is not a file, the path is relative, and c.wav
    // appears twice.
    rig.list.addFiles({audioFile("text.wav").getFullPathName(), tone("c.wav").getFullPathName(),
                       audioFile("nothing.wav").getFullPathName(), audioFolder().getFullPathName(), "relative.wav",
                       audioFile("c.wav").getFullPathName()},
                      rig.processor.getFormats());
    EXPECT_EQ(names(rig.list), juce::StringArray("A.wav", "a.flac", "a.mp3", "b.wav", "c.wav"));
    ASSERT_TRUE(rig.waitUntilIdle());
}

TEST_F(AnalysisFileListTest, OneAtATimeInQueueOrderAndTheSelectionJumpsTheQueue)
{
    // Written first, so that the three are queued at once, while the first has just started.
    const juce::File written[] = {tone("1.wav", 10.0, 0.1), tone("2.wav", 10.0, 0.2), tone("3.wav", 10.0, 0.3)};
    Rig rig;
    const auto first = rig.list.addFile(written[0]);
    const auto second = rig.list.addFile(written[1]);
    const auto third = rig.list.addFile(written[2]);
    // The first file added starts at once; the rest wait in the queue.
    EXPECT_EQ(rig.list.getCurrentFile(), first);
    EXPECT_TRUE(first->isRunning());
    EXPECT_FALSE(second->isRunning());

    // Selecting a queued file stops the running one and discards its partial blocks.
    rig.list.selectFile(third);
    EXPECT_EQ(rig.list.getSelectedFile(), third);
    EXPECT_EQ(rig.list.getSelectedIndex(), 2);
    EXPECT_EQ(rig.list.getCurrentFile(), third);
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(first->results.blocks.isEmpty());

    ASSERT_TRUE(rig.waitUntilIdle());
    // The selected file ran first; the stopped one kept its place at the head of the queue.
    EXPECT_EQ(loggedNames(), juce::StringArray("3.wav", "1.wav", "2.wav"));
    for (const auto& file : {first, second, third})
    {
        EXPECT_TRUE(file->isFinished());
        // The 10 s tones yield 1000 blocks each.
        EXPECT_EQ(file->results.blocks.size(), 1000); // the stopped file started again from the beginning
    }

    // Selecting a finished file starts nothing.
    rig.list.selectFile(first);
    // A finished file is never queued again, so nothing is running.
    EXPECT_EQ(rig.list.getCurrentFile(), nullptr);
    EXPECT_EQ(rig.list.getSelectedFile(), first);
}

TEST_F(AnalysisFileListTest, AnEmptyQueueSelectsTheFirstFileWhenNothingIsSelected)
{
    Rig rig;
    rig.list.addFile(tone("b.wav"));
    rig.list.addFile(tone("a.wav"));
    // While the queue runs, nothing is selected automatically.
    EXPECT_EQ(rig.list.getSelectedFile(), nullptr);
    EXPECT_EQ(rig.list.getSelectedIndex(), -1);
    ASSERT_TRUE(rig.waitUntilIdle());
    // Once idle, index 0 is selected: a.wav, sorted first although it was added second.
    EXPECT_EQ(rig.list.getSelectedIndex(), 0);
    EXPECT_EQ(rig.list.getSelectedFile()->getName(), "a.wav");
}

TEST_F(AnalysisFileListTest, RemovingFiles)
{
    // a.wav is 10 s, so it is still being analysed when it is removed; the other two are short.
    const juce::File written[] = {tone("a.wav", 10.0), tone("b.wav", 0.5), tone("c.wav", 0.5)};
    Rig rig;
    ChangeCounter changes(rig.list);
    const auto a = rig.list.addFile(written[0]);
    const auto b = rig.list.addFile(written[1]);
    const auto c = rig.list.addFile(written[2]);

    // Removing a file that waits in the queue drops it from the queue too.
    rig.list.removeFile(2);
    // Removing the file under analysis stops it and starts the next one.
    rig.list.removeFile(0);
    EXPECT_FALSE(a->isRunning());
    EXPECT_FALSE(a->isFinished());
    EXPECT_EQ(rig.list.getCurrentFile(), b);
    EXPECT_EQ(names(rig.list), juce::StringArray("b.wav"));
    ASSERT_TRUE(rig.waitUntilIdle());
    EXPECT_EQ(loggedNames(), juce::StringArray("b.wav"));
    // c was removed from the queue before it started, so it never ran.
    EXPECT_FALSE(c->isFinished());

    // Removing the selected last file leaves no selection; an index out of range removes
    // nothing and still sends a change message, asynchronously.
    rig.list.selectFile(b);
    const int before = changes.count;
    rig.list.removeFile(-1);
    EXPECT_EQ(changes.count, before);
    // The change message arrives only once the message loop is pumped.
    pump();
    EXPECT_EQ(changes.count, before + 1);
    rig.list.removeFile(0);
    EXPECT_EQ(rig.list.getSelectedFile(), nullptr);
    EXPECT_EQ(rig.list.getNumFiles(), 0);
}

TEST_F(AnalysisFileListTest, TheStateIsSavedAndRestoredWithChecksums)
{
    const auto stateOf = [](juce::PropertySet& properties) { return properties.getValue(AnalysisFileList::stateKey); };
    juce::String saved;
    {
        Rig rig;
        rig.list.addFile(tone("b.wav"));
        rig.list.addFile(tone("a.wav"));
        ASSERT_TRUE(rig.waitUntilIdle());
        juce::PropertySet properties;
        rig.list.saveToXml(properties);
        saved = stateOf(properties);
    }
    const auto root = juce::parseXML(saved);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getTagName(), "Files");
    ASSERT_EQ(root->getNumChildElements(), 2);
    // Elements are written in list order, so a.wav comes first although b.wav was added first.
    EXPECT_EQ(root->getChildElement(0)->getAllSubText(), audioFile("a.wav").getFullPathName());
    EXPECT_EQ(root->getChildElement(0)->getStringAttribute("checksum"), juce::MD5(audioFile("a.wav")).toHexString());
    EXPECT_EQ(root->getChildElement(1)->getAllSubText(), audioFile("b.wav").getFullPathName());
    EXPECT_EQ(logRows().size(), 2);

    // The settings store wrote it at exit; the next run restores it and logs nothing again.
    Rig rig;
    EXPECT_EQ(stateOf(*rig.settings.propertiesFile), saved);
    rig.list.loadFromXml(*rig.settings.propertiesFile);
    // The restored files come back sorted.
    EXPECT_EQ(names(rig.list), juce::StringArray("a.wav", "b.wav"));
    ASSERT_TRUE(rig.waitUntilIdle());
    EXPECT_EQ(logRows().size(), 2);
}

TEST_F(AnalysisFileListTest, RestoringTakesFileElementsOfAnyCaseAndSkipsTheRest)
{
    const auto a = tone("a.wav");
    const auto b = tone("b.wav");
    struct Case
    {
        juce::String xml;
        juce::StringArray restored;
    };
    // First case: the wrong checksum "00" still restores a.wav, and the Other element is skipped.
    // Second case: any root tag is accepted, FILE in upper case counts, and a missing file, a
    // relative path and an empty element are all skipped. Third case: unterminated XML restores
    // nothing; so does an empty string.
    const Case cases[] = {
        {"<Files><file checksum=\"00\">" + a.getFullPathName() + "</file><Other>" + b.getFullPathName() + "</Other></Files>",
         {"a.wav"}},
        {"<Anything><FILE>" + b.getFullPathName() + "</FILE><File>" + audioFile("gone.wav").getFullPathName() +
             "</File><File>relative.wav</File><File></File><File>" + a.getFullPathName() + "</File></Anything>",
         {"a.wav", "b.wav"}},
        {"<Files><File>" + a.getFullPathName(), {}}, // not XML
        {"", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        Rig rig;
        rig.settings.propertiesFile->setValue(AnalysisFileList::stateKey, c.xml);
        rig.list.loadFromXml(*rig.settings.propertiesFile);
        EXPECT_EQ(names(rig.list), c.restored);
        ASSERT_TRUE(rig.waitUntilIdle());
    }
}

TEST_F(AnalysisFileListTest, AListThatWasNeverRestoredLeavesTheStoredStateAlone)
{
    const juce::String stored = "<Files><File>/elsewhere/a.wav</File></Files>";
    {
        // This rig never calls loadFromXml, so its exit must not overwrite the stored state.
        Rig rig;
        rig.settings.propertiesFile->setValue(AnalysisFileList::stateKey, stored);
    }
    Rig rig;
    EXPECT_EQ(rig.settings.propertiesFile->getValue(AnalysisFileList::stateKey), stored);
}

TEST_F(AnalysisFileListTest, TheWatchedFolderIsFollowedAndOneNewFileAddsOneRow)
{
    // More files than the listing reads in one slice, so that it reports while still reading.
    // Most are not audio (they are listed, and end at once), which keeps the test quick.
    const auto folder = audioFolder().getChildFile("watched");
    folder.createDirectory();
    // 110 junk files, two tones at the top, a text file and a tone in a subfolder. Only the
    // top-level .wav files count: 112 of them, plus elsewhere.wav, make 113.
    for (int i = 0; i < 110; ++i)
        folder.getChildFile("junk " + juce::String(i).paddedLeft('0', 3) + ".wav").replaceWithText("not audio");
    toneIn(folder, "tone 1.wav");
    toneIn(folder, "tone 2.wav");
    folder.getChildFile("notes.txt").replaceWithText("not audio");
    folder.getChildFile("sub").createDirectory();
    toneIn(folder.getChildFile("sub"), "inner.wav");

    Rig rig;
    const auto elsewhere = rig.list.addFile(tone("elsewhere.wav"));
    rig.settings.folderWatch = folder.getFullPathName();
    rig.settings.folderWatchEnabled = 1;
    pump();
    ASSERT_TRUE(rig.list.isWatchingFolder());
    const auto settled = [&](int files) {
        // The 120 s limit leaves room for reading the 110 junk files.
        return runUntil([&] { return rig.list.getNumFiles() == files && rig.list.isIdle(); }, 120000);
    };
    ASSERT_TRUE(settled(113));
    pump(1500); // more ticks: nothing changes
    EXPECT_EQ(rig.list.getNumFiles(), 113);
    // Three rows: elsewhere.wav and the two top-level tones. The junk files are listed but
    // refused, and refusals add no rows.
    EXPECT_EQ(logRows().size(), 3);

    // A new file: the listing of the changed folder is read afresh, and only the new file is
    // new to the list. Every file listed before is still the same object, checksum and all.
    juce::ReferenceCountedArray<AnalysisFile> before;
    for (int i = 0; i < rig.list.getNumFiles(); ++i)
        before.add(rig.list.getFile(i));
    toneIn(folder, "tone new.wav");
    ASSERT_TRUE(settled(114));
    pump(1500);
    EXPECT_EQ(rig.list.getNumFiles(), 114);
    EXPECT_EQ(logRows().size(), 4);
    EXPECT_EQ(loggedNames().strings.getLast(), "tone new.wav");
    for (auto* file : before)
        EXPECT_GE(rig.list.indexOfFile(file), 0) << file->getName();

    // A file that leaves the folder leaves the list; files from elsewhere stay.
    ASSERT_TRUE(folder.getChildFile("tone 1.wav").deleteFile());
    ASSERT_TRUE(settled(113));
    // Removal follows the folder only; a file added by hand from elsewhere is untouched.
    EXPECT_TRUE(rig.list.contains(elsewhere->file.getFullPathName()));
    EXPECT_FALSE(rig.list.contains(folder.getChildFile("tone 1.wav").getFullPathName()));

    // Switching watching off stops the timer; a folder that does not exist does not start it.
    rig.settings.folderWatchEnabled = 0;
    pump();
    EXPECT_FALSE(rig.list.isWatchingFolder());
    // Watching a folder that does not exist starts no timer, even with watching enabled.
    rig.settings.folderWatch = folder.getChildFile("missing").getFullPathName();
    rig.settings.folderWatchEnabled = 1;
    pump();
    EXPECT_FALSE(rig.list.isWatchingFolder());
}

TEST_F(AnalysisFileListTest, AListingThatFindsNothingRemovesTheFolderFiles)
{
    const auto folder = audioFolder().getChildFile("watched");
    folder.createDirectory();
    const auto inside = toneIn(folder, "inside.wav");
    Rig rig;
    rig.list.addFile(inside);
    rig.list.addFile(tone("outside.wav"));
    ASSERT_TRUE(rig.waitUntilIdle());
    // Deleted before watching starts, so the first listing finds no audio. inside.wav, though
    // added by hand, is removed because it lies in the watched folder.
    ASSERT_TRUE(inside.deleteFile());
    rig.settings.folderWatch = folder.getFullPathName();
    rig.settings.folderWatchEnabled = 1;
    ASSERT_TRUE(runUntil([&] { return rig.list.getNumFiles() == 1; }));
    EXPECT_EQ(names(rig.list), juce::StringArray("outside.wav"));
}

TEST_F(AnalysisFileListTest, AFolderWatchedBeforeTheFormatsAreKnownIsReadOnceTheyAre)
{
    // The settings store starts watching as it loads, before the Processor exists.
    const auto folder = audioFolder().getChildFile("watched");
    folder.createDirectory();
    toneIn(folder, "early.wav");
    std::atomic<float> offset{0.0f};
    juce::Value loudnessAlarm(2.0), peakAlarm(-3.0), seconds(10.0);
    // A list built alone, with no formats set, as the settings store has it while it loads.
    AnalysisFileList list(&offset, &loudnessAlarm, &peakAlarm, &seconds);
    list.watchFolder = folder.getFullPathName();
    list.watchEnabled = 1;
    pump(2500);
    // 2.5 s of pumping lists nothing while no formats are known.
    EXPECT_EQ(list.getNumFiles(), 0);

    juce::AudioFormatManager formats;
    registerFileFormats(formats);
    // Setting the formats is what lets the pending folder listing go ahead.
    list.setFormats(&formats);
    ASSERT_TRUE(runUntil([&] { return list.getNumFiles() == 1 && list.isIdle(); }));
    // On failure the file's refusal text is printed alongside the expectation.
    EXPECT_TRUE(list.getFile(0)->isFinished()) << list.getFile(0)->getRefusal();
}

TEST_F(AnalysisFileListTest, SavingWhileFilesAreAnalysedReadsWholeChecksums)
{
    Rig rig;
    for (int i = 0; i < 6; ++i)
        rig.list.addFile(tone(juce::String(i) + ".wav", 0.3, 0.1 * (i + 1)));
    juce::PropertySet properties;
    // Saves on every message-loop tick while analyses run, so some saves land mid-analysis.
    while (rig.list.getCurrentFile() != nullptr)
    {
        rig.list.saveToXml(properties);
        pump(1);
    }
    rig.list.saveToXml(properties);
    const auto root = properties.getXmlValue(AnalysisFileList::stateKey);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumChildElements(), 6);
    // Every stored checksum must equal the MD5 of the whole file, not of part of it.
    for (auto* element : root->getChildIterator())
        EXPECT_EQ(element->getStringAttribute("checksum"), juce::MD5(juce::File(element->getAllSubText())).toHexString());
}
