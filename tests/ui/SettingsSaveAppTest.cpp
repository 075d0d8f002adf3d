// The real program where no file may grow past 8 KB (the file size limit, with writes past it
// ending short, as on a disk that fills up), over a settings file of some 14 KB: its saves
// while it runs and at quitting fail and are said, the file stays as it was, and the next start
// reads every setting and the stored analysis list from it.

#include "analysis/AnalysisTestKit.h"
#include "analysis/engine/FileNames.h"
#include "common/FolderNames.h"

#include <map>

// Last: it brings X11's headers, whose names (None, Status) JUCE's and GoogleTest's use.
#include "AppRunKit.h"

namespace
{
using namespace analysistest;

constexpr rlim_t fileSizeLimit = 8192;

juce::PropertiesFile::Options plainOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return options;
}

int timesSaid(const juce::String& text, const juce::String& line)
{
    int count = 0;
    for (int at = text.indexOf(line); at >= 0; at = text.indexOf(at + line.length(), line))
        ++count;
    return count;
}

class SettingsSaveApp : public ProgramUnderX
{
};
} // namespace

TEST_F(SettingsSaveApp, SavesThatCannotBeWrittenWholeLeaveTheSettingsFileForTheNextStart)
{
    // A stored list of files with long names, each with its checksum, as a run of the program
    // that analysed them leaves it: restored at the start, analysed again and stored again
    // while the program runs, none of them logged.
    const auto music = home.getFolder().getChildFile("Music");
    ASSERT_TRUE(music.createDirectory());
    AnalysisFileList::StoredState listed;
    std::map<std::string, juce::String> expectedList;
    for (int i = 0; i < 56; ++i)
    {
        const auto file = music.getChildFile("Interview " + juce::String(i).paddedLeft('0', 2) + " - "
                                             + juce::String::repeatedString("the name a field recorder gives it ", 4) + ".wav");
        writeWav(file, 48000, {sine(48000, 1000, 0.01 * (i + 1), 0.05)});
        listed.files.push_back({file.getFullPathName(), juce::MD5(file).toHexString(), std::nullopt});
        expectedList[filenames::native(file)] = listed.files.back().checksum;
    }
    // "Loudness gain" is obsolete: its removal at the start is a change, saved 3 s later.
    const auto settings = settingsFileOf(home.getFolder());
    {
        ASSERT_TRUE(settings.getParentDirectory().createDirectory());
        juce::PropertiesFile seed(settings, plainOptions());
        for (const auto& [key, value] : std::vector<std::pair<juce::String, juce::String>>{
                 {"Loudness gain", "3"}, {"Scale range", "2"}, {"Channel count", "6"}, {"Scale mode", "1"},
                 {"Reference level", "-23"}, {"Graph mode", "2"}, {AnalysisFileList::stateKey, listed.toXmlText()}})
            seed.setValue(key, value);
        ASSERT_TRUE(seed.save());
    }
    juce::MemoryBlock original;
    ASSERT_TRUE(settings.loadFileAsData(original));
    ASSERT_GT(original.getSize(), size_t(14000));

    {
        AppProcess app(home.getFolder(), server.displayName(), fileSizeLimit);
        ASSERT_TRUE(waitForWindow(app, x).has_value()) << app.standardError();
        const juce::String told = "Kestal Loudness Meter: the settings could not be written to "
                                  + settings.getFullPathName().quoted() + " (File too large).\n";
        EXPECT_TRUE(within(startTimeoutMs, [&] { return app.standardError().contains(told) || app.waitForExit(1).has_value(); })
                    && app.standardError().contains(told))
            << app.standardError();
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
        EXPECT_EQ(timesSaid(app.standardError(), told), 1) << "said once: " << app.standardError();
    }
    juce::MemoryBlock afterwards;
    ASSERT_TRUE(settings.loadFileAsData(afterwards));
    EXPECT_TRUE(afterwards == original) << "the file as it was, byte for byte, not " << afterwards.getSize() << " bytes";
    EXPECT_EQ(namesIn(settings.getParentDirectory()), onlyTheName(settings))
        << "nothing left beside it";

    {
        AppProcess app(home.getFolder(), server.displayName());
        ASSERT_TRUE(waitForWindow(app, x).has_value()) << app.standardError();
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
        EXPECT_FALSE(app.standardError().contains("settings")) << app.standardError();
    }
    EXPECT_EQ(namesIn(settings.getParentDirectory()), onlyTheName(settings))
        << "nothing set aside";
    juce::PropertiesFile saved(settings, plainOptions());
    EXPECT_EQ(saved.getIntValue("Scale range"), 2);
    EXPECT_EQ(saved.getIntValue("Channel count"), 6);
    EXPECT_EQ(saved.getIntValue("Scale mode"), 1);
    EXPECT_EQ(saved.getDoubleValue("Reference level"), -23.0);
    EXPECT_EQ(saved.getIntValue("Graph mode"), 2);
    EXPECT_FALSE(saved.containsKey("Loudness gain"));
    for (const char* key : keysWrittenAtQuit())
        EXPECT_TRUE(saved.containsKey(key)) << key;
    EXPECT_EQ(storedList(home.getFolder()), expectedList) << "every stored file with its checksum";
    EXPECT_EQ(csvRows(AnalysisLog::defaultLogFile().loadFileAsString()).size(), 0) << "none logged again";
}
