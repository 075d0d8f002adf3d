/*
 * Checks the settings store against files seeded in a temporary home: the defaults, the rules each
 * key's loaded text goes through, damaged or unparseable files set aside with a notice, paths that
 * are not regular files left alone, files reached through links written through them, leftover
 * saves removed at the start, write failures told on standard error, channel maps, and reads from
 * another thread. Each test seeds the file with a plain JUCE properties file, constructs a
 * Settings that reads it, then reads back what that Settings wrote on writeNow or when it went out
 * of scope. The fixture's message thread scope and temporary home outlive every Settings made in a
 * test body.
 */
#include "engine/settings/Settings.h"
#include "MessageLoop.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Entries = std::vector<std::pair<juce::String, juce::String>>;

// XML storage, the form the store reads and writes; the other options keep JUCE's defaults.
juce::PropertiesFile::Options plainOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

/** Writes the settings file as JUCE writes it, with the keys given. */
void writeSettingsFile(const Entries& entries)
{
    // Writes at the very path Settings reads and saves at once, so the file is complete before the
    // Settings under test is constructed. A failed ASSERT_TRUE here returns from this helper only;
    // the calling test goes on.
    juce::PropertiesFile file(Settings::getSettingsFile(), plainOptions());
    // The JUCE file loads what is already at the path, so keys left there by an earlier store stay
    // in the file; only the given keys change.
    for (const auto& [key, text] : entries)
        file.setValue(key, text);
    ASSERT_TRUE(file.save());
}

// Reads the file as it is on disk now, so a test calls it after a Settings has gone out of scope
// to see what that store wrote.
std::unique_ptr<juce::PropertiesFile> readSettingsFile()
{
    return std::make_unique<juce::PropertiesFile>(Settings::getSettingsFile(), plainOptions());
}

// Members are built in declaration order, the message thread scope first, and outlive every local
// of a test body, so each Settings is gone, and has written, before the temporary home is torn
// down.
class SettingsTest : public ::testing::Test
{
protected:
    // Settings::getSettingsFile() resolves under the temporary home's folder, as the first test
    // checks.
    MessageThreadScope messageThread;
    TemporaryHome home;
};

// The values a store holds when no key applies: a first start, a damaged file, or a path left
// alone. The float and double comparisons are exact, which holds because each default is exactly
// representable.
void expectDefaults(const Settings& s)
{
    EXPECT_EQ((int) s.autostart.getValue(), 0);
    EXPECT_EQ(s.waveInDevice.toString(), "");
    EXPECT_EQ((double) s.cbsMeterGain.getValue(), 0.0);
    EXPECT_EQ((double) s.cbsPeakAveragingSeconds.getValue(), 4.0);
    EXPECT_EQ((double) s.vuMeterGain.getValue(), 0.0);
    EXPECT_EQ((int) s.ppmAttackTime.getValue(), 10);
    EXPECT_EQ((int) s.bs1770Mode.getValue(), 1);
    EXPECT_EQ((double) s.bs1770IntegrationSeconds.getValue(), 10.0);
    EXPECT_EQ((double) s.lraIntegrationTime.getValue(), 300.0);
    // The default rate of 100 goes with an interval of 10 ms; the two are checked as a pair
    // throughout.
    EXPECT_EQ(s.refreshRate.load(), 100.0f);
    EXPECT_EQ(s.refreshIntervalMs.load(), 10.0f);
    EXPECT_EQ((int) s.channelCount.getValue(), 2);
    EXPECT_EQ((int) s.graphMode.getValue(), 1);
    EXPECT_EQ((double) s.loudnessAlarmLevel.getValue(), 2.0);
    EXPECT_EQ((double) s.peakAlarmLevel.getValue(), -3.0);
    EXPECT_EQ((double) s.loggingInterval.getValue(), 10.0);
    EXPECT_FALSE(s.loggingEnabled.load());
    EXPECT_EQ(s.windowBoundaries, "");
    EXPECT_EQ((int) s.scaleRange.getValue(), 1);
    // The watched folder defaults to the user's music folder as JUCE finds it, so this expectation
    // follows the test's home.
    EXPECT_EQ(s.folderWatch.toString(),
              juce::File::getSpecialLocation(juce::File::userMusicDirectory).getFullPathName());
    EXPECT_EQ((int) s.folderWatchEnabled.getValue(), 0);
    EXPECT_EQ(s.integratedGraphColour.getARGB(), 0xff00ffffu);
    EXPECT_EQ(s.cbsGraphColour.getARGB(), 0xff00008bu);
    // 63 is the six low bits set, 0b111111; clearing bit 2 gives 59, as a later test checks.
    EXPECT_EQ(s.metersEnabled.load(), 63);
    EXPECT_EQ(s.referenceOffset.load(), 0.0f);
    EXPECT_EQ(s.referenceLevel.load(), -20.0f);
    EXPECT_EQ(s.scaleMode.load(), 0);
    EXPECT_TRUE(s.channelMaps.empty());
}

// With no file at first, construction takes every default and has nothing to tell, and once the
// store is out of scope a file exists holding each key it owns, though none was changed.
TEST_F(SettingsTest, WithoutAFileEveryKeyTakesItsDefaultAndTheFileIsCreatedInTheConfigFolder)
{
    const auto expected = home.getFolder().getChildFile(".config/Kestal/Kestal audio loudness meter.properties");
    EXPECT_EQ(Settings::getSettingsFile(), expected);
    ASSERT_FALSE(expected.exists());
    {
        // The inner scope makes the store's destruction, and its write, happen before the file is
        // looked for.
        Settings settings;
        expectDefaults(settings);
        EXPECT_EQ(settings.getLoadNotice(), "") << "a first run has nothing to tell";
    }
    ASSERT_TRUE(expected.existsAsFile());
    const auto saved = readSettingsFile();
    // The key names exactly as written in the file, spaces and case included; containsKey matches
    // them as stored.
    for (const char* key : { "Autostart", "Channel count", "Wave-in device", "CBS meter gain",
                             "CBS meter peak averaging seconds", "VU meter gain", "PPM attack time",
                             "Logging interval", "Logging enabled", "Window boundaries", "ITU BS.1770 mode",
                             "ITU BS.1770 integration seconds", "LRA integration time", "Refresh rate",
                             "Meters enabled", "Scale mode", "Scale range", "Reference level", "Folder Watch",
                             "Folder Watch Enabled", "Loudness Alarm Level", "Peak Alarm Level", "Channel maps",
                             "Integrated Loudness Graph Color 2", "CBS Graph Color 2", "Graph mode" })
        EXPECT_TRUE(saved->containsKey(key)) << key;
}

// Each case writes one key's text, makes a fresh store and reads the member that key feeds.
TEST_F(SettingsTest, LoadRulesClampConfineAndRejectNumbersThatAreNotFinite)
{
    using Read = std::function<double(const Settings&)>;
    // Turns a pointer to a juce::Value member into a reader, so one case table covers the Value
    // members and the atomic ones alike; the var is converted to double for comparison.
    const auto shared = [](juce::Value Settings::*member) -> Read {
        return [member](const Settings& s) { return (double) (s.*member).getValue(); };
    };
    // The atomic members are read with load(); loggingEnabled is turned into 1 or 0.
    const Read rate = [](const Settings& s) { return (double) s.refreshRate.load(); };
    const Read interval = [](const Settings& s) { return (double) s.refreshIntervalMs.load(); };
    const Read level = [](const Settings& s) { return (double) s.referenceLevel.load(); };
    const Read mode = [](const Settings& s) { return (double) s.scaleMode.load(); };
    const Read logging = [](const Settings& s) { return s.loggingEnabled.load() ? 1.0 : 0.0; };
    const Read meters = [](const Settings& s) { return (double) s.metersEnabled.load(); };

    // One load: the key and text put in the file, the member read, and the number it must come to.
    struct Case
    {
        const char* key;
        const char* text;
        Read read;
        double expected;
    };
    // By the table: numbers out of range are clamped (CBS meter gain 15 gives 10, Reference level
    // -40 gives -31, 1e308 gives -5); NaN and infinities take the key's default (Peak Alarm Level
    // nan gives -3, Loudness Alarm Level inf gives 2); text that is not a number comes to the low
    // end of a ranged key (peak averaging seconds abc gives 1); keys with a few allowed values
    // fall back to the default on any other (PPM attack time 7 gives 10, Channel count 4 gives 2,
    // Scale range 5 gives 1).
    const Case cases[] = {
        { "Autostart", "1", shared(&Settings::autostart), 1 },
        { "Autostart", "5", shared(&Settings::autostart), 1 },
        { "Autostart", "-3", shared(&Settings::autostart), 0 },
        { "CBS meter gain", "15", shared(&Settings::cbsMeterGain), 10 },
        { "CBS meter gain", "-15", shared(&Settings::cbsMeterGain), -10 },
        { "CBS meter gain", "-2.5", shared(&Settings::cbsMeterGain), -2.5 },
        { "CBS meter gain", "nan", shared(&Settings::cbsMeterGain), 0 },
        { "CBS meter peak averaging seconds", "abc", shared(&Settings::cbsPeakAveragingSeconds), 1 },
        { "CBS meter peak averaging seconds", "-inf", shared(&Settings::cbsPeakAveragingSeconds), 4 },
        { "CBS meter peak averaging seconds", "inf", shared(&Settings::cbsPeakAveragingSeconds), 4 },
        { "VU meter gain", "-1", shared(&Settings::vuMeterGain), 0 },
        { "VU meter gain", "25", shared(&Settings::vuMeterGain), 20 },
        { "PPM attack time", "5", shared(&Settings::ppmAttackTime), 5 },
        { "PPM attack time", "7", shared(&Settings::ppmAttackTime), 10 },
        { "PPM attack time", "abc", shared(&Settings::ppmAttackTime), 10 },
        { "Logging interval", "abc", shared(&Settings::loggingInterval), 1 },
        { "Logging interval", "45", shared(&Settings::loggingInterval), 30 },
        { "Logging interval", "NaN", shared(&Settings::loggingInterval), 10 },
        { "Logging enabled", "5", logging, 1 },
        { "Logging enabled", "0", logging, 0 },
        { "Refresh rate", "60", interval, 20 },
        { "Refresh rate", "30", interval, 40 },
        { "Refresh rate", "50", interval, 20 },
        { "Refresh rate", "100", interval, 10 },
        { "Refresh rate", "10", rate, 20 },
        { "Refresh rate", "10", interval, 50 },
        { "Refresh rate", "250", rate, 100 },
        { "Refresh rate", "abc", interval, 50 },
        { "Refresh rate", "nan", rate, 100 },
        { "Refresh rate", "inf", interval, 10 },
        { "Refresh rate", "1e308", rate, 100 },
        { "Refresh rate", "-1e308", rate, 20 },
        { "ITU BS.1770 mode", "0", shared(&Settings::bs1770Mode), 0 },
        { "ITU BS.1770 mode", "2", shared(&Settings::bs1770Mode), 1 },
        { "ITU BS.1770 integration seconds", "20000", shared(&Settings::bs1770IntegrationSeconds), 10800 },
        { "ITU BS.1770 integration seconds", "0.5", shared(&Settings::bs1770IntegrationSeconds), 1 },
        { "Meters enabled", "7", meters, 7 },
        { "Meters enabled", "127", meters, 63 },
        { "Meters enabled", "-1", meters, 63 },
        { "Meters enabled", "64", meters, 0 },
        { "Scale range", "2", shared(&Settings::scaleRange), 2 },
        { "Scale range", "5", shared(&Settings::scaleRange), 1 },
        { "LRA integration time", "10", shared(&Settings::lraIntegrationTime), 30 },
        { "Scale mode", "5", mode, 1 },
        { "Scale mode", "-3", mode, 0 },
        { "Reference level", "-40", level, -31 },
        { "Reference level", "0", level, -5 },
        { "Reference level", "-23", level, -23 },
        { "Reference level", "nan", level, -20 },
        { "Reference level", "-1e308", level, -31 },
        { "Reference level", "1e308", level, -5 },
        { "Channel count", "6", shared(&Settings::channelCount), 6 },
        { "Channel count", "8", shared(&Settings::channelCount), 8 },
        { "Channel count", "4", shared(&Settings::channelCount), 2 },
        { "Channel count", "9", shared(&Settings::channelCount), 2 },
        { "Channel count", "-6", shared(&Settings::channelCount), 2 },
        { "Graph mode", "0", shared(&Settings::graphMode), 1 },
        { "Graph mode", "9", shared(&Settings::graphMode), 2 },
        { "Folder Watch Enabled", "1", shared(&Settings::folderWatchEnabled), 1 },
        { "Folder Watch Enabled", "7", shared(&Settings::folderWatchEnabled), 1 },
        { "Folder Watch Enabled", "-7", shared(&Settings::folderWatchEnabled), 0 },
        { "Loudness Alarm Level", "7.5", shared(&Settings::loudnessAlarmLevel), 7.5 },
        { "Loudness Alarm Level", "inf", shared(&Settings::loudnessAlarmLevel), 2 },
        { "Loudness Alarm Level", "1e308", shared(&Settings::loudnessAlarmLevel), 30 },
        { "Loudness Alarm Level", "-45", shared(&Settings::loudnessAlarmLevel), -30 },
        { "Peak Alarm Level", "-1", shared(&Settings::peakAlarmLevel), -1 },
        { "Peak Alarm Level", "nan", shared(&Settings::peakAlarmLevel), -3 },
        { "Peak Alarm Level", "-1e308", shared(&Settings::peakAlarmLevel), -12 },
        { "Peak Alarm Level", "5", shared(&Settings::peakAlarmLevel), 0 },
    };
    // Meters enabled comes out as a mask of its six low bits would: 127 gives 63, -1 gives 63 and
    // 64 gives 0. Refresh rate is read either as the rate or as the interval: 10 comes to a rate
    // of 20 and an interval of 50, 250 to a rate of 100, and 60 or 50 to an interval of 20.
    for (const auto& c : cases)
    {
        // A new store is made after each write, so each case is a separate load of the file as it
        // now stands.
        writeSettingsFile({ { c.key, c.text } });
        Settings settings;
        // The key and text go into the failure message so a failing row can be told apart.
        EXPECT_EQ(c.read(settings), c.expected) << c.key << " = " << c.text;
    }
}

// Text keys come back as stored; a colour is stored as eight hex digits, alpha first, so 80abcdef
// loads with alpha 0x80.
TEST_F(SettingsTest, TextKeysAndColoursLoadAsStored)
{
    writeSettingsFile({ { "Wave-in device", "Monitor of NullA" },
                        { "Window boundaries", "10 20 800 600" },
                        { "Folder Watch", "/srv/incoming" },
                        { "Integrated Loudness Graph Color 2", "ff112233" },
                        { "CBS Graph Color 2", "80abcdef" } });
    Settings settings;
    EXPECT_EQ(settings.waveInDevice.toString(), "Monitor of NullA");
    EXPECT_EQ(settings.windowBoundaries, "10 20 800 600");
    EXPECT_EQ(settings.folderWatch.toString(), "/srv/incoming");
    EXPECT_EQ(settings.integratedGraphColour.getARGB(), 0xff112233u);
    EXPECT_EQ(settings.cbsGraphColour.getARGB(), 0x80abcdefu);
}

// In scale mode 1 the offset is the reference level after its clamp: -23 stays -23, and -40
// becomes -31 in both.
TEST_F(SettingsTest, RelativeScaleModeTakesTheReferenceLevelAsOffset)
{
    writeSettingsFile({ { "Scale mode", "1" }, { "Reference level", "-23" } });
    Settings settings;
    EXPECT_EQ(settings.referenceOffset.load(), -23.0f);

    writeSettingsFile({ { "Scale mode", "1" }, { "Reference level", "-40" } });
    Settings clamped;
    EXPECT_EQ(clamped.referenceOffset.load(), -31.0f);
}

// Three damaged texts, one per start: plain text, the first half of a file JUCE wrote, and XML cut
// inside a tag. Each gives every default, a set-aside copy of the damaged bytes, and one notice
// both returned and printed.
TEST_F(SettingsTest, AFileThatIsNotXmlOrIsTruncatedLoadsEveryDefault)
{
    const auto file = Settings::getSettingsFile();
    writeSettingsFile({ { "Channel count", "6" }, { "Scale range", "2" }, { "Reference level", "-23" } });
    // The whole text of a valid file, so that half of it is XML cut off partway.
    const auto whole = file.loadFileAsString();

    // One start after another, each on a file damaged in its own way: each is kept under a name
    // of its own, and none takes the place of one kept before.
    const juce::String texts[] = { "this is not a settings file\n", whole.substring(0, whole.length() / 2),
                                   "<PROPERTIES><VALUE name=\"Channel count\"" };
    // Each set-aside file with the bytes it must hold, checked again after all three starts to
    // show that none was overwritten.
    std::vector<std::pair<juce::File, juce::String>> kept;
    for (const auto& text : texts)
    {
        ASSERT_TRUE(file.replaceWithText(text));
        const auto damaged = file.loadFileAsString();
        {
            // Standard error is captured around construction alone, so only what the load says is
            // compared; destruction happens after the capture ends.
            testing::internal::CaptureStderr();
            Settings settings;
            const auto said = testing::internal::GetCapturedStderr();
            expectDefaults(settings);
            // The damaged bytes are kept beside the file that defaults will overwrite, and the
            // user is told where, on standard error and in the text the window shows.
            const auto aside = settings.getSetAsideFile();
            EXPECT_EQ(aside.getParentDirectory(), file.getParentDirectory());
            EXPECT_EQ(aside.loadFileAsString(), damaged);
            const juce::String notice = "The settings file " + file.getFullPathName().quoted()
                                        + " could not be read. It was kept as " + aside.getFullPathName().quoted()
                                        + ", and the program starts with the default settings.";
            EXPECT_EQ(settings.getLoadNotice(), notice);
            EXPECT_EQ(juce::String(said), "Kestal Loudness Meter: " + notice + "\n");
            kept.emplace_back(aside, damaged);
        }
        // Once the store is gone the main file is a fresh one with every key, while the damaged
        // bytes remain only in the set-aside copy.
        EXPECT_TRUE(readSettingsFile()->containsKey("Graph mode")) << "a fresh file, written on exit";
    }
    // Names are taken in order: .unreadable first, then .unreadable-2 and .unreadable-3 while the
    // earlier ones still exist.
    EXPECT_EQ(kept[0].first, file.getSiblingFile(file.getFileName() + ".unreadable"));
    EXPECT_EQ(kept[1].first, file.getSiblingFile(file.getFileName() + ".unreadable-2"));
    EXPECT_EQ(kept[2].first, file.getSiblingFile(file.getFileName() + ".unreadable-3"));
    for (const auto& [aside, damaged] : kept)
        EXPECT_EQ(aside.loadFileAsString(), damaged) << aside.getFileName();

    // A readable file afterwards gives no set-aside file and an empty notice.
    writeSettingsFile({ { "Channel count", "6" } });
    Settings readable;
    EXPECT_EQ(readable.getSetAsideFile(), juce::File());
    EXPECT_EQ(readable.getLoadNotice(), "");
}

// Files that would crash or hang JUCE's XML parser never reach it: they are moved aside, and the
// store starts with defaults and writes a fresh file.
TEST_F(SettingsTest, FilesThatWouldOverflowOrHangTheParserAreSetAsideUnparsed)
{
    // Each text is written at the settings path; the FIFO is made in the home folder, and only the
    // third text names it.
    const auto file = Settings::getSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    const auto fifo = home.getFolder().getChildFile("fifo");
    // A FIFO with no writer: opening it for reading blocks until a writer comes, and none does
    // here.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // 5000 elements opened and then closed in matching order, so the text is well-formed XML.
    juce::String deep, closing;
    for (int i = 0; i < 5000; ++i)
    {
        deep << "<a>";
        closing << "</a>";
    }
    // The same nesting escaped: an attribute value that reads as 5000 nested a tags once its
    // entities are turned back into text.
    juce::String escapedDeep;
    for (int i = 0; i < 5000; ++i)
        escapedDeep << "&lt;a&gt;";
    const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const juce::String texts[] = {
        header + "<PROPERTIES>" + deep + closing + "</PROPERTIES>",
        // A value holding deep XML as text: the store parses values as XML again.
        header + "<PROPERTIES><VALUE name=\"Channel maps\" val=\"" + escapedDeep + "\"/></PROPERTIES>",
        // An external entity would have the parser read the FIFO, and wait for a writer.
        header + "<!DOCTYPE PROPERTIES SYSTEM \"" + fifo.getFullPathName() + "\">\n"
            + "<PROPERTIES><VALUE name=\"Wave-in device\" val=\"&x;\"/></PROPERTIES>",
    };
    // For each text the store loads defaults and names a set-aside file holding exactly the bytes
    // that were written.
    for (const auto& text : texts)
    {
        ASSERT_TRUE(file.replaceWithText(text));
        const auto written = file.loadFileAsString();
        juce::File aside;
        {
            Settings settings;
            expectDefaults(settings);
            aside = settings.getSetAsideFile();
            EXPECT_EQ(aside.loadFileAsString(), written);
        }
        // Checked again after destruction: the store's write at the end replaces the main file and
        // leaves the set-aside copy as it was.
        EXPECT_EQ(aside.loadFileAsString(), written);
        EXPECT_TRUE(readSettingsFile()->containsKey("Channel count")); // a fresh file, written on exit
    }
}

// A FIFO would block the start-up until some writer came; /dev/zero never ends. Neither is
// opened, moved or replaced: the store says so and starts with defaults that it does not save.
TEST_F(SettingsTest, APathThatIsNotARegularFileIsLeftAloneAndDefaultsAreUsed)
{
    // Each kind is made at the settings path itself: first a FIFO, then a link to /dev/zero, and
    // the path is cleared before each.
    const auto file = Settings::getSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    const auto asideName = file.getFileName() + ".unreadable";
    for (const bool isFifo : { true, false })
    {
        file.deleteFile();
        if (isFifo)
            ASSERT_EQ(::mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_EQ(::symlink("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
        // The capture covers construction, a forced write and destruction, so the path must be
        // named somewhere in all that the store printed.
        testing::internal::CaptureStderr();
        {
            Settings settings;
            expectDefaults(settings);
            EXPECT_EQ(settings.getSetAsideFile(), juce::File());
            EXPECT_EQ(settings.getLoadNotice(), "The settings at " + file.getFullPathName().quoted()
                                                    + " were not read and will not be saved: the program starts "
                                                      "with the default settings.");
            // A change and writeNow, so the check below shows that writes too leave the path
            // alone, not the load only.
            settings.autostart = 1;
            settings.writeNow();
        }
        const auto said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(file.getFullPathName().toStdString()), std::string::npos) << said;
        struct stat info {};
        // lstat looks at the entry itself, not at what it leads to, so the link to /dev/zero is
        // seen as a link.
        ASSERT_EQ(::lstat(file.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE(isFifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
        EXPECT_FALSE(file.getSiblingFile(asideName).exists());
    }
}

// Returns a link's text as it was written, relative or absolute.
std::string linkText(const juce::File& link)
{
    char text[4096];
    // readlink does not end the text with a null, so the length it returns builds the string; -1
    // on failure or 0 gives an empty string.
    const auto length = ::readlink(link.getFullPathName().toRawUTF8(), text, sizeof text);
    return length > 0 ? std::string(text, (size_t) length) : std::string();
}

/** Every name in the folder, hidden ones too, sorted. */
juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        names.add(entry.getFileName());
    // Case-sensitive sort, so the list can be compared with an expected list sorted the same way.
    names.sort(false);
    return names;
}

// stat follows links, so this is the inode of the file a link leads to; 0 when there is none, as
// for a target not made yet. A different inode after a save shows a new file was renamed over the
// old one rather than the old one rewritten in place.
ino_t inodeOf(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

// People keep their configuration in one folder under version control and link to it. The
// settings are read through the link and written through it: the link stays a link, and the
// file it leads to holds every key, replaced whole by a new file renamed over it in its own
// folder (a crash while writing leaves the old file, never half a new one).
TEST_F(SettingsTest, ALinkedSettingsFileIsWrittenThroughItsLink)
{
    // Five layouts; each case rebuilds .config, dotfiles and real from nothing, so no link from an
    // earlier case is left.
    const auto file = Settings::getSettingsFile();
    const auto repo = home.getFolder().getChildFile("dotfiles");
    const auto real = home.getFolder().getChildFile("real");
    const struct
    {
        const char* name;
        // Links to make, each as (path relative to home, link text), the settings file's last.
        std::vector<std::pair<const char*, const char*>> links;
        const char* target; // relative to home
        bool targetExists;
    } cases[] = {
        { "an absolute link", { { ".config/Kestal/Kestal audio loudness meter.properties", "@/dotfiles/kestal.xml" } },
          "dotfiles/kestal.xml", true },
        { "a relative link", { { ".config/Kestal/Kestal audio loudness meter.properties", "../../dotfiles/kestal.xml" } },
          "dotfiles/kestal.xml", true },
        { "a chain of links",
          { { "dotfiles/current.xml", "kestal.xml" },
            { ".config/Kestal/Kestal audio loudness meter.properties", "@/dotfiles/current.xml" } },
          "dotfiles/kestal.xml", true },
        // The folder is itself a link: ".." steps out of the folder it leads to, as the system
        // reads it, not out of the linked name.
        { "a relative link in a linked folder",
          { { ".config/Kestal", "@/real/config" },
            { "real/config/Kestal audio loudness meter.properties", "../shared/kestal.xml" } },
          "real/shared/kestal.xml", true },
        { "a link to a file not made yet", { { ".config/Kestal/Kestal audio loudness meter.properties", "../../dotfiles/kestal.xml" } },
          "dotfiles/kestal.xml", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        home.getFolder().getChildFile(".config").deleteRecursively();
        repo.deleteRecursively();
        real.deleteRecursively();
        ASSERT_TRUE(repo.createDirectory());
        ASSERT_TRUE(real.getChildFile("config").createDirectory());
        ASSERT_TRUE(real.getChildFile("shared").createDirectory());
        ASSERT_TRUE(home.getFolder().getChildFile(".config").createDirectory());
        const auto target = home.getFolder().getChildFile(c.target);
        std::vector<std::pair<juce::File, std::string>> links;
        for (const auto& [at, text] : c.links)
        {
            const auto link = home.getFolder().getChildFile(at);
            ASSERT_TRUE(link.getParentDirectory().createDirectory());
            std::string linked = text;
            // Link text starting with @ stands for the home folder, so the link is absolute:
            // @/dotfiles/kestal.xml becomes the home's full path followed by /dotfiles/kestal.xml.
            // Other text is stored as given, relative to the link's own folder.
            if (linked.front() == '@')
                linked = home.getFolder().getFullPathName().toStdString() + linked.substr(1);
            ASSERT_EQ(::symlink(linked.c_str(), link.getFullPathName().toRawUTF8()), 0) << linked;
            links.emplace_back(link, linked);
        }
        if (c.targetExists)
        {
            juce::PropertiesFile seed(target, plainOptions());
            seed.setValue("Channel count", 6);
            ASSERT_TRUE(seed.save());
        }
        // 0 when the target is not made yet; the inode is compared only when it existed.
        const auto before = inodeOf(target);

        {
            Settings settings;
            // getStoreFile is the file at the end of every link, so for the chain it is
            // kestal.xml, not current.xml.
            EXPECT_EQ(settings.getStoreFile(), target);
            EXPECT_EQ(settings.getLoadNotice(), "");
            EXPECT_EQ((int) settings.channelCount.getValue(), c.targetExists ? 6 : 2) << "read through the link";
            // A change, so the write at destruction has something new to put through the link.
            settings.scaleRange = 2;
        }

        // Each link, the middle one of a chain included, is still a link with its text unchanged.
        for (const auto& [link, text] : links)
        {
            struct stat info {};
            ASSERT_EQ(::lstat(link.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << link.getFullPathName() << " is still a link";
            EXPECT_EQ(linkText(link), text) << "and leads where it led";
        }
        // Read through the target's own path: Scale range from the change, Channel count from the
        // seed or its default of 2, and every other key.
        juce::PropertiesFile saved(target, plainOptions());
        EXPECT_EQ(saved.getIntValue("Scale range"), 2);
        EXPECT_EQ(saved.getIntValue("Channel count"), c.targetExists ? 6 : 2);
        EXPECT_TRUE(saved.containsKey("Graph mode")) << "every key";
        if (c.targetExists)
        {
            EXPECT_NE(inodeOf(target), before) << "a new file renamed over the old one";
        }
        // Nothing else where the links and the file lie: no temporary file left, no plain copy.
        std::map<juce::File, juce::StringArray> expected{ { target.getParentDirectory(), { target.getFileName() } } };
        // Each folder holding a link or the target must hold just those names; when a link and the
        // target share a folder, as in the chain case, they share one entry, and the names are
        // sorted before comparison.
        for (const auto& link : links)
            expected[link.first.getParentDirectory()].add(link.first.getFileName());
        for (auto& [folder, names] : expected)
        {
            names.sort(false);
            EXPECT_EQ(namesIn(folder), names) << folder.getFullPathName();
        }
    }
}

// A save writes a new file beside the settings and renames it over them: a save cut short (the
// program killed, the power gone) leaves that file behind for good, as it can leave the check
// that the folder takes writes. The start removes those that no save can still be writing
// (unchanged for a minute) beside the file the settings are saved to, and nothing else:
// another instance's save under way, the file kept aside, a folder or a link of such a name,
// or a name that only looks like theirs.
TEST_F(SettingsTest, LeftoversOfSavesCutShortAreRemovedAtTheStart)
{
    // Entries are made beside the file the store saves to, with names built from that file's name;
    // old ones get a modification time two minutes back.
    const auto settingsFile = Settings::getSettingsFile();
    const auto linkedFile = home.getFolder().getChildFile("dotfiles/kestal.xml");
    const auto twoMinutesAgo = juce::Time::getCurrentTime() - juce::RelativeTime::minutes(2);
    enum Kind
    {
        file,
        folder,
        link
    };
    // By the rows: after _temp, lowercase hex only (1A2B stays); 123456789 stays while 1234567a9
    // goes; a _2 count after a digit goes but after a letter stays, and _1 stays; a dotted name
    // ending in six letters and digits goes, one ending in three stays; an entry not made old
    // stays, and so do a folder and a link of a matching name.
    const struct
    {
        const char* name; // {name} the settings file's name, {stem} without its extension, {ext} the extension
        bool old;
        bool removed;
        Kind kind = file;
    } entries[] = {
        { "{stem}_temp1a2b3c4d{ext}", true, true },
        { "{stem}_temp0{ext}", true, true },
        { "{stem}_temp1234567a9{ext}", true, true }, // a count after a number that ends with a letter
        { "{stem}_temp1a23_2{ext}", true, true },    // and after one that ends with a digit
        { ".{name}-a1B2c3", true, true },            // the check that the folder takes writes
        { "{stem}_temp5e6f{ext}", false, false },    // another instance's save under way
        { ".{name}-x9Y8z7", false, false },
        { "{name}.unreadable", true, false },
        { "{stem}_temp{ext}", true, false },
        { "{stem}_temp1A2B{ext}", true, false },
        { "{stem}_temp123456789{ext}", true, false },
        { "{stem}_temp1a2b_2{ext}", true, false },
        { "{stem}_temp1a23_1{ext}", true, false },
        { "{stem}_temp1a2b{ext}.bak", true, false },
        { "{stem}_temp1a2b.txt", true, false },
        { "other_temp1a2b{ext}", true, false },
        { ".{name}-abc", true, false },
        { "{stem}_temp7{ext}", true, false, folder },
        { "{stem}_temp8{ext}", true, false, link },
    };
    // Run once with the settings file plain and once with it a link to dotfiles/kestal.xml:
    // leftovers are looked for beside the file saved to.
    for (const bool linked : { false, true })
    {
        SCOPED_TRACE(linked ? "beside the file a link leads to" : "beside the settings file");
        home.getFolder().getChildFile(".config").deleteRecursively();
        linkedFile.getParentDirectory().deleteRecursively();
        // Where saves land: the link's target when linked, else the settings file itself.
        const auto stored = linked ? linkedFile : settingsFile;
        ASSERT_TRUE(stored.getParentDirectory().createDirectory());
        ASSERT_TRUE(settingsFile.getParentDirectory().createDirectory());
        if (linked)
        {
            ASSERT_EQ(::symlink(linkedFile.getFullPathName().toRawUTF8(), settingsFile.getFullPathName().toRawUTF8()), 0);
        }
        juce::PropertiesFile seed(stored, plainOptions());
        seed.setValue("Channel count", 6);
        ASSERT_TRUE(seed.save());
        // The file each link-kind entry points to; it must keep its text, showing that removal
        // does not reach through a link.
        const auto elsewhere = home.getFolder().getChildFile("elsewhere.txt");
        ASSERT_TRUE(elsewhere.replaceWithText("not ours\n", false, false, "\n"));

        std::vector<juce::File> made;
        for (const auto& e : entries)
        {
            // For kestal.xml, {stem}_temp0{ext} becomes kestal_temp0.xml and .{name}-a1B2c3
            // becomes .kestal.xml-a1B2c3; getFileExtension keeps the dot.
            const auto name = juce::String(e.name)
                                  .replace("{name}", stored.getFileName())
                                  .replace("{stem}", stored.getFileNameWithoutExtension())
                                  .replace("{ext}", stored.getFileExtension());
            const auto entry = stored.getSiblingFile(name);
            if (e.kind == folder)
                EXPECT_TRUE(entry.createDirectory());
            else if (e.kind == link)
                EXPECT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(), entry.getFullPathName().toRawUTF8()), 0);
            else
                EXPECT_TRUE(entry.replaceWithText("left over\n"));
            // Entries not marked old keep the time they were made, standing for a save under way;
            // the || skips the call for them.
            EXPECT_TRUE(!e.old || entry.setLastModificationTime(twoMinutesAgo));
            made.push_back(entry);
        }

        // Leftovers are dealt with during construction; the seed's Channel count of 6 shows the
        // file was still read.
        Settings settings;
        EXPECT_EQ(settings.getStoreFile(), stored);
        EXPECT_EQ((int) settings.channelCount.getValue(), 6);
        for (size_t i = 0; i < made.size(); ++i)
        {
            struct stat info {};
            // lstat fails only when the entry is gone; for a link it looks at the link, not at
            // elsewhere.txt.
            EXPECT_EQ(::lstat(made[i].getFullPathName().toRawUTF8(), &info) != 0, entries[i].removed)
                << made[i].getFileName() << (entries[i].removed ? " is removed" : " stays");
        }
        EXPECT_EQ(elsewhere.loadFileAsString(), "not ours\n");
    }
}

// A damaged file at the end of a link is set aside where it lies, and the link, kept, leads to
// the fresh file written in its place.
TEST_F(SettingsTest, ADamagedLinkedFileIsSetAsideBesideItself)
{
    const auto file = Settings::getSettingsFile();
    const auto target = home.getFolder().getChildFile("dotfiles/kestal.xml");
    ASSERT_TRUE(target.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(target.replaceWithText("not settings\n", false, false, "\n"));
    // The link is relative, ../../dotfiles/kestal.xml from .config/Kestal, so it resolves to the
    // target.
    ASSERT_EQ(::symlink("../../dotfiles/kestal.xml", file.getFullPathName().toRawUTF8()), 0);
    {
        Settings settings;
        // The set-aside name comes from the target's own name and lies in the target's folder, not
        // beside the link.
        EXPECT_EQ(settings.getSetAsideFile(), target.getSiblingFile("kestal.xml.unreadable"));
        EXPECT_TRUE(settings.getLoadNotice().contains(settings.getSetAsideFile().getFullPathName().quoted()));
    }
    // After destruction: the settings path is still a link, the damaged bytes lie beside the
    // target, and the target holds a fresh file with every key.
    struct stat info {};
    ASSERT_EQ(::lstat(file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(target.getSiblingFile("kestal.xml.unreadable").loadFileAsString(), "not settings\n");
    EXPECT_TRUE(juce::PropertiesFile(target, plainOptions()).containsKey("Graph mode"));
}

// Settings that cannot be written are lost at every quit: the user is told when the program
// starts (in the text the window shows, and on standard error), and a write that fails says
// so on standard error, naming the file and why. A folder where a file stands stops root as
// well as anybody; a folder without write permission stops everybody but root.
TEST_F(SettingsTest, SettingsThatCannotBeWrittenAreToldOf)
{
    const auto file = Settings::getSettingsFile();
    const auto folder = file.getParentDirectory();
    // Root is not held back by a folder's permission bits, so the second case expects the write to
    // go through when run as root.
    const bool root = ::geteuid() == 0;
    // Each case: how to block the folder, how to undo it, and the system's reason the messages
    // must give.
    const struct
    {
        const char* name;
        std::function<void()> prepare, undo;
        const char* why; // nullptr: it can be written after all
    } cases[] = {
        { "a file where the folder would be",
          [&] {
              // The folder path is taken by a regular file, so creating anything inside it fails
              // with Not a directory, for root too. An ASSERT here returns from this lambda only.
              ASSERT_TRUE(folder.getParentDirectory().createDirectory());
              ASSERT_TRUE(folder.replaceWithText("not a folder\n"));
          },
          [&] { folder.deleteFile(); }, "Not a directory" },
        { "a folder without write permission",
          [&] {
              ASSERT_TRUE(folder.createDirectory());
              writeSettingsFile({ { "Channel count", "6" } });
              // A settings file exists before the folder loses write permission, so the store can
              // read it but cannot put a new file beside it.
              ASSERT_EQ(::chmod(folder.getFullPathName().toRawUTF8(), 0555), 0);
          },
          [&] {
              ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
              // The permission restored just before lets deleteRecursively remove the folder's
              // contents.
              folder.deleteRecursively();
          },
          root ? nullptr : "Permission denied" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.prepare();
        // What is on disk beforehand: the settings file when the folder exists, else the text of
        // the file standing in its place.
        const auto before = folder.isDirectory() ? file.loadFileAsString() : folder.loadFileAsString();
        testing::internal::CaptureStderr();
        juce::String notice;
        {
            Settings settings;
            notice = settings.getLoadNotice();
            // A change, so the store tries to write at destruction and its failure is printed
            // inside the capture.
            settings.scaleRange = 2;
        }
        const juce::String said = testing::internal::GetCapturedStderr();
        if (c.why == nullptr)
        {
            EXPECT_EQ(notice, "") << "root writes there";
            EXPECT_EQ(said, "");
            EXPECT_EQ(readSettingsFile()->getIntValue("Scale range"), 2);
        }
        else
        {
            // The notice names the folder and the reason; standard error gets that notice at load,
            // then the failed write naming the file, each line starting with the program name.
            EXPECT_EQ(notice, "The settings will not be saved: the folder " + folder.getFullPathName().quoted()
                                  + " cannot be written (" + c.why + ").");
            EXPECT_EQ(said, "Kestal Loudness Meter: " + notice + "\n"
                                + "Kestal Loudness Meter: the settings could not be written to "
                                + file.getFullPathName().quoted() + " (" + c.why + ").\n");
            EXPECT_EQ(folder.isDirectory() ? file.loadFileAsString() : folder.loadFileAsString(), before)
                << "left as it was";
        }
        // Each case is undone so the next one starts from a folder that does not exist.
        c.undo();
    }
}

// A folder that stops taking writes while the program runs (taken away, or a disk gone
// read-only): the write that fails is told, not dropped.
TEST_F(SettingsTest, AWriteThatFailsLaterIsTold)
{
    // The store loads from a writable folder; then the folder is moved away and a regular file put
    // at its path, so the next write fails with Not a directory.
    const auto file = Settings::getSettingsFile();
    const auto folder = file.getParentDirectory();
    Settings settings;
    EXPECT_EQ(settings.getLoadNotice(), "");
    ASSERT_TRUE(folder.moveFileTo(home.getFolder().getChildFile("elsewhere")));
    ASSERT_TRUE(folder.replaceWithText("not a folder\n"));
    settings.autostart = 1;
    testing::internal::CaptureStderr();
    // writeNow writes at once, so its failure is printed while standard error is captured.
    settings.writeNow();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestal Loudness Meter: the settings could not be written to "
                                                          + file.getFullPathName().quoted().toStdString()
                                                          + " (Not a directory).\n");
    // The folder goes back before settings goes out of scope, so its write at destruction finds it
    // again.
    ASSERT_TRUE(folder.deleteFile());
    ASSERT_TRUE(home.getFolder().getChildFile("elsewhere").moveFileTo(folder));
}

TEST_F(SettingsTest, BadChannelMapsAreSkippedAndTheOthersLoad)
{
    // Six entries; by the expectations only Good A and Good B load, in file order, and the others
    // are skipped without stopping the rest: the one named Shared source, the one with 4
    // destinations, a Map with no Device, and an element that is not a Map.
    const juce::String maps = "<ChannelMaps>"
                              "<Map Device=\"Good A\" SourceChannels=\"2\" DestinationChannels=\"6\"> 1 0</Map>"
                              "<Map Device=\"Shared source\" SourceChannels=\"2\" DestinationChannels=\"2\"> 0 0</Map>"
                              "<Map Device=\"Four\" SourceChannels=\"2\" DestinationChannels=\"4\"> 0 1</Map>"
                              "<Map SourceChannels=\"2\" DestinationChannels=\"2\"> 0 1</Map>"
                              "<Other Device=\"X\" SourceChannels=\"2\" DestinationChannels=\"2\"/>"
                              "<Map Device=\"Good B\" SourceChannels=\"1\" DestinationChannels=\"2\"> 0 0</Map>"
                              "</ChannelMaps>";
    writeSettingsFile({ { "Channel maps", maps } });
    Settings settings;
    ASSERT_EQ(settings.channelMaps.size(), 2u);
    EXPECT_EQ(settings.channelMaps[0].getDeviceName(), "Good A");
    EXPECT_EQ(settings.channelMaps[0].getSource(0), 1);
    EXPECT_EQ(settings.channelMaps[0].getSource(1), 0);
    // Good A has 6 destinations but its text gives two sources, so destination 2 has none and
    // reads -1.
    EXPECT_EQ(settings.channelMaps[0].getSource(2), -1);
    EXPECT_EQ(settings.channelMaps[1].getDeviceName(), "Good B");
}

// A different root, XML cut short and plain text each give no maps.
TEST_F(SettingsTest, ChannelMapsUnderAnotherRootOrNotXmlLoadNothing)
{
    for (const char* text : { "<Maps><Map Device=\"A\" SourceChannels=\"2\" DestinationChannels=\"2\"> 0 1</Map></Maps>",
                              "<ChannelMaps><Map Device=\"A\"", "plain text" })
    {
        writeSettingsFile({ { "Channel maps", text } });
        Settings settings;
        EXPECT_TRUE(settings.channelMaps.empty()) << text;
    }

    // The root name matches whatever its case, and a Map with no text still loads.
    writeSettingsFile({ { "Channel maps", "<channelmaps><Map Device=\"A\" SourceChannels=\"2\" DestinationChannels=\"2\"/></channelmaps>" } });
    Settings anyCase;
    EXPECT_EQ(anyCase.channelMaps.size(), 1u);
}

// Sets each member to a value other than its default, writes at once, then checks that destruction
// writes the same text and that a new store reads every value back.
TEST_F(SettingsTest, EveryKeyWrittenAtDestructionReloadsEqual)
{
    // Keys owned by other parts of the program pass through untouched.
    writeSettingsFile({ { "Analysis files", "<FILES><FILE path=\"/a.wav\"/></FILES>" },
                        { "Properties control layout", "<PROPERTYPANELSTATE scrollPos=\"12\"/>" } });
    // A map with three entries changed by setSource, so loading must bring back more than the
    // constructor's values.
    ChannelMap surround("Device 5.1", 6, 8);
    surround.setSource(6, -1);
    surround.setSource(0, 5);
    surround.setSource(5, 0);
    juce::String writtenAtOnce;
    {
        Settings s;
        s.autostart = 1;
        s.waveInDevice = "JACK: system";
        s.cbsMeterGain = -3.5;
        s.cbsPeakAveragingSeconds = 7.0;
        s.vuMeterGain = 12.0;
        s.ppmAttackTime = 5;
        s.bs1770Mode = 0;
        s.bs1770IntegrationSeconds = 3600.0;
        s.lraIntegrationTime = 60.0;
        s.setRefreshRate(30.0f);
        s.channelCount = 8;
        s.graphMode = 2;
        s.loudnessAlarmLevel = 4.5;
        s.peakAlarmLevel = -1.5;
        s.loggingInterval = 5.0;
        s.loggingEnabled = true;
        s.windowBoundaries = "1 2 640 480";
        s.scaleRange = 2;
        s.folderWatch = "/srv/watch";
        s.folderWatchEnabled = 1;
        s.integratedGraphColour = juce::Colour(0xff102030u);
        s.cbsGraphColour = juce::Colour(0x40506070u);
        s.metersEnabled = 59;
        s.setScaleMode(1);
        s.setReferenceLevel(-18.0f);
        s.setChannelMap(surround);
        s.setChannelMap(ChannelMap("Mono", 1, 2));
        // The file is read inside the scope, before destruction writes again.
        s.writeNow();
        writtenAtOnce = Settings::getSettingsFile().loadFileAsString();
    }
    // A program that ends without destroying the store (its display gone) writes the same.
    EXPECT_EQ(writtenAtOnce, Settings::getSettingsFile().loadFileAsString());
    Settings r;
    EXPECT_EQ((int) r.autostart.getValue(), 1);
    EXPECT_EQ(r.waveInDevice.toString(), "JACK: system");
    EXPECT_EQ((double) r.cbsMeterGain.getValue(), -3.5);
    EXPECT_EQ((double) r.cbsPeakAveragingSeconds.getValue(), 7.0);
    EXPECT_EQ((double) r.vuMeterGain.getValue(), 12.0);
    EXPECT_EQ((int) r.ppmAttackTime.getValue(), 5);
    EXPECT_EQ((int) r.bs1770Mode.getValue(), 0);
    EXPECT_EQ((double) r.bs1770IntegrationSeconds.getValue(), 3600.0);
    EXPECT_EQ((double) r.lraIntegrationTime.getValue(), 60.0);
    EXPECT_EQ(r.refreshRate.load(), 30.0f);
    // A rate of 30 reloads as 30 with an interval of 40 ms.
    EXPECT_EQ(r.refreshIntervalMs.load(), 40.0f);
    EXPECT_EQ((int) r.channelCount.getValue(), 8);
    EXPECT_EQ((int) r.graphMode.getValue(), 2);
    EXPECT_EQ((double) r.loudnessAlarmLevel.getValue(), 4.5);
    EXPECT_EQ((double) r.peakAlarmLevel.getValue(), -1.5);
    EXPECT_EQ((double) r.loggingInterval.getValue(), 5.0);
    EXPECT_TRUE(r.loggingEnabled.load());
    EXPECT_EQ(r.windowBoundaries, "1 2 640 480");
    EXPECT_EQ((int) r.scaleRange.getValue(), 2);
    EXPECT_EQ(r.folderWatch.toString(), "/srv/watch");
    EXPECT_EQ((int) r.folderWatchEnabled.getValue(), 1);
    EXPECT_EQ(r.integratedGraphColour.getARGB(), 0xff102030u);
    EXPECT_EQ(r.cbsGraphColour.getARGB(), 0x40506070u);
    EXPECT_EQ(r.metersEnabled.load(), 59);
    EXPECT_EQ(r.scaleMode.load(), 1);
    EXPECT_EQ(r.referenceLevel.load(), -18.0f);
    // Scale mode 1 makes the offset the reference level, -18.
    EXPECT_EQ(r.referenceOffset.load(), -18.0f);
    ASSERT_EQ(r.channelMaps.size(), 2u);
    EXPECT_EQ(r.channelMaps[0], surround);
    EXPECT_EQ(r.channelMaps[1], ChannelMap("Mono", 1, 2));
    // Keys the store does not own keep their exact text through its write; propertiesFile is the
    // store's JUCE file.
    EXPECT_EQ(r.propertiesFile->getValue("Analysis files"), "<FILES><FILE path=\"/a.wav\"/></FILES>");
    EXPECT_EQ(r.propertiesFile->getValue("Properties control layout"), "<PROPERTYPANELSTATE scrollPos=\"12\"/>");
}

// The old key is dropped at load and the drop counts as a change, so the write at destruction
// removes it from disk while Channel count stays.
TEST_F(SettingsTest, TheObsoleteLoudnessGainKeyIsRemovedAndCountsAsAChange)
{
    writeSettingsFile({ { "Loudness gain", "3" }, { "Channel count", "6" } });
    {
        Settings settings;
        EXPECT_FALSE(settings.propertiesFile->containsKey("Loudness gain"));
        // A change starts the file's own 3000 ms save; that it is pending is what matters here.
        EXPECT_TRUE(settings.propertiesFile->needsToBeSaved());
    }
    EXPECT_FALSE(readSettingsFile()->containsKey("Loudness gain"));
    EXPECT_EQ(readSettingsFile()->getIntValue("Channel count"), 6);
}

// Lookups and replacements compare device names exactly, case included.
TEST_F(SettingsTest, ChannelMapsAreFoundAndReplacedByExactDeviceName)
{
    Settings settings;
    ChannelMap first("Card", 2, 6);
    ChannelMap second("Card", 2, 2);
    second.setSource(0, 1);
    settings.channelMaps = { first, second };

    // Two maps share the name Card; the lookup returns the first.
    EXPECT_EQ(settings.getChannelMap("Card"), first);
    // No map is named card: a new map with that name and 2, 2 is returned, and nothing is added.
    EXPECT_EQ(settings.getChannelMap("card"), ChannelMap("card", 2, 2));
    EXPECT_EQ(settings.channelMaps.size(), 2u);

    ChannelMap replacement("Card", 4, 8);
    // Replaces the first Card where it stands and leaves the second.
    settings.setChannelMap(replacement);
    ASSERT_EQ(settings.channelMaps.size(), 2u);
    EXPECT_EQ(settings.channelMaps[0], replacement);
    EXPECT_EQ(settings.channelMaps[1], second);

    // A name differing only in case is added as a third map.
    settings.setChannelMap(ChannelMap("card", 1, 2));
    EXPECT_EQ(settings.channelMaps.size(), 3u);
}

// The steps run in order on one store, each row giving the level and offset expected after it.
// Levels clamp to the range from -31 to -5 (-50 gives -31), NaN gives -20, and scale mode 0 sets
// the offset to 0.
TEST_F(SettingsTest, ScaleModeAndReferenceLevelDeriveTheOffset)
{
    Settings s;
    struct Step
    {
        std::function<void(Settings&)> apply;
        float level, offset;
    };
    const Step steps[] = {
        { [](Settings& x) { x.setReferenceLevel(-23.0f); }, -23.0f, 0.0f },
        { [](Settings& x) { x.setScaleMode(1); }, -23.0f, -23.0f },
        { [](Settings& x) { x.setReferenceLevel(-50.0f); }, -31.0f, -31.0f },
        { [](Settings& x) { x.setReferenceLevel(std::nanf("")); }, -20.0f, -20.0f },
        { [](Settings& x) { x.setScaleMode(7); }, -20.0f, -20.0f },
        { [](Settings& x) { x.setReferenceLevel(-10.0f); }, -10.0f, -20.0f },
        { [](Settings& x) { x.setScaleMode(0); }, -10.0f, 0.0f },
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        steps[i].apply(s);
        EXPECT_EQ(s.referenceLevel.load(), steps[i].level) << "step " << i;
        EXPECT_EQ(s.referenceOffset.load(), steps[i].offset) << "step " << i;
    }

    // Bit 2 is the value 4: clearing it takes 63 to 59, and setting it again gives 63.
    s.setMetersEnabledBit2(false);
    EXPECT_EQ(s.metersEnabled.load(), 59);
    s.setMetersEnabledBit2(true);
    EXPECT_EQ(s.metersEnabled.load(), 63);
}

TEST_F(SettingsTest, BoundControlsChangeWhatOtherThreadsReadAndAreTold)
{
    Settings settings;
    // referTo shares the underlying value, so writes through row are writes to cbsMeterGain.
    juce::Value row;
    row.referTo(settings.cbsMeterGain);

    struct Counter : juce::Value::Listener
    {
        int calls = 0;
        void valueChanged(juce::Value&) override { ++calls; }
    } counter;
    settings.cbsMeterGain.addListener(&counter);

    // The getter sees the new number at once, a string holding a number included; listeners hear
    // of it only when the message is delivered.
    row = 4.5;
    EXPECT_EQ(settings.getCbsMeterGain(), 4.5);
    row = "-2.25";
    EXPECT_EQ(settings.getCbsMeterGain(), -2.25);
    ASSERT_TRUE(deliverPostedMessages()); // a value tells its listeners by a message
    EXPECT_GE(counter.calls, 1);
    settings.cbsMeterGain.removeListener(&counter);

    juce::Value channels;
    // Channel count set through a binding follows the load rules: 4, 64 and abc each give 2, and
    // 8.0 gives 8.
    channels.referTo(settings.channelCount);
    for (const auto& [set, expected] : std::vector<std::pair<juce::var, int>> { { 6, 6 }, { 8.0, 8 }, { 4, 2 }, { 64, 2 }, { "abc", 2 } })
    {
        channels = set;
        EXPECT_EQ(settings.getChannelCount(), expected) << set.toString();
    }
}

// One thread reads while the message thread flips every setting between two sets of values 2000
// times; a read that matches neither set counts as bad.
TEST_F(SettingsTest, EngineThreadsReadWhileTheMessageThreadChangesSettings)
{
    Settings settings;
    std::atomic<bool> done { false };
    std::atomic<int> badReads { 0 };

    std::thread reader([&] {
        while (!done.load())
        {
            const float interval = settings.refreshIntervalMs;
            const float offset = settings.referenceOffset;
            const int channels = settings.getChannelCount();
            const double gain = settings.getCbsMeterGain();
            const int mode = settings.getBs1770Mode();
            // Each value is checked alone: interval 10 or 50 from rates 100 and 20, offset 0 or
            // -23, and so on. A mix of the two sets across fields passes; only a value from
            // neither fails.
            if (!(interval == 10.0f || interval == 50.0f) || !(offset == 0.0f || offset == -23.0f)
                || !(channels == 2 || channels == 6) || !(gain == 0.0 || gain == 5.0) || !(mode == 0 || mode == 1))
                ++badReads;
        }
    });

    for (int i = 0; i < 2000; ++i)
    {
        const bool odd = (i & 1) != 0;
        settings.setRefreshRate(odd ? 20.0f : 100.0f);
        // The level is set to -23 before the mode on each pass, so the offset can be only 0 in
        // mode 0 or -23 in mode 1.
        settings.setReferenceLevel(-23.0f);
        settings.setScaleMode(odd ? 1 : 0);
        settings.channelCount = odd ? 6 : 2;
        settings.cbsMeterGain = odd ? 5.0 : 0.0;
        settings.bs1770Mode = odd ? 0 : 1;
    }
    done = true;
    reader.join();
    // join() comes before the check, so badReads holds the result of every read.
    EXPECT_EQ(badReads.load(), 0);
}
} // namespace
