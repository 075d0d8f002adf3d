// The real program, started twice over a watched folder whose files have names that are not
// UTF-8 (Latin-1, as an old FTP client or a disk written elsewhere leaves them) or hold a
// carriage return: the first run logs each file once under a name people can read and stores
// it with its checksum; the second run finds every stored file again and logs none of them.

#include "analysis/AnalysisTestKit.h"
#include "analysis/FileNamesKit.h"

#include <map>

// Last: it brings X11's headers, whose names (None, Status) JUCE's and GoogleTest's use.
#include "AppRunKit.h"

namespace
{
using namespace analysistest;
using namespace filenamestest;

/** The Name field of each row of the program's analysis log, in order. */
juce::StringArray loggedNames()
{
    juce::StringArray names;
    for (const auto& row : csvRows(AnalysisLog::defaultLogFile().loadFileAsString()))
        names.add(csvFields(row)[0]);
    return names;
}

/** Until the log has n rows; false when the time runs out or the program ends first. */
bool waitForRows(int n, AppProcess& app)
{
    return within(analysisTimeoutMs, [&] { return loggedNames().size() >= n || app.waitForExit(1).has_value(); })
           && loggedNames().size() >= n;
}

class FileNamesApp : public ProgramUnderX
{
protected:
    /** Puts a tone into the watched folder whole, as `mv` from elsewhere on the disk does. */
    void deliver(const juce::File& folder, const juce::String& name)
    {
        const auto scratch = home.getFolder().getChildFile(name);
        writeWav(scratch, 48000, {sine(48000, 1000, 0.3, 0.5)});
        ASSERT_TRUE(scratch.moveFileTo(folder.getChildFile(name)));
    }

    RemovedAtEnd made; // before the home folder goes
};
} // namespace

TEST_F(FileNamesApp, FilesOfAnyNameAreLoggedOnceReadablyAndFoundAgainAtTheNextStart)
{
    const auto watched = home.getFolder().getChildFile("drop box");
    ASSERT_TRUE(watched.createDirectory());
    std::map<std::string, juce::String> expected; // path by its bytes, and checksum
    juce::StringArray shown;
    int n = 0;
    for (const auto& name : awkwardNames())
    {
        const auto path = made.add(childPath(watched, name.bytes));
        ASSERT_TRUE(writeBytes(path, wavBytes(home.getFolder(), 48000, {sine(48000, 1000, 0.05 * ++n, 0.5)})));
        expected[path] = checksumOf(path);
        shown.add(watched.getFullPathName() + "/" + name.shown);
    }
    shown.sort(false);
    ASSERT_TRUE(writeSettings(home.getFolder(), {{"Folder Watch", watched.getFullPathName()}, {"Folder Watch Enabled", "1"}}));
    {
        AppProcess app(home.getFolder(), server.displayName());
        ASSERT_TRUE(waitForWindow(app, x).has_value()) << app.standardError();
        EXPECT_TRUE(waitForRows(shown.size(), app)) << loggedNames().joinIntoString("\n") << app.standardError();
        auto logged = loggedNames();
        logged.sort(false);
        EXPECT_EQ(logged, shown);
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
    }
    EXPECT_EQ(storedList(home.getFolder()), expected);
    juce::MemoryBlock settings;
    ASSERT_TRUE(settingsFileOf(home.getFolder()).loadFileAsData(settings));
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(static_cast<const char*>(settings.getData()), int(settings.getSize())));

    // The second start restores the list and queues it; a file it did not find again under its
    // stored path would be listed anew from the folder and logged before a file delivered after
    // the start, or, found with that one, before one delivered after its row.
    AppProcess app(home.getFolder(), server.displayName());
    ASSERT_TRUE(waitForWindow(app, x).has_value()) << app.standardError();
    for (const auto* sentinel : {"sentinel 1.wav", "sentinel 2.wav"})
    {
        deliver(watched, sentinel);
        ASSERT_TRUE(waitForRows(loggedNames().size() + 1, app)) << app.standardError();
        expected[filenames::native(watched.getChildFile(sentinel))] = juce::MD5(watched.getChildFile(sentinel)).toHexString();
    }
    const auto logged = loggedNames();
    ASSERT_EQ(logged.size(), shown.size() + 2) << logged.joinIntoString("\n");
    EXPECT_EQ(logged[shown.size()], watched.getChildFile("sentinel 1.wav").getFullPathName());
    EXPECT_EQ(logged[shown.size() + 1], watched.getChildFile("sentinel 2.wav").getFullPathName());
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
    EXPECT_EQ(storedList(home.getFolder()), expected);
}
