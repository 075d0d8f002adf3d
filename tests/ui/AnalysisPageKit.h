#pragma once
// What the analysis page's tests share: the program's wiring (settings store with its analysis
// list, live log, Processor) in a private home, the page in a window of its own on the test
// display, real audio files, clicks and keys through xdotool, and screenshots.

#include "analysis/AnalysisTestKit.h"
#include "analysis/tab/FileAnalysisTab.h"
#include "analysis/tab/FileListBox.h"
#include "analysis/tab/FileProgressBar.h"
#include "analysis/tab/Graph.h"
#include "analysis/tab/ResultText.h"
#include "analysis/tab/Waveform.h"
#include "platform/display/XEventWake.h"
#include "ui/lookandfeel/MeterLookAndFeel.h"

#include "X11TestTools.h"
#include "HandClick.h"
#include "PrivateXServer.h"

// Readable failures for the texts the page shows.
namespace juce
{
inline void PrintTo(const StringArray& strings, std::ostream* out)
{
    *out << "[\"" << strings.joinIntoString("\", \"") << "\"]";
}
} // namespace juce

namespace analysispage
{
using namespace analysistest;

/** A long 16-bit WAV made in an instant: a tone for its first seconds, then silence that the
    file system keeps as a hole. Its analysis takes seconds on any build, so a test can work the
    page while it surely still runs; its checksum pass reads every byte, so it is not longer.
    The tone is 1 kHz at the given peak amplitude. */
inline void writeLongWav(const juce::File& file, int numChannels, double toneSeconds = 0.0, double seconds = 1200.0,
                         double toneAmplitude = 0.1)
{
    const auto frames = juce::int64(seconds * 48000.0);
    const auto dataBytes = juce::uint32(frames * numChannels * 2);
    writeWav(file, 48000, sameIn(numChannels, sine(48000, 1000, toneAmplitude, toneSeconds)));
    // The sizes in the header (bytes 4 and 40) for the whole length; the rest stays a hole.
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        out.setPosition(4);
        out.writeInt(int(36 + dataBytes));
        out.setPosition(40);
        out.writeInt(int(dataBytes));
    }
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), off_t(44) + off_t(dataBytes)), 0);
}

/** A tone whose level falls 2 dB every half second from about -24 LKFS (mono), so that its
    line slopes and its histogram has several bars. */
inline Channels steppedTone(int numChannels, double seconds)
{
    std::vector<float> x;
    for (double t = 0.0; t < seconds; t += 0.5)
        x = joined(x, sine(48000, 997, 0.1 * std::pow(10.0, -(t * 4.0) / 20.0), 0.5));
    return sameIn(numChannels, x);
}

/** The test's window: the page alone, at the top left of the display (no window manager). */
class PageWindow : public juce::Component
{
public:
    static constexpr int width = 720, height = 600;

    PageWindow(Settings& settings, Processor& processor) : page(settings, processor)
    {
        setOpaque(true);
        addAndMakeVisible(page);
        setBounds(0, 0, width, height);
    }

    void resized() override { page.setBounds(getLocalBounds()); }

    FileAnalysisTab page;
    XEventWake eventWake;
};

inline bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty();
}

/** An X server of the test's own, so that windows and clicks of tests running side by side
    never meet. JUCE lets go of the display when the test ends; the server goes when the next
    test starts one, or when the process ends. */
inline bool startPrivateDisplay()
{
    static std::unique_ptr<PrivateXServer> server;
    server.reset();
    server = std::make_unique<PrivateXServer>();
    if (!server->ok())
        return false;
    ::setenv("DISPLAY", server->displayName().c_str(), 1);
    internWindowManagerAtoms(); // before JUCE opens the display: handleEventsSentSoFar needs them
    return true;
}

/** The program's wiring with the page in a window on the display, or off screen without one. */
class AnalysisPageTest : public AnalysisTest
{
protected:
    void SetUp() override
    {
        if (hasDisplay())
        {
            ASSERT_TRUE(startPrivateDisplay());
        }
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        rig = std::make_unique<Rig>();
        rig->settings.bs1770IntegrationSeconds = 1.0;
        rig->list.getLog().setNoticeHandler([](const juce::String&) {});
    }

    void TearDown() override
    {
        window.reset();
        rig.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    /** Opens the page; on the display it is shown and brought to the front. */
    FileAnalysisTab& openPage()
    {
        window = std::make_unique<PageWindow>(rig->settings, rig->processor);
        if (hasDisplay())
        {
            ignoreXErrors();
            window->addToDesktop(0);
            ignoreXErrors();
            window->setVisible(true);
            window->toFront(true);
            // Mapped once it can take the focus, and every event before handled.
            EXPECT_TRUE(handleEventsSentSoFar(*window));
        }
        else
        {
            window->setVisible(true);
        }
        return window->page;
    }

    FileAnalysisTab& page() { return window->page; }
    FileAnalysisTab::FileListBox& listBox() { return page().getListBox(); }
    FileAnalysisTab::Graph& graph() { return page().getGraph(); }
    AnalysisFileList& list() { return rig->list; }

    juce::StringArray names() const
    {
        juce::StringArray result;
        for (int i = 0; i < rig->list.getNumFiles(); ++i)
            result.add(rig->list.getFile(i)->getName());
        return result;
    }

    /** The rows the list box highlights. */
    juce::Array<int> highlighted()
    {
        juce::Array<int> rows;
        for (int i = 0; i < listBox().getNumSelectedRows(); ++i)
            rows.add(listBox().getSelectedRow(i));
        return rows;
    }

    /** The graph's button with this text ("Cancel", "Analyze"), or null. */
    juce::TextButton* graphButton(const juce::String& text)
    {
        for (auto* child : graph().getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == text)
                return button;
        return nullptr;
    }

    int visibleWaveforms()
    {
        int n = 0;
        for (int i = 0; i < FileAnalysisTab::numWaveforms; ++i)
            n += page().getWaveform(i).isVisible() ? 1 : 0;
        return n;
    }

    /** A point of a component, in root (screen) coordinates. */
    static juce::Point<int> onScreen(juce::Component& c, juce::Point<int> local)
    {
        return c.localPointToGlobal(local);
    }

    /** Runs xdotool, then waits until the page has handled what it sent (slowly, under
        ThreadSanitizer). */
    int xdotool(const juce::StringArray& args)
    {
        juce::StringArray command("xdotool");
        command.addArray(args);
        const int code = runWhilePumping(command);
        EXPECT_TRUE(handleEventsSentSoFar(*window));
        return code;
    }

    void click(juce::Component& c, juce::Point<int> local, const juce::String& modifier = {})
    {
        ASSERT_EQ(xdotool(handClickArguments(onScreen(c, local), modifier)), 0);
    }

    void clickCentre(juce::Component& c) { click(c, c.getLocalBounds().getCentre()); }

    void clickRow(int row, const juce::String& modifier = {})
    {
        const auto rowArea = listBox().getRowPosition(row, true);
        click(listBox(), rowArea.getCentre(), modifier);
    }

    void key(const juce::String& name) { ASSERT_EQ(xdotool({"key", name}), 0); }

    /** Saves the display as a PNG in the build's screenshot folder. */
    static void screenshot(const juce::String& name)
    {
        if (!hasDisplay())
            return;
        pump(200);
        const juce::File folder(KESTAL_SCREENSHOT_DIR);
        folder.createDirectory();
        const auto path = folder.getChildFile(name + ".png").getFullPathName();
        runWhilePumping({"sh", "-c", "xwd -root -display \"$DISPLAY\" | convert xwd:- png:\"$0\"", path});
    }

    /** Pixels of the page's region as the page paints them. */
    juce::Image snapshot(juce::Rectangle<int> area) { return page().createComponentSnapshot(area, true, 1.0f); }

    /** How many pixels of an image are close to a colour. */
    static int countNear(const juce::Image& image, juce::Colour colour, int tolerance = 40)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = image.getPixelAt(x, y);
                if (std::abs(p.getRed() - colour.getRed()) <= tolerance && std::abs(p.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs(p.getBlue() - colour.getBlue()) <= tolerance)
                    ++n;
            }
        return n;
    }

    bool waitUntilIdle(int timeoutMs = 60000) { return rig->waitUntilIdle(timeoutMs); }

    MeterLookAndFeel lookAndFeel;
    std::unique_ptr<Rig> rig;
    std::unique_ptr<PageWindow> window;
};
} // namespace analysispage
