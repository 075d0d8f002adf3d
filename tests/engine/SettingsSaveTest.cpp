// A save of the settings that cannot be written whole, on a disk that fills up or past the
// file size limit: JUCE's own save does not notice a write that ends short and renames the part
// that fit over the settings, which the next start then sets aside as unreadable, every setting
// and the stored analysis list with it. Here the old file stays as it was, the failure is said
// with the system's reason, and the save goes through once the file can be written.

#include "engine/settings/ReportingPropertiesFile.h"
#include "engine/settings/SettingsFileCheck.h"
#include "engine/settings/WholeFile.h"

#include "MessageLoop.h"
#include "TemporaryHome.h"
#include "common/FileSizeLimit.h"
#include "common/FolderNames.h"
#include "common/Poll.h"
#include "common/SmallDisk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
/** `size` bytes of text, different for each `tag`. */
juce::MemoryBlock textOf(int size, const juce::String& tag)
{
    juce::MemoryOutputStream text;
    for (int line = 0; text.getDataSize() < (size_t) size; ++line)
        text << tag << " line " << line << " of the settings\n";
    juce::MemoryBlock bytes(text.getData(), (size_t) size);
    return bytes;
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

mode_t permissionsOf(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : 0;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
} // namespace

// The new contents replace the file only when every byte of them is on the disk: with the limit
// inside them the first write ends short and the next fails, or the first fails at once; the old
// file stays byte for byte, and nothing is left beside it. A file that is written keeps the old
// one's permissions.
TEST(WholeFile, ReplacesTheFileOnlyWhenEveryByteIsWritten)
{
    TemporaryHome home;
    const auto folder = home.getFolder().getChildFile("Kestal");
    const auto file = folder.getChildFile("Kestal audio loudness meter.properties");
    const auto errors = home.getFolder().getChildFile("errors.txt");
    const struct
    {
        const char* name;
        int oldSize; // 0: no file before
        mode_t oldMode;
        int newSize;
        rlim_t limit;
        const char* why; // nullptr: written
    } cases[] = {
        { "the limit inside the new contents: a short write, then none", 14336, 0600, 14500, 8192, "File too large" },
        { "one byte short", 14336, 0644, 14500, 14499, "File too large" },
        { "no room at all: the first write fails", 14336, 0600, 14500, 0, "File too large" },
        { "no file before, a short write", 0, 0, 14500, 8192, "File too large" },
        { "the limit the new contents' size", 14336, 0600, 14500, 14500, nullptr },
        { "the limit above", 14336, 0640, 14500, 65536, nullptr },
        { "smaller contents over a larger file", 14336, 0600, 4000, 8192, nullptr },
        { "no file before, room enough", 0, 0, 4000, 8192, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory());
        const auto old = textOf(c.oldSize, "old");
        if (c.oldSize > 0)
        {
            ASSERT_TRUE(file.replaceWithData(old.getData(), old.getSize()));
            ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), c.oldMode), 0);
        }
        const auto contents = textOf(c.newSize, "new");

        const auto why = filesizelimit::runInChild(errors, [&](filesizelimit::ChildReport& report) {
            report.expect(filesizelimit::limitTo(c.limit), "the limit could not be set");
            report.say(settingsfile::writeWhole(file, contents).getErrorMessage().toStdString());
        });

        EXPECT_EQ(why, c.why == nullptr ? "" : c.why);
        if (c.why == nullptr)
        {
            EXPECT_TRUE(bytesOf(file) == contents) << "the new contents, whole";
            EXPECT_EQ(permissionsOf(file), c.oldSize > 0 ? c.oldMode : 0644 & ~currentUmask());
        }
        else if (c.oldSize > 0)
        {
            EXPECT_TRUE(bytesOf(file) == old) << "the old file, byte for byte";
        }
        EXPECT_EQ(namesIn(folder), c.oldSize > 0 || c.why == nullptr ? onlyTheName(file) : std::vector<std::string>())
            << "nothing left beside it";
    }
}

// A disk with 8 KB free: the write ends short, then fails with the disk's own ENOSPC. The old
// file stays; once there is room, the same save goes through.
TEST(WholeFile, AFullDiskLeavesTheOldFileUntilThereIsRoom)
{
    TemporaryHome home;
    const auto mount = home.getFolder().getChildFile("disk");
    SmallDisk disk(mount, 128);
    KESTAL_REQUIRE_SMALL_DISK(disk);
    const auto file = mount.getChildFile("Kestal audio loudness meter.properties");
    const auto old = textOf(14336, "old");
    ASSERT_TRUE(file.replaceWithData(old.getData(), old.getSize()));
    const auto contents = textOf(14500, "new");

    disk.leaveRoom(8192);
    const auto names = namesIn(mount);
    EXPECT_EQ(settingsfile::writeWhole(file, contents).getErrorMessage().toStdString(), "No space left on device");
    EXPECT_TRUE(bytesOf(file) == old) << "the old file, byte for byte";
    EXPECT_EQ(namesIn(mount), names) << "nothing left beside it";

    disk.makeRoom();
    EXPECT_TRUE(settingsfile::writeWhole(file, contents).wasOk());
    EXPECT_TRUE(bytesOf(file) == contents);
}

// A save cut short (the program killed, the power gone) leaves its new file beside the settings
// for good: the start removes one of any name a save gives it, once it is old enough that no
// save can still be writing it.
TEST(WholeFile, ANewFileLeftBehindIsOneTheStartRemoves)
{
    TemporaryHome home;
    const auto file = home.getFolder().getChildFile("Kestal/Kestal audio loudness meter.properties");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES/>\n"));
    const auto twoMinutesAgo = juce::Time::getCurrentTime() - juce::RelativeTime::minutes(2);
    for (int i = 0; i < 20; ++i)
    {
        const auto left = settingsfile::temporaryFileBeside(file);
        ASSERT_TRUE(left.replaceWithText("<PROPERTIES><VALUE name=\"Scale"));
        ASSERT_TRUE(left.setLastModificationTime(twoMinutesAgo));
        EXPECT_EQ(settingsfile::removeLeftoverSaves(file), 1) << left.getFileName();
        EXPECT_EQ(namesIn(file.getParentDirectory()), onlyTheName(file));
    }
}

namespace
{
juce::PropertiesFile::Options savedSoon()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 50;
    return options;
}

/** An analysis list of `count` files as the settings store it: about 200 bytes a file. */
juce::String analysisList(int count, const juce::String& tag)
{
    juce::XmlElement files("FILES");
    for (int i = 0; i < count; ++i)
    {
        auto* element = files.createNewChildElement("FILE");
        const auto hash = juce::String::toHexString((tag + juce::String(i)).hashCode64()).paddedLeft('0', 16);
        element->setAttribute("checksum", hash + hash); // 32 hex digits, as a checksum is
        element->addTextElement("/home/user/Music/Recordings/" + tag + " session " + juce::String(i).paddedLeft('0', 4)
                                + " - as the recorder names it.wav");
    }
    return files.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

/** A settings file of some 14 KB, as the program leaves it: a few settings and a stored list. */
void writeSettings(const juce::File& file)
{
    juce::XmlElement properties("PROPERTIES");
    for (const auto& [key, text] : { std::pair<const char*, juce::String>{ "Channel count", "6" },
                                     { "Scale range", "1" },
                                     { "Graph mode", "1" },
                                     { "Window boundaries", "100 80 800 640" },
                                     { "Analysis files", analysisList(100, "old") } })
    {
        auto* value = properties.createNewChildElement("VALUE");
        value->setAttribute("name", key);
        if (auto xml = juce::parseXML(text))
            value->addChildElement(xml.release());
        else
            value->setAttribute("val", text);
    }
    file.getParentDirectory().createDirectory();
    properties.writeTo(file);
}

juce::PropertiesFile::Options readOnly()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return options;
}

juce::String valueOnDisk(const juce::File& file, const juce::String& key)
{
    return juce::PropertiesFile(file, readOnly()).getValue(key);
}

juce::StringArray keysOnDisk(const juce::File& file)
{
    auto keys = juce::PropertiesFile(file, readOnly()).getAllProperties().getAllKeys();
    keys.sort(false);
    return keys;
}

/** Runs in a child process, with the messages of a message thread of its own: each of the
    three ways the settings file is saved, first past a file size limit inside the file, then
    without it. */
void everySaveUnderALimit(const juce::File& file, const juce::File& errors, filesizelimit::ChildReport& check)
{
    MessageThreadScope messageThread;
    constexpr rlim_t limit = 8192;
    const auto newList = analysisList(104, "new");
    ReportingPropertiesFile settings(file, savedSoon());
    const juce::String failure = "Kestal Loudness Meter: the settings could not be written to " + file.getFullPathName().quoted()
                                 + " (File too large).\n";
    int toldSoFar = 0;
    const auto toldAgain = [&] {
        return runMessageLoopUntil([&] { return errors.loadFileAsString().length() == failure.length() * (toldSoFar + 1); },
                                   testwait::guardMs);
    };
    const struct
    {
        juce::String name;
        std::function<bool()> saveUnderTheLimit; // true once its failure is known
        std::function<void()> tryAgain;          // once the file may grow
        const char* key;
        juce::String value;
    } saves[] = {
        { "the save after a change",
          [&] {
              settings.setValue("Scale range", 2);
              return toldAgain();
          },
          [] {}, // by the save delay, on its own
          "Scale range", "2" },
        { "a key written soon",
          [&] {
              settings.writeKeySoon("Analysis files", [newList] { return newList; });
              return toldAgain();
          },
          [&] { settings.writeKeySoon("Analysis files", [newList] { return newList; }); }, // the list's next store
          "Analysis files", newList },
        { "the write at quitting",
          [&] {
              settings.setValue("Graph mode", 2);
              return !settings.write();
          },
          [&] { settings.write(); }, // the store's destructor writes again
          "Graph mode", "2" },
    };
    for (const auto& save : saves)
    {
        const auto before = bytesOf(file);
        const auto keysBefore = keysOnDisk(file);
        check.expect(before.getSize() > limit, save.name + ": the file holds more than the limit");
        check.expect(filesizelimit::limitTo(limit), save.name + ": the limit is set");
        check.expect(save.saveUnderTheLimit(), save.name + ": the failure is said");
        check.expect(bytesOf(file) == before, save.name + ": the file stays byte for byte as it was, not "
                                                  + juce::String(bytesOf(file).getSize()) + " bytes");
        ++toldSoFar;

        check.expect(filesizelimit::lift(), save.name + ": the limit is lifted");
        save.tryAgain();
        check.expect(runMessageLoopUntil([&] { return valueOnDisk(file, save.key) == save.value; }, testwait::guardMs),
                     save.name + ": saved once the file may grow");
        check.expect(keysOnDisk(file) == keysBefore, save.name + ": every key stays, " + keysOnDisk(file).joinIntoString(", "));
        const auto names = namesIn(file.getParentDirectory());
        check.expect(names == onlyTheName(file), save.name + ": nothing left beside it, not " + juce::String(names.size()) + " names");
        if (check.anyFailed())
            return; // the next ones start from a file in another state
    }
    check.expect(errors.loadFileAsString() == failure + failure + failure,
                 "each failure said once, until a save went through: " + errors.loadFileAsString());
}
} // namespace

// Each way the settings file is saved: the save 3 s after a change (here 50 ms), a key
// brought up to date on the writer thread (the analysis list's store), and the write at
// quitting. With the file size limit inside the file, the file stays as it was and the
// failure is said with the system's reason; once the file may grow, the save that is tried
// again (by the save delay, the next store, the write at the end) writes it with every key.
TEST(SettingsSave, EverySaveLeavesTheOldFileWholeAndGoesThroughOnceItCan)
{
    TemporaryHome home;
    const auto file = home.getFolder().getChildFile(".config/Kestal/Kestal audio loudness meter.properties");
    const auto errors = home.getFolder().getChildFile("errors.txt");
    writeSettings(file);
    ASSERT_GT(file.getSize(), 14000);
    EXPECT_EQ(filesizelimit::runInChild(errors, [&](filesizelimit::ChildReport& report) { everySaveUnderALimit(file, errors, report); }),
              "");
}
