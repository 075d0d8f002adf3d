// The analysis page's states, without a display: the graph's Cancel → Analyze → progress
// machine, the colour editor's Cancel and Reset, and which channel each waveform strip draws.

#include "AnalysisPageKit.h"
#include "engine/processor/MeterTable.h"

using namespace analysispage;
using Controls = FileAnalysisTab::Graph::Controls;

namespace
{
class FileAnalysisTabStateTest : public AnalysisPageTest
{
protected:
    juce::File silence(const juce::String& name)
    {
        const auto file = audioFile(name);
        writeLongWav(file, 1);
        return file;
    }

    template <typename Part>
    Part* part(const juce::String& id)
    {
        auto* found = dynamic_cast<Part*>(page().findChildWithID(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    /** Presses a button as a click would (the press arrives as a message). */
    static void press(juce::Button* button)
    {
        ASSERT_NE(button, nullptr);
        button->triggerClick();
        pump(50);
    }
};
} // namespace

TEST_F(FileAnalysisTabStateTest, CancelAnalyzeAndProgress)
{
    const auto first = silence("a.wav");
    const auto second = silence("b.wav");
    openPage();
    listBox().filesDropped({first.getFullPathName()}, 0, 0);
    const auto a = list().getFile(0);
    ASSERT_EQ(list().getCurrentFile(), a);

    struct Step
    {
        const char* action;
        Controls controls;
        bool aRunning;
        const char* cancel; // the graph's buttons: "Cancel" present, "Analyze" present
        const char* analyze;
    };
    const Step steps[] = {
        {"start", Controls::progress, true, "Cancel", nullptr},
        {"Cancel", Controls::analyze, false, nullptr, "Analyze"},
        {"Analyze", Controls::progress, true, "Cancel", nullptr},
        {"Cancel", Controls::analyze, false, nullptr, "Analyze"},
        {"Analyze", Controls::progress, true, "Cancel", nullptr},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.action);
        if (juce::String(step.action) != "start")
            press(graphButton(step.action));
        EXPECT_EQ(graph().getControls(), step.controls);
        EXPECT_EQ(a->isRunning(), step.aRunning);
        EXPECT_FALSE(a->isFinished());
        EXPECT_EQ(graphButton("Cancel") != nullptr, step.cancel != nullptr);
        EXPECT_EQ(graphButton("Analyze") != nullptr, step.analyze != nullptr);
        EXPECT_EQ(graph().getFile(), a.get());
        if (step.controls == Controls::analyze)
        {
            EXPECT_EQ(list().getCurrentFile(), nullptr);
            EXPECT_EQ(a->graphData.numPoints, 0);
            EXPECT_EQ(graphButton("Analyze")->getBounds().getCentre(), graph().getLocalBounds().getCentre());
        }
        else
        {
            EXPECT_EQ(list().getCurrentFile(), a);
            EXPECT_EQ(graph().getProgressBar()->getFile(), a.get());
        }
    }

    // "Analyze" while another file runs: the stopped file jumps the queue again.
    // (A file added by the watched folder starts without the page moving to it.)
    press(graphButton("Cancel"));
    const auto b = list().addFile(second);
    ASSERT_EQ(list().getCurrentFile(), b);
    ASSERT_EQ(graph().getControls(), Controls::analyze);
    press(graphButton("Analyze"));
    EXPECT_EQ(list().getCurrentFile(), a);
    EXPECT_TRUE(a->isRunning());
    EXPECT_FALSE(b->isRunning());
    EXPECT_EQ(graph().getControls(), Controls::progress);
}

TEST_F(FileAnalysisTabStateTest, AResizeRebuildsThePointsOnlyOfAFileThatIsNotRunning)
{
    const auto file = audioFile("shown.wav");
    writeWav(file, 48000, steppedTone(1, 1.0));
    openPage();
    listBox().filesDropped({file.getFullPathName()}, 0, 0);
    const auto shown = list().getFile(0);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(shown->isFinished());
    pump(100);
    const int width = graph().getWidth();
    EXPECT_EQ(shown->graphData.numPoints, width);
    window->setSize(900, 700);
    EXPECT_NE(graph().getWidth(), width);
    EXPECT_EQ(shown->graphData.numPoints, graph().getWidth());

    // The same file analysed again, now twenty minutes long: its old points stay while its records
    // grow on the analysis thread, whatever the window does meanwhile.
    writeLongWav(file, 1);
    shown->startAnalysis(list().getLog(), 0.0f, 0.0f, -1.0f, 1.0);
    ASSERT_TRUE(shown->isRunning());
    const int built = shown->graphData.numPoints;
    for (int size : {800, 760, 900})
    {
        window->setSize(size, 650);
        pump(20);
    }
    EXPECT_EQ(shown->graphData.numPoints, built);
    shown->stopAnalysis();
}

TEST_F(FileAnalysisTabStateTest, AFileCutShortUnderItsRunSaysWhyAndIsMeasuredAsItIsOnceItHasStoppedChanging)
{
    // Five seconds of tone, then silence to twenty minutes.
    const auto file = audioFile("a.wav");
    writeLongWav(file, 1, 5.0);
    openPage();
    listBox().filesDropped({file.getFullPathName()}, 0, 0);
    const auto a = list().getFile(0);
    ASSERT_EQ(list().getCurrentFile(), a);
    // Its run has begun: cut short now, two seconds of 16-bit mono stay.
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), off_t(44 + 2 * 48000 * 2)), 0);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(deliverPostedMessages());

    // A click on its row, which is selected already, starts nothing while it waits: a file
    // still changing would be refused again, or measured in part. Clicked at once: two ticks
    // of the list's timer (at least a second) after the run it waits no more.
    ASSERT_EQ(list().getSelectedFile(), a);
    listBox().sendSynchronousChangeMessage(); // what a click on a row sends the page
    EXPECT_EQ(list().getCurrentFile(), nullptr);
    EXPECT_TRUE(list().isSettling(a.get()));

    EXPECT_FALSE(a->isFinished());
    EXPECT_EQ(page().getFileNameText(),
              "a.wav (not analysed: it was cut short while it was analysed; analysed again once it has stopped changing)");
    EXPECT_EQ(page().getResultTexts(), juce::StringArray("", "", "", ""));
    EXPECT_EQ(graph().getControls(), Controls::none);
    EXPECT_FALSE(a->overviewsReadable()); // no waveform of what was read before the cut
    screenshot("analysis-file-changed");
    // Once it has stayed the same long enough it is measured again as it is now, unasked. Its
    // header still promises twenty minutes, as a copy that stalls leaves it: that is a minute
    // without a change, not two ticks.
    ASSERT_TRUE(runUntil([&] { return list().isIdle(); }, 180000));
    pump(100);
    ASSERT_TRUE(a->isFinished()) << a->getRefusal();
    EXPECT_EQ(page().getFileNameText(), "a.wav");
    EXPECT_EQ(a->results.blocks.size(), 200);
    EXPECT_NE(page().getResultTexts()[0], ""); // the tone's loudness
}

TEST_F(FileAnalysisTabStateTest, ColourEditorCancelAfterSeveralChangesAndReset)
{
    openPage();
    auto& settings = rig->settings;
    settings.integratedGraphColour = juce::Colour(0xff112233);
    auto* integratedButton = part<juce::Button>("integratedColour");
    auto* cbsButton = part<juce::Button>("cbsColour");
    auto* integratedValue = part<juce::Label>("integratedValue");
    auto& selector = page().getColourSelector();
    const auto valueColour = [&] { return integratedValue->findColour(juce::Label::textColourId); };

    press(integratedButton);
    ASSERT_TRUE(selector.isVisible());
    EXPECT_EQ(selector.getCurrentColour(), juce::Colour(0xff112233));
    for (auto colour : {juce::Colours::red, juce::Colours::yellow, juce::Colours::orange})
    {
        selector.setCurrentColour(colour, juce::sendNotification);
        pump(30);
        EXPECT_EQ(settings.integratedGraphColour, colour);
        EXPECT_EQ(integratedButton->findColour(juce::TextButton::buttonColourId), colour);
        EXPECT_EQ(valueColour(), colour);
    }
    // A change still on its way when "Cancel" is pressed does not undo it.
    selector.setCurrentColour(juce::Colours::green, juce::sendNotificationAsync);
    page().buttonClicked(part<juce::Button>("cancelColour"));
    pump(100);
    EXPECT_FALSE(selector.isVisible());
    EXPECT_EQ(settings.integratedGraphColour, juce::Colour(0xff112233));
    EXPECT_EQ(integratedButton->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff112233));
    EXPECT_EQ(valueColour(), juce::Colour(0xff112233));

    // Reset: the default colour at once; "OK" keeps it.
    press(integratedButton);
    press(part<juce::Button>("resetColour"));
    EXPECT_EQ(settings.integratedGraphColour, juce::Colour(0xff00ffff));
    press(part<juce::Button>("okColour"));
    EXPECT_FALSE(selector.isVisible());
    EXPECT_EQ(settings.integratedGraphColour, juce::Colour(0xff00ffff));
    EXPECT_EQ(valueColour(), juce::Colour(0xff00ffff));

    // The CBS colour resets to dark blue and touches no label.
    press(cbsButton);
    selector.setCurrentColour(juce::Colours::pink, juce::sendNotification);
    pump(30);
    EXPECT_EQ(settings.cbsGraphColour, juce::Colours::pink);
    press(part<juce::Button>("resetColour"));
    EXPECT_EQ(settings.cbsGraphColour, juce::Colour(0xff00008b));
    EXPECT_EQ(cbsButton->findColour(juce::TextButton::buttonColourId), juce::Colour(0xff00008b));
    EXPECT_EQ(valueColour(), juce::Colour(0xff00ffff));
    press(part<juce::Button>("okColour"));
}

namespace
{
/** The height of the band that a waveform strip draws: from the highest to the lowest row it
    paints in the overview's colour. */
int drawnBandHeight(FileAnalysisTab::Waveform& strip)
{
    const auto image = strip.createComponentSnapshot(strip.getLocalBounds(), true, 1.0f);
    const juce::Colour wave(FileAnalysisTab::Waveform::waveColour);
    int top = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            if (std::abs(p.getRed() - wave.getRed()) <= 8 && std::abs(p.getGreen() - wave.getGreen()) <= 8
                && std::abs(p.getBlue() - wave.getBlue()) <= 8)
            {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    return top < 0 ? 0 : bottom - top + 1;
}
} // namespace

// Vorbis stores 5.1 as L C R Ls Rs LFE. The strips stand in WAVE's order, as the meters name
// the channels (Lf Rf C LFE Ls Rs), and each draws the channel of its name: the span of its
// band is that of the channel as ffmpeg decodes the file into WAVE's order.
TEST_F(FileAnalysisTabStateTest, EachStripOfAnOggSurroundFileDrawsTheChannelOfItsName)
{
    // Each channel known by its amplitude. The LFE carries a low tone (encoders band-limit it).
    const double amplitudes[] = {0.9, 0.75, 0.6, 0.15, 0.45, 0.3};
    Channels channels;
    for (int k = 0; k < 6; ++k)
        channels.push_back(sine(48000, k == 3 ? 60.0 : 1000.0, amplitudes[k], 1.0));
    const auto wav = audioFile("surround.wav");
    writeWav(wav, 48000, channels, 24);
    const auto ogg = audioFile("surround.ogg");
    fixtures::ffmpeg({"-i", wav.getFullPathName().toStdString(), "-c:a", "libvorbis", "-q:a", "6",
                      ogg.getFullPathName().toStdString()});
    const auto decoded = fixtures::referenceSamples(ogg.getFullPathName().toStdString());
    double low[6] = {}, high[6] = {}, spans[6] = {};
    for (size_t i = 0; i < decoded.size(); ++i)
    {
        low[i % 6] = std::min(low[i % 6], double(decoded[i]));
        high[i % 6] = std::max(high[i % 6], double(decoded[i]));
    }
    for (int k = 0; k < 6; ++k)
    {
        spans[k] = (high[k] - low[k]) / 2.0; // full scale spans a strip's height
        for (int j = 0; j < k; ++j)
            ASSERT_GT(std::abs(spans[k] - spans[j]), 0.08) << "channels " << j << " and " << k << " look alike";
    }

    openPage();
    listBox().filesDropped({ogg.getFullPathName()}, 0, 0);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(list().getFile(0)->isFinished());
    pump(100);
    ASSERT_EQ(visibleWaveforms(), 6);
    for (int k = 0; k < 6; ++k)
    {
        auto& strip = page().getWaveform(k);
        SCOPED_TRACE(testing::Message() << "strip " << k << ", " << getChannelName(k, 6));
        ASSERT_EQ(strip.getChannel(), k);
        EXPECT_NEAR(drawnBandHeight(strip), spans[k] * strip.getHeight(), 2.0);
    }
}
