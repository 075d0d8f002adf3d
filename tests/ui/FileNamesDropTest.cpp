// Files whose names are not UTF-8 (Latin-1 or Windows-1252, as a disk written elsewhere leaves
// them) handed to the analysis page by JUCE: dropped (X11 drag and drop hands a file over as a
// percent-encoded URI of its bytes), or picked in the "+" button's dialog (JUCE's own browser,
// which reads the folder and holds each name as its bytes).

#include "AnalysisPageKit.h"
#include "ComponentSearch.h"
#include "X11TestTools.h"
#include "analysis/FileNamesKit.h"

#include <sys/stat.h>

#include <cctype>
#include <map>

using namespace analysispage;
using namespace filenamestest;

namespace
{
class FileNamesDrop : public AnalysisPageTest
{
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no display: the test script starts one";
        AnalysisPageTest::SetUp();
    }

    /** The file:// URI of a path given by its bytes, each byte outside ASCII's letters, digits
        and "/._-" percent-encoded, as file managers send them. */
    static juce::String uriOf(const std::string& path)
    {
        juce::String uri = "file://";
        for (const unsigned char c : path)
            if ((c < 0x80 && std::isalnum(c) != 0) || c == '/' || c == '.' || c == '_' || c == '-')
                uri << juce::String::charToString(static_cast<juce::juce_wchar>(c));
            else
                uri << "%" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2).toUpperCase();
        return uri;
    }
};
} // namespace

// Listed by the path that the watched folder and the stored list know it by (else it would be
// listed twice, and stored by bytes that are no text), and shown by its name.
TEST_F(FileNamesDrop, ADroppedFileWithALatin1NameIsListedByItsOwnPathAndShownByItsName)
{
    RemovedAtEnd made;
    const auto path = made.add(childPath(audioFolder(), "caf\xe9 cr\xe8me.wav"));
    ASSERT_TRUE(writeBytes(path, wavBytes(home.getFolder(), 48000, {sine(48000, 1000, 0.3, 0.5)})));
    openPage();
    auto& box = listBox();
    const auto target = static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(box.getPeer()->getNativeHandle()));
    const juce::Array<juce::Point<int>> dragPath{onScreen(page(), {5, 5}), onScreen(box, box.getLocalBounds().getCentre())};
    {
        XdndSource source(target, dragPath, {uriOf(path)});
        ASSERT_TRUE(runUntil([&] { return source.isDone(); }, 20000));
        EXPECT_EQ(source.getError(), "");
    }
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == 1; }, 10000));
    const auto file = list().getFile(0);
    EXPECT_EQ(file->file.getFullPathName(), filenames::fromNative(path));
    EXPECT_EQ(file->getName(), juce::String::fromUTF8("caf\xc3\xa9 cr\xc3\xa8me.wav"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(file->isFinished()) << file->getRefusal();
    EXPECT_EQ(file->getChecksum(), checksumOf(path));
}

namespace
{
class FileNamesChooser : public FileNamesDrop
{
protected:
    /** Clicks "+", and in its dialog opens `folder` (and then `subfolder`, given by its bytes,
        by its row's double-click), selects every row and presses "Open"; returns, once the page
        has taken them, how many files the dialog had chosen (-1 when it could not be driven). */
    int pickAll(const juce::File& folder, const std::string& subfolder = {})
    {
        auto* plus = findDescendant<juce::TextButton>(page(), "+");
        EXPECT_NE(plus, nullptr);
        if (plus == nullptr)
            return -1;
        clickCentre(*plus);
        juce::Component::SafePointer<juce::FileChooserDialogBox> dialog;
        EXPECT_TRUE(runUntil([&] {
            dialog = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
            return dialog != nullptr;
        }, 20000));
        if (dialog == nullptr)
            return -1;
        auto* browser = findDescendant<juce::FileBrowserComponent>(*dialog);
        auto* rows = findDescendant<juce::FileListComponent>(*dialog);
        auto* open = findDescendant<juce::TextButton>(*dialog, "Open");
        if (browser == nullptr || rows == nullptr || open == nullptr)
        {
            ADD_FAILURE() << "not the browser dialog";
            return -1;
        }
        browser->setRoot(folder);
        if (!subfolder.empty())
        {
            EXPECT_TRUE(runUntil([&] { return rowOf(*rows, subfolder) >= 0; }, 20000)) << "the folder's row";
            rows->selectRow(rowOf(*rows, subfolder));
            browser->fileDoubleClicked(rows->getSelectedFile(0)); // the row's double-click
        }
        // The browser reads the folder on its own thread, and its list box takes the rows when
        // the listing's message arrives: until then a selection takes none or only some.
        const auto entries = countEntries(subfolder.empty() ? filenames::native(folder) : subfolder);
        EXPECT_TRUE(runUntil([&] {
            if (rows->directoryContentsList.isStillLoading() || rowCount(*rows) != entries.all)
                return false;
            rows->selectRangeOfRows(0, entries.all - 1);
            return browser->getNumSelectedFiles() == entries.files;
        }, 20000)) << rowCount(*rows) << " of " << entries.all << " entries shown, "
                   << browser->getNumSelectedFiles() << " of " << entries.files << " files chosen";
        const int chosen = browser->getNumSelectedFiles();
        screenshot(subfolder.empty() ? "add-files-dialog" : "add-files-dialog-subfolder");
        open->triggerClick();
        // The page lets the dialog go right after it has taken the files.
        EXPECT_TRUE(runUntil([&] { return dialog == nullptr; }, 20000));
        return chosen;
    }

    /** The rows the browser's list shows (its model's count: the list box hides its own). */
    static int rowCount(juce::FileListComponent& rows) { return rows.getModel()->getNumRows(); }

    /** The row of the browser's list that holds the entry at this path (by its bytes), or -1. */
    static int rowOf(juce::FileListComponent& rows, const std::string& path)
    {
        for (int i = 0; i < rowCount(rows); ++i)
        {
            rows.selectRow(i);
            if (filenames::native(rows.getSelectedFile(0)) == path)
                return i;
        }
        return -1;
    }

    struct Entries
    {
        int all = 0, files = 0;
    };

    /** A folder's entries that the browser shows (not the hidden ones), and of them the files. */
    static Entries countEntries(const std::string& folder)
    {
        Entries n;
        if (DIR* dir = ::opendir(folder.c_str()))
        {
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                {
                    ++n.all;
                    n.files += entry->d_type == DT_REG ? 1 : 0;
                }
            ::closedir(dir);
        }
        return n;
    }
};
} // namespace

// The dialog shows every audio file of a folder (JUCE's own wildcard filter hid "caf\xe9.wav":
// it steps over the bytes after a Latin-1 letter, and with them the extension's dot). A file
// picked there is the very file the watched folder lists: listed once, by the path the folder
// and the stored list know it by (not by its bytes, which the stored list garbled), and logged
// once. A file in a folder whose own name is not UTF-8 is listed the same way, and each path
// leads back to its file at the next start.
TEST_F(FileNamesChooser, FilesPickedWithThePlusButtonAreListedOnceAndFoundAgainAtTheNextStart)
{
    RemovedAtEnd made;
    const auto watched = audioFile("drop box");
    ASSERT_TRUE(watched.createDirectory());
    auto awkward = awkwardNames();
    awkward.push_back({"na\xc3\xafve.wav", juce::String::fromUTF8("na\xc3\xafve.wav")}); // UTF-8 already
    // Latin-1 "a" with a grave accent before a space: juce::FileChooser's results came back as
    // the folder. (A longer name of this kind overruns JUCE's buffers where its browser lists it,
    // JUCE 7.0.5.)
    awkward.push_back({"\xe0 la.wav", juce::String::fromUTF8("\xc3\xa0 la.wav")});
    std::map<std::string, juce::String> expected; // each file's path by its bytes, and its checksum
    juce::StringArray shown;
    int n = 0;
    const auto tone = [&] { return wavBytes(home.getFolder(), 48000, {sine(48000, 1000, 0.02 * ++n, 0.5)}); };
    for (const auto& name : awkward)
    {
        const auto path = made.add(childPath(watched, name.bytes));
        ASSERT_TRUE(writeBytes(path, tone()));
        expected[path] = checksumOf(path);
        shown.add(name.shown);
    }
    const auto subfolder = made.add(childPath(watched, "Mike\x92s mixes"));
    ASSERT_EQ(::mkdir(subfolder.c_str(), 0755), 0);
    const auto inSubfolder = made.add(subfolder + "/caf\xe9 au lait.wav");
    ASSERT_TRUE(writeBytes(inSubfolder, tone()));

    openPage();
    rig->watch(watched);
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == int(awkward.size()) && rig->list.isIdle(); }, 60000))
        << list().getNumFiles() << " listed";

    EXPECT_EQ(pickAll(watched), int(awkward.size()));
    EXPECT_EQ(list().getNumFiles(), int(expected.size())) << "one row per file";
    EXPECT_EQ(checksums(list()), expected) << "by the path the folder lists";

    EXPECT_EQ(pickAll(watched, subfolder), 1);
    ASSERT_TRUE(waitUntilIdle());
    expected[inSubfolder] = checksumOf(inSubfolder);
    EXPECT_EQ(list().getNumFiles(), int(expected.size()));
    EXPECT_EQ(checksums(list()), expected);
    shown.add(juce::String::fromUTF8("caf\xc3\xa9 au lait.wav"));
    shown.sort(false);
    auto listedNames = names();
    listedNames.sort(false);
    EXPECT_EQ(listedNames.joinIntoString(" | "), shown.joinIntoString(" | "));
    EXPECT_EQ(logRows().size(), int(expected.size())) << logRows().joinIntoString("\n");
    screenshot("analysis-page-chosen-names");

    window.reset();
    rig.reset(); // the settings store writes the list as the program ends
    Rig again;
    again.list.loadFromXml(*again.settings.propertiesFile);
    EXPECT_EQ(checksums(again.list), expected);
    ASSERT_TRUE(again.waitUntilSettled());
    EXPECT_EQ(checksums(again.list), expected);
    EXPECT_EQ(logRows().size(), int(expected.size())) << "nothing logged again";
}
