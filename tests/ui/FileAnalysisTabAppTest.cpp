// The analysis page in the real program: the list an earlier run stored is analysed at start and
// drawn on the "Analysis" page, and stored again with its checksums at the end.

#include "analysis/AnalysisTestKit.h"

#include "AppProcess.h"
#include "PrivateXServer.h"
// Last: X11's headers define names (None, Status) that JUCE's and GoogleTest's use.
#include "XClient.h"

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

TEST(FileAnalysisTabApp, ARestoredListIsAnalysedAtStartAndShown)
{
    KESTAL_REQUIRE_XVFB();
    TemporaryHome home;
    PrivateXServer server;
    ASSERT_TRUE(server.ok());
    XClient x(server.displayName());
    ASSERT_TRUE(x.isOpen());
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
    const auto settingsFile = home.getFolder().getChildFile(".config/Kestal/Kestal audio loudness meter.properties");
    ASSERT_TRUE(settingsFile.getParentDirectory().createDirectory());
    juce::XmlElement properties("PROPERTIES");
    auto* value = properties.createNewChildElement("VALUE");
    value->setAttribute("name", AnalysisFileList::stateKey);
    value->setAttribute("val", files.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    ASSERT_TRUE(properties.writeTo(settingsFile));

    AppProcess app(home.getFolder(), server.displayName());
    std::optional<Window> window;
    for (int i = 0; i < 600 && !window && !app.waitForExit(50); ++i)
        window = x.findWindow("Kestal Loudness Meter");
    ASSERT_TRUE(window.has_value()) << app.standardError();
    // The "Analysis" tab: the second of the tab bar, 30 high from y 20. A click that comes
    // before the program has drawn its tab bar is lost: clicked until the page shows (its list
    // is the one light grey area of the window).
    const auto bounds = x.getBounds(*window);
    const auto listShown = [&] {
        const auto patch = x.grabScreen().getClippedImage({bounds.getX() + 60, bounds.getY() + 300, 40, 40});
        return countPixels(patch, [](juce::Colour c) { return c.getARGB() == 0xffe0e0e0; }) == 1600;
    };
    bool shown = false;
    for (int i = 0; i < 60 && !shown; ++i)
    {
        ASSERT_TRUE(x.click(bounds.getX() + 50 + 89, bounds.getY() + 35));
        juce::Thread::sleep(250);
        shown = listShown();
    }
    ASSERT_TRUE(shown) << app.standardError();

    // Both analysed at start: two rows in the analysis log.
    const auto logRowCount = [&] {
        juce::Array<juce::File> logs;
        home.getFolder().findChildFiles(logs, juce::File::findFiles, true, "Loudness Analysis Log.csv");
        return logs.isEmpty() ? 0 : juce::StringArray::fromLines(logs[0].loadFileAsString().trim()).size() - 1;
    };
    for (int i = 0; i < 1200 && logRowCount() < 2; ++i)
        juce::Thread::sleep(50);
    EXPECT_EQ(logRowCount(), 2);
    juce::Thread::sleep(800);

    // Drawn: the selected file's waveforms, its line over them, and the axis.
    const auto shot = x.grabScreen().getClippedImage(bounds);
    EXPECT_TRUE(XClient::savePng(shot, juce::File(KESTAL_SCREENSHOT_DIR).getChildFile("app-analysis-restored.png")));
    EXPECT_GT(countPixels(shot, [](juce::Colour c) { return c.getRed() == 0x55 && c.getGreen() == 0x55 && c.getBlue() == 0x55; }), 500);
    EXPECT_GT(countPixels(shot, [](juce::Colour c) { return c.getRed() < 90 && c.getGreen() > 200 && c.getBlue() > 200; }), 200);

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(20000), std::optional<int>(0)) << app.standardError();
    // Stored again, each with the checksum of the content it logged.
    const auto stored = juce::parseXML(settingsFile);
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
} // namespace
