// The analysis page in the real program: the list an earlier run stored is analysed at start and
// drawn on the "Analysis" page, and stored again with its checksums at the end; a watched folder
// into which files are copied slowly, or in which a file is replaced, is logged whole.

#include "analysis/AnalysisTestKit.h"

#include <algorithm>

// Last: it brings X11's headers, whose names (None, Status) JUCE's and GoogleTest's use.
#include "AppRunKit.h"

namespace
{
using namespace analysistest;

int countPixels(const juce::Image& image, const std::function<bool(juce::Colour)>& test)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += test(image.getPixelAt(x, y)) ? 1 : 0;
    return n;
}

class FileAnalysisTabApp : public ProgramUnderX
{
};

TEST_F(FileAnalysisTabApp, ARestoredListIsAnalysedAtStartAndShown)
{
    x.internWindowManagerAtoms();

    // Two files, and the settings file of a run that listed them.
    const auto audio = home.getFolder().getChildFile("audio");
    audio.createDirectory();
    juce::XmlElement files("Files");
    for (int channels : {1, 2})
    {
        const auto file = audio.getChildFile("tone " + juce::String(channels) + ".wav");
        writeWav(file, 48000, sameIn(channels, joined(sine(48000, 997, 0.1, 1.5), sine(48000, 997, 0.03, 1.5))));
        files.createNewChildElement("File")->addTextElement(file.getFullPathName());
    }
    ASSERT_TRUE(writeSettings(home.getFolder(), {{AnalysisFileList::stateKey,
                                                  files.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())}}));

    AppProcess app(home.getFolder(), server.displayName());
    const auto window = waitForWindow(app, x);
    ASSERT_TRUE(window.has_value()) << app.standardError();
    // The "Analysis" tab: the second of the tab bar, 30 high from y 20. Clicked until the page
    // shows (its list is the one light grey area of the window); a click on the tab that shows
    // already changes nothing.
    const auto bounds = x.getBounds(*window);
    const auto listShown = [&] {
        const auto patch = x.grabScreen().getClippedImage({bounds.getX() + 60, bounds.getY() + 300, 40, 40});
        return countPixels(patch, [](juce::Colour c) { return c.getARGB() == 0xffe0e0e0; }) == 1600;
    };
    ASSERT_TRUE(within(startTimeoutMs, [&] { return x.click(bounds.getX() + 50 + 89, bounds.getY() + 35) && within(2000, listShown); }))
        << app.standardError();

    // Both analysed at start: two rows in the analysis log.
    const auto logRowCount = [&] {
        juce::Array<juce::File> logs;
        home.getFolder().findChildFiles(logs, juce::File::findFiles, true, "Loudness Analysis Log.csv");
        return logs.isEmpty() ? 0 : juce::StringArray::fromLines(logs[0].loadFileAsString().trim()).size() - 1;
    };
    within(analysisTimeoutMs, [&] { return logRowCount() >= 2; });
    EXPECT_EQ(logRowCount(), 2);

    // Drawn: the selected file's waveforms, its line over them, and the axis.
    const auto axisPixels = [](const juce::Image& shot) {
        return countPixels(shot, [](juce::Colour c) { return c.getRed() == 0x55 && c.getGreen() == 0x55 && c.getBlue() == 0x55; });
    };
    const auto wavePixels = [](const juce::Image& shot) {
        return countPixels(shot, [](juce::Colour c) { return c.getRed() < 90 && c.getGreen() > 200 && c.getBlue() > 200; });
    };
    juce::Image shot;
    within(startTimeoutMs, [&] {
        shot = x.grabScreen().getClippedImage(bounds);
        return axisPixels(shot) > 500 && wavePixels(shot) > 200;
    });
    EXPECT_TRUE(XClient::savePng(shot, juce::File(KESTAL_SCREENSHOT_DIR).getChildFile("app-analysis-restored.png")));
    EXPECT_GT(axisPixels(shot), 500);
    EXPECT_GT(wavePixels(shot), 200);

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
    // Stored again, each with the checksum of the content it logged.
    const auto stored = juce::parseXML(settingsFileOf(home.getFolder()));
    ASSERT_NE(stored, nullptr);
    // JUCE keeps a value that is XML as the element itself.
    const juce::XmlElement* list = nullptr;
    for (auto* v : stored->getChildIterator())
        if (v->getStringAttribute("name") == AnalysisFileList::stateKey)
            list = v->getFirstChildElement();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getNumChildElements(), 2);
    for (auto* f : list->getChildIterator())
        EXPECT_EQ(f->getStringAttribute("checksum").length(), 32) << f->getAllSubText();
}

/** The rows of the program's analysis log under a home folder, as (file name, Length,
    integrated loudness). */
std::vector<std::tuple<juce::String, juce::String, double>> loggedRows(const juce::File& home)
{
    juce::Array<juce::File> logs;
    home.findChildFiles(logs, juce::File::findFiles, true, "Loudness Analysis Log.csv");
    std::vector<std::tuple<juce::String, juce::String, double>> rows;
    if (logs.isEmpty())
        return rows;
    auto lines = juce::StringArray::fromLines(logs[0].loadFileAsString().trim());
    lines.removeEmptyStrings();
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = csvFields(lines[i]);
        rows.emplace_back(juce::File(fields[0]).getFileName(), fields[2], fields[8].getDoubleValue());
    }
    return rows;
}

TEST_F(FileAnalysisTabApp, AWatchedFolderLogsSlowCopiesAndReplacedFilesWhole)
{

    const auto watched = home.getFolder().getChildFile("drop box");
    ASSERT_TRUE(watched.createDirectory());
    const auto bytesOf = [&](const std::vector<float>& signal) { return wavBytes(home.getFolder(), 48000, {signal}); };
    const auto quiet = bytesOf(sine(48000, 1000, 0.1, 2.0));
    const auto louder = bytesOf(sine(48000, 1000, 0.5, 3.0));
    // A quiet second and three loud ones: what arrives first measures far from the whole.
    const auto programme = bytesOf(joined(sine(48000, 1000, 0.05, 1.0), sine(48000, 1000, 0.5, 3.0)));
    const auto render = watched.getChildFile("render.wav");
    ASSERT_TRUE(render.replaceWithData(quiet.getData(), quiet.getSize()));

    ASSERT_TRUE(writeSettings(home.getFolder(), {{"Folder Watch", watched.getFullPathName()}, {"Folder Watch Enabled", "1"}}));

    AppProcess app(home.getFolder(), server.displayName());
    ASSERT_TRUE(waitForWindow(app, x).has_value()) << app.standardError();
    const auto waitForRows = [&](size_t n) {
        return within(analysisTimeoutMs, [&] { return loggedRows(home.getFolder()).size() >= n; });
    };
    ASSERT_TRUE(waitForRows(1)) << app.standardError();

    // A new programme copied in four pieces 900 ms apart, and the render replaced in place by a
    // louder one (the same inode, as `cp` onto it writes), both at once.
    {
        SlowCopy arriving(programme, watched.getChildFile("programme.wav"), 4, 900);
        SlowCopy replacing(louder, render, 1, 0);
        within(startTimeoutMs, [&] { return arriving.isDone() && replacing.isDone(); });
        ASSERT_TRUE(arriving.succeeded());
        ASSERT_TRUE(replacing.succeeded());
        // Nothing of the programme is logged while it arrives.
        for (const auto& row : loggedRows(home.getFolder()))
            EXPECT_NE(std::get<0>(row), "programme.wav");
    }
    // A few seconds after the copies' end: two stopped-changing ticks and the analyses.
    EXPECT_TRUE(waitForRows(3)) << app.standardError();
    juce::Thread::sleep(2500); // and no more rows after that
    const auto rows = loggedRows(home.getFolder());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::get<0>(rows[0]), "render.wav");
    EXPECT_EQ(std::get<1>(rows[0]), "2 secs");
    EXPECT_NEAR(std::get<2>(rows[0]), loudnessOfTone(0.1), 0.2);
    for (size_t i = 1; i < 3; ++i)
    {
        const auto& [name, length, loudness] = rows[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(length, name == "render.wav" ? "3 secs" : "4 secs");
        EXPECT_NEAR(loudness, loudnessOfTone(0.5), 0.3);
    }
    EXPECT_NE(std::get<0>(rows[1]), std::get<0>(rows[2]));

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
}

// A program that is killed (or crashes, or loses its power) never quits in order: what it logged
// more than a few seconds before must not be logged again when it starts next, while what it
// never logged still is.
TEST_F(FileAnalysisTabApp, AfterAKillTheNextStartLogsNoFileASecondTime)
{
    const auto watched = home.getFolder().getChildFile("drop box");
    ASSERT_TRUE(watched.createDirectory());
    for (const char* name : {"one.wav", "two.wav"})
        writeWav(watched.getChildFile(name), 48000, {sine(48000, 1000, 0.2, 0.5)});
    ASSERT_TRUE(writeSettings(home.getFolder(), {{"Folder Watch", watched.getFullPathName()}, {"Folder Watch Enabled", "1"}}));
    const auto waitForRows = [&](size_t n) {
        return within(analysisTimeoutMs, [&] { return loggedRows(home.getFolder()).size() >= n; });
    };
    {
        AppProcess app(home.getFolder(), server.displayName());
        ASSERT_TRUE(waitForWindow(app, x).has_value()) << app.standardError();
        ASSERT_TRUE(waitForRows(2)) << app.standardError();
        // Killed once the list on disk holds both files with their checksums, as it does within
        // a second of each finish.
        ASSERT_TRUE(within(startTimeoutMs, [&] {
            const auto stored = storedList(home.getFolder());
            return stored.size() == 2 && std::all_of(stored.begin(), stored.end(), [](const auto& f) { return f.second.length() == 32; });
        }));
        app.signal(SIGKILL);
        ASSERT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(128 + SIGKILL));
    }

    AppProcess app(home.getFolder(), server.displayName());
    ASSERT_TRUE(waitForWindow(app, x).has_value()) << app.standardError();
    // Delivered after the files restored at the start were queued: its row comes after theirs.
    const auto scratch = home.getFolder().getChildFile("three.wav");
    writeWav(scratch, 48000, {sine(48000, 1000, 0.4, 0.5)});
    ASSERT_TRUE(scratch.moveFileTo(watched.getChildFile("three.wav")));
    EXPECT_TRUE(waitForRows(3)) << app.standardError();
    juce::StringArray names;
    for (const auto& row : loggedRows(home.getFolder()))
        names.add(std::get<0>(row));
    ASSERT_EQ(names.size(), 3) << names.joinIntoString(", ");
    EXPECT_EQ(names[2].toStdString(), "three.wav");
    names.sort(false);
    EXPECT_EQ(names.joinIntoString(", ").toStdString(), "one.wav, three.wav, two.wav");

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(startTimeoutMs), std::optional<int>(0)) << app.standardError();
}
} // namespace
