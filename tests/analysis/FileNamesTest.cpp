// Files whose names are not UTF-8, or hold a line break: listed from the watched folder, opened,
// analysed, shown and logged by names people can read, and kept in the settings by paths that
// lead back to the very files, with their checksums.

#include "AnalysisTestKit.h"
#include "FileNamesKit.h"

#include <map>

using namespace analysistest;
using namespace filenamestest;

namespace
{
constexpr double rate = 48000.0;

class FileNames : public AnalysisTest
{
protected:
    /** A tone's WAV bytes, a different loudness for each `n`. */
    juce::MemoryBlock toneBytes(int n) const
    {
        return wavBytes(home.getFolder(), rate, {sine(rate, 1000, 0.05 * (n + 1), 0.3)});
    }

    /** The listed file whose path has these bytes, or null. */
    static AnalysisFile::Ptr listed(const AnalysisFileList& list, const std::string& path)
    {
        for (int i = 0; i < list.getNumFiles(); ++i)
            if (filenames::native(list.getFile(i)->file) == path)
                return list.getFile(i);
        return nullptr;
    }

    RemovedAtEnd made; // before the home folder goes
};
} // namespace

// A damaged file with such a name is listed too, and tells why it was not analysed.
TEST_F(FileNames, AWatchedFolderListsAnalysesAndShowsFilesOfAnyName)
{
    const auto folder = audioFile("drop box");
    ASSERT_TRUE(folder.createDirectory());
    const auto names = awkwardNames();
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(writeBytes(made.add(childPath(folder, names[i].bytes)), toneBytes(static_cast<int>(i))));
    const auto damaged = made.add(childPath(folder, "d\xe9" "fectueux.wav"));
    ASSERT_TRUE(writeBytes(damaged, juce::MemoryBlock("RIFF and nothing more", 21)));

    Rig rig;
    rig.watch(folder);
    ASSERT_TRUE(runUntil([&] { return rig.list.getNumFiles() == int(names.size()) + 1 && rig.list.isIdle(); }, 30000))
        << rig.list.getNumFiles() << " listed";

    juce::StringArray shownPaths;
    const auto shownFolder = filenames::forDisplay(folder.getFullPathName());
    for (const auto& name : names)
    {
        SCOPED_TRACE(name.shown);
        const auto path = childPath(folder, name.bytes);
        const auto file = listed(rig.list, path);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->isFinished()) << file->getRefusal();
        EXPECT_EQ(file->getName(), name.shown); // what the page's list and title show
        EXPECT_EQ(file->getChecksum(), checksumOf(path));
        shownPaths.add(shownFolder + "/" + name.shown);
    }
    const auto refused = listed(rig.list, damaged);
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->isFinished());
    EXPECT_EQ(refused->getName(), juce::String::fromUTF8("d\xc3\xa9" "fectueux.wav"));
    EXPECT_TRUE(refused->getRefusal().isNotEmpty());

    // One row each, named as people read the name.
    juce::StringArray logged;
    for (const auto& row : logRows())
        logged.add(csvFields(row)[0]);
    logged.sort(false);
    shownPaths.sort(false);
    EXPECT_EQ(logged, shownPaths);
}

// The stored list is read back on the next start: every path must lead to the same file, and
// bring its checksum, or the file is logged again at every start. XML reads a carriage return
// in text as a line feed; the rest of these come through text as they are. The formats that
// are not WAV are opened by the other readers (FFmpeg's among them), by the same bytes.
TEST_F(FileNames, AStoredListGivesBackEveryPathWithItsChecksum)
{
    const struct
    {
        std::string name;
        std::vector<std::string> codec; // FFmpeg's encoder, or none for a WAV tone
    } cases[] = {
        {"cr\r.wav", {}},
        {"cr lf\r\n.wav", {}},
        {"lf\n.wav", {}},
        {"tab\t.wav", {}},
        {"& <xml> \"'.wav", {}},
        {"control\x01.wav", {}},
        {"caf\xe9.wav", {}},
        {"really U+F7E9 \xef\x9f\xa9.wav", {}},
        {"plain.wav", {}},
        {"M\xfcller Promo.mp3", {"-c:a", "libmp3lame"}},
        {"\xc9t\xe9.m4a", {"-c:a", "aac"}},
        {"d\xe9j\xe0 vu.flac", {"-c:a", "flac"}},
        {"\xfc.ogg", {"-c:a", "libvorbis"}},
    };
    std::map<std::string, juce::String> expected;
    {
        Rig rig;
        int n = 0;
        for (const auto& c : cases)
        {
            const auto path = made.add(childPath(audioFolder(), c.name));
            if (c.codec.empty())
                ASSERT_TRUE(writeBytes(path, toneBytes(n++)));
            else
                fixtures::encode("sine=frequency=1000:sample_rate=48000:duration=0.5", c.codec, path);
            expected[path] = checksumOf(path);
            ASSERT_NE(rig.list.addFile(programFile(path)), nullptr) << c.name;
        }
        ASSERT_TRUE(rig.waitUntilIdle());
        ASSERT_EQ(checksums(rig.list), expected);
        ASSERT_EQ(logRows().size(), int(std::size(cases)));
    } // the settings store writes the list as the program ends

    Rig rig;
    rig.list.loadFromXml(*rig.settings.propertiesFile);
    EXPECT_EQ(checksums(rig.list), expected);
    ASSERT_TRUE(rig.waitUntilIdle());
    EXPECT_EQ(logRows().size(), int(std::size(cases))) << "nothing logged again";
}
