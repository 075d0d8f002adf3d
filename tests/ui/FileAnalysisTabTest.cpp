// The analysis page on the test display, with real files: a restored list drawn in both graph
// modes, pre-emption, Cancel and Analyze, removals by key and button, a watched folder that
// changes under the page, and drops through X11 drag and drop.

#include "AnalysisPageKit.h"
#include "PageOfWindow.h"
#include "X11TestTools.h"
#include "analysis/tab/PageLayout.h"
#include "engine/processor/MeterTable.h"

#include <sys/stat.h>

using namespace analysispage;
using Controls = FileAnalysisTab::Graph::Controls;

namespace
{
class FileAnalysisTabTest : public AnalysisPageTest
{
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no display: the test script starts one";
        AnalysisPageTest::SetUp();
    }

    juce::File stepped(const juce::String& name, int numChannels = 1, double seconds = 2.0)
    {
        const auto file = audioFile(name);
        writeWav(file, 48000, steppedTone(numChannels, seconds));
        return file;
    }

    /** Twenty minutes: ten seconds of tone, then silence. */
    juce::File longTone(const juce::String& name)
    {
        const auto file = audioFile(name);
        writeLongWav(file, 1, 10.0);
        return file;
    }

    /** Twenty minutes of silence. */
    /** Three hours of silence (a sparse file): still under analysis after the clicks of a test,
        even in a release build. */
    juce::File longSilence(const juce::String& name)
    {
        const auto file = audioFile(name);
        writeLongWav(file, 1, 0.0, 3 * 3600.0);
        return file;
    }

    void drop(const juce::Array<juce::File>& files)
    {
        juce::StringArray paths;
        for (const auto& f : files)
            paths.add(f.getFullPathName());
        listBox().filesDropped(paths, 10, 10);
    }

    /** Pixels of the graph's area that the BS.1770 colour lights (bars, or the line). */
    int integratedPixels()
    {
        const auto colour = rig->settings.integratedGraphColour;
        const auto image = snapshot(graph().getBounds());
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = image.getPixelAt(x, y);
                n += std::abs(p.getGreen() - colour.getGreen()) < 70 && std::abs(p.getBlue() - colour.getBlue()) < 70
                             && std::abs(p.getRed() - colour.getRed()) < 70 ? 1 : 0;
            }
        return n;
    }

    juce::StringArray expectedResults(const AnalysisFile& file)
    {
        const auto& r = file.results;
        return {resulttext::integrated(r.integratedLoudness, rig->settings.referenceOffset.load()),
                resulttext::loudnessRange(r.loudnessRange), resulttext::highestPeak(r.highestPeak),
                resulttext::count(r.peaksOver0dBFS)};
    }

    /** Only the row of the file under analysis has a component, and no row past the end. */
    void expectRowComponents()
    {
        const int numRows = list().getNumFiles();
        for (int row = 0; row < numRows + 4; ++row)
        {
            auto* component = listBox().getComponentForRowNumber(row);
            const auto file = list().getFile(row);
            if (file != nullptr && file == list().getCurrentFile())
            {
                auto* bar = dynamic_cast<analysistab::FileProgressBar*>(component);
                ASSERT_NE(bar, nullptr) << row;
                EXPECT_EQ(bar->getFile(), file.get());
            }
            else
            {
                EXPECT_EQ(component, nullptr) << "row " << row;
            }
        }
    }

    /** The graph shows this file (or none) with these controls, and no other child. */
    void expectGraph(const AnalysisFile* shown, Controls controls)
    {
        EXPECT_EQ(graph().getFile(), shown);
        EXPECT_EQ(graph().getControls(), controls);
        const int children = controls == Controls::progress ? 2 : (controls == Controls::analyze ? 1 : 0);
        EXPECT_EQ(graph().getNumChildComponents(), children);
        if (controls == Controls::progress)
        {
            ASSERT_NE(graph().getProgressBar(), nullptr);
            EXPECT_EQ(graph().getProgressBar()->getFile(), shown);
        }
    }

    /** Pixels of a strip in the overview's own colour, as the page paints it now. */
    int wavePixels(int channel)
    {
        return countNear(snapshot(page().getWaveform(channel).getBounds()),
                         juce::Colour(FileAnalysisTab::Waveform::waveColour), 8);
    }

    /** Every waveform shown draws a listed file; every hidden one holds none. */
    void expectWaveformsOnListedFiles()
    {
        for (int i = 0; i < FileAnalysisTab::numWaveforms; ++i)
        {
            auto& waveform = page().getWaveform(i);
            if (!waveform.isVisible())
            {
                EXPECT_EQ(waveform.getFile(), nullptr) << "hidden strip " << i;
            }
            else
            {
                EXPECT_GE(list().indexOfFile(waveform.getFile()), 0) << "strip " << i;
            }
        }
    }
};
} // namespace

TEST_F(FileAnalysisTabTest, ARestoredListIsAnalysedAtStartAndDrawnInBothModes)
{
    stepped("mono.wav", 1, 3.0);
    stepped("stereo.wav", 2, 3.0);
    stepped("surround.wav", 6, 2.0);
    juce::XmlElement state("Files");
    for (auto* name : {"stereo.wav", "mono.wav", "surround.wav"})
        state.createNewChildElement("File")->addTextElement(audioFile(name).getFullPathName());
    rig->settings.propertiesFile->setValue(AnalysisFileList::stateKey, &state);
    list().loadFromXml(*rig->settings.propertiesFile);

    openPage();
    ASSERT_TRUE(waitUntilIdle());
    pump(300);
    // The page opened on the file then under analysis, the first one stored, and stays on it.
    ASSERT_EQ(names(), juce::StringArray("mono.wav", "stereo.wav", "surround.wav"));
    EXPECT_EQ(list().getSelectedIndex(), 1);
    EXPECT_EQ(highlighted(), juce::Array<int>{1});
    EXPECT_EQ(page().getFileNameText(), "stereo.wav");
    EXPECT_EQ(page().getResultTexts(), expectedResults(*list().getFile(1)));
    EXPECT_TRUE(page().getResultTexts()[0].isNotEmpty());
    EXPECT_EQ(visibleWaveforms(), 2);
    EXPECT_EQ(page().getWaveform(0).getBounds().getUnion(page().getWaveform(1).getBounds()), graph().getBounds());
    EXPECT_EQ(graph().getControls(), Controls::none);

    rig->settings.graphMode = 1;
    pump();
    EXPECT_GT(integratedPixels(), graph().getWidth() / 2); // the line runs across
    EXPECT_GT(countNear(snapshot(page().getWaveform(0).getBounds()), juce::Colour(0xff555555), 8), 100);
    screenshot("analysis-line-graph");

    rig->settings.graphMode = 2;
    pump();
    EXPECT_GT(integratedPixels(), 2000); // bars
    screenshot("analysis-histogram");

    clickRow(0);
    EXPECT_EQ(page().getFileNameText(), "mono.wav");
    EXPECT_EQ(visibleWaveforms(), 1);
    EXPECT_EQ(page().getWaveform(0).getBounds(), graph().getBounds());

    // Six channels: six strips of equal height, the graph shortened to cover them.
    clickRow(2);
    EXPECT_EQ(page().getFileNameText(), "surround.wav");
    EXPECT_EQ(visibleWaveforms(), 6);
    const int h = page().getWaveform(0).getHeight();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(page().getWaveform(i).getBounds(), graph().getBounds().withHeight(h).translated(0, i * h));
    EXPECT_EQ(graph().getHeight(), 6 * h);
    EXPECT_EQ(page().getResultTexts(), expectedResults(*list().getFile(2)));
    screenshot("analysis-six-channels");
}

TEST_F(FileAnalysisTabTest, SelectingAnotherFilePreemptsTheRunningOne)
{
    const auto a = stepped("a.wav");
    const auto b = longSilence("b.wav");
    const auto c = stepped("c.wav");
    openPage();
    drop({a});
    ASSERT_TRUE(waitUntilIdle());
    pump(200);
    ASSERT_EQ(page().getResultTexts(), expectedResults(*list().getFile(0)));

    drop({b, c});
    const auto running = list().getFile(1);
    ASSERT_EQ(list().getCurrentFile(), running);
    ASSERT_TRUE(running->isRunning());
    EXPECT_EQ(highlighted(), juce::Array<int>{1});
    EXPECT_EQ(page().getFileNameText(), "b.wav");
    // The previous file's values do not stand beside the new name.
    EXPECT_EQ(page().getResultTexts(), juce::StringArray("", "", "", ""));
    EXPECT_EQ(graph().getControls(), Controls::progress);
    expectRowComponents();

    // Back to the finished file, then to the running one by a click: its values empty again.
    clickRow(0);
    EXPECT_TRUE(runUntil([&] { return page().getResultTexts() == expectedResults(*list().getFile(0)); }))
        << page().getResultTexts().joinIntoString(" | ") << " shown, selected row " << list().getSelectedIndex();
    EXPECT_TRUE(running->isRunning());
    clickRow(1);
    EXPECT_TRUE(runUntil([&] { return page().getResultTexts() == juce::StringArray("", "", "", ""); }));
    EXPECT_EQ(graph().getFile(), running.get());

    // A click on the waiting file stops the running one and starts it: the short third file is
    // done long before three hours of silence could be (in a release build it may be done
    // before the next look), and then the stopped file runs again.
    clickRow(2);
    const auto third = list().getFile(2);
    ASSERT_TRUE(runUntil([&] { return third->isFinished() && list().getCurrentFile() == running; }, 60000));
    EXPECT_FALSE(running->isFinished());
    EXPECT_EQ(page().getFileNameText(), "c.wav");
    pump(200);
    // The stopped file starts again from the beginning; the page stays on the file selected.
    EXPECT_TRUE(running->isRunning());
    EXPECT_EQ(highlighted(), juce::Array<int>{2});
    EXPECT_EQ(page().getResultTexts(), expectedResults(*third));
    expectRowComponents();
}

TEST_F(FileAnalysisTabTest, CancelThenAnalyzeInBothModes)
{
    const auto file = longTone("long.wav");
    openPage();
    drop({file});
    const auto running = list().getFile(0);
    ASSERT_TRUE(running->isRunning());
    for (int mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        rig->settings.graphMode = mode;
        ASSERT_EQ(graph().getControls(), Controls::progress);
        // Some of the file measured: the histogram fills while the line graph waits for the end.
        ASSERT_TRUE(runUntil([&] { return running->getProgress() > 0.0 && running->results.getLargestBinCount() > 100; }));
        pump(300);
        if (mode == 2)
        {
            EXPECT_GT(integratedPixels(), 100);
        }
        screenshot(mode == 1 ? "analysis-running-line" : "analysis-running-histogram");

        auto* cancel = graph().getChildComponent(1);
        ASSERT_NE(cancel, nullptr);
        ASSERT_EQ(dynamic_cast<juce::Button*>(cancel)->getButtonText(), "Cancel");
        clickCentre(*cancel);
        ASSERT_TRUE(runUntil([&] { return graph().getControls() == Controls::analyze && list().getCurrentFile() == nullptr; }));
        EXPECT_FALSE(running->isRunning());
        EXPECT_FALSE(running->isFinished());
        EXPECT_EQ(list().getCurrentFile(), nullptr);
        // A stopped file shows no bins and no line.
        EXPECT_EQ(integratedPixels(), 0);
        auto* analyze = graph().getChildComponent(0);
        ASSERT_NE(analyze, nullptr);
        ASSERT_EQ(dynamic_cast<juce::Button*>(analyze)->getButtonText(), "Analyze");
        EXPECT_EQ(analyze->getBounds().getCentre(), graph().getLocalBounds().getCentre());
        screenshot(mode == 1 ? "analysis-cancelled-line" : "analysis-cancelled-histogram");

        clickCentre(*analyze);
        ASSERT_TRUE(runUntil([&] { return graph().getControls() == Controls::progress; }));
        EXPECT_EQ(list().getCurrentFile(), running);
        EXPECT_TRUE(running->isRunning());
        expectRowComponents();
    }
}

TEST_F(FileAnalysisTabTest, RemovalsByDeleteBackspaceAndTheMinusButton)
{
    const juce::Array<juce::File> files{longSilence("a.wav"), stepped("b.wav", 1, 0.5), stepped("c.wav", 1, 0.5),
                                        stepped("d.wav", 1, 0.5), stepped("e.wav", 1, 0.5)};
    openPage();
    drop(files);
    ASSERT_TRUE(list().getFile(0)->isRunning());

    // The running file, by Delete: the next one in the queue starts.
    clickRow(0);
    const auto removed = list().getFile(0);
    key("Delete");
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == 4; }));
    EXPECT_EQ(names(), juce::StringArray("b.wav", "c.wav", "d.wav", "e.wav"));
    EXPECT_FALSE(removed->isRunning());
    EXPECT_EQ(list().getSelectedIndex(), 0);
    EXPECT_EQ(highlighted(), juce::Array<int>{0});
    EXPECT_EQ(page().getFileNameText(), "b.wav");
    expectRowComponents();
    ASSERT_TRUE(waitUntilIdle());
    pump(200);
    expectRowComponents();

    // The last file, by Backspace: nothing is left selected.
    clickRow(3);
    key("BackSpace");
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == 3; }));
    pump(200);
    EXPECT_EQ(names(), juce::StringArray("b.wav", "c.wav", "d.wav"));
    EXPECT_EQ(list().getSelectedFile(), nullptr);
    EXPECT_TRUE(highlighted().isEmpty());
    EXPECT_EQ(page().getFileNameText(), "");
    EXPECT_EQ(page().getResultTexts(), juce::StringArray("", "", "", ""));
    expectWaveformsOnListedFiles();
    expectRowComponents();

    // Several rows highlighted: "-" removes the first one's file only.
    clickRow(0);
    clickRow(2, "ctrl");
    EXPECT_EQ(highlighted(), juce::Array<int>({0, 2}));
    auto* minus = page().findChildWithID("remove");
    ASSERT_NE(minus, nullptr);
    clickCentre(*minus);
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == 2; }));
    pump(200);
    EXPECT_EQ(names(), juce::StringArray("c.wav", "d.wav"));
    EXPECT_EQ(page().getFileNameText(), "c.wav");
    EXPECT_EQ(highlighted(), juce::Array<int>{0});
    expectRowComponents();
    expectWaveformsOnListedFiles();
}

TEST_F(FileAnalysisTabTest, AWatchedFolderChangesWhileOneFileIsViewedAndAnotherSelected)
{
    const auto folder = audioFolder().getChildFile("watched");
    folder.createDirectory();
    writeWav(folder.getChildFile("b.wav"), 48000, steppedTone(2, 1.0));
    writeWav(folder.getChildFile("d.wav"), 48000, steppedTone(1, 1.0));
    openPage();
    rig->settings.folderWatch = folder.getFullPathName();
    rig->settings.folderWatchEnabled = 1;
    const auto settled = [&](int n) {
        return runUntil([&] { return list().getNumFiles() == n && list().isIdle(); }, 60000);
    };
    ASSERT_TRUE(settled(2));
    pump(300);

    // b.wav is viewed (two strips), then d.wav selected: the second strip is hidden and lets
    // b.wav go.
    clickRow(0);
    EXPECT_EQ(visibleWaveforms(), 2);
    clickRow(1);
    EXPECT_EQ(page().getFileNameText(), "d.wav");
    EXPECT_EQ(visibleWaveforms(), 1);
    expectWaveformsOnListedFiles();

    // The folder loses b.wav and gains a.wav, which sorts above d.wav: the highlight and the
    // name stay on d.wav, and Delete removes d.wav, not the file that took its row.
    ASSERT_TRUE(folder.getChildFile("b.wav").deleteFile());
    writeWav(folder.getChildFile("a.wav"), 48000, steppedTone(1, 1.0));
    writeWav(folder.getChildFile("0.wav"), 48000, steppedTone(1, 1.0));
    ASSERT_TRUE(settled(3));
    pump(300);
    ASSERT_EQ(names(), juce::StringArray("0.wav", "a.wav", "d.wav"));
    EXPECT_EQ(list().getSelectedFile()->getName(), "d.wav");
    EXPECT_EQ(highlighted(), juce::Array<int>{2});
    EXPECT_EQ(page().getFileNameText(), "d.wav");
    expectWaveformsOnListedFiles();
    expectRowComponents();

    key("Delete");
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == 2; }));
    EXPECT_EQ(names(), juce::StringArray("0.wav", "a.wav"));
    expectWaveformsOnListedFiles();
    rig->settings.folderWatchEnabled = 0;
}

TEST_F(FileAnalysisTabTest, DropsThroughX11DragAndDrop)
{
    openPage();
    auto& box = listBox();
    const auto target = static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(box.getPeer()->getNativeHandle()));
    // In over the page's background, then onto the list.
    const juce::Array<juce::Point<int>> path{onScreen(page(), {5, 5}), onScreen(box, box.getLocalBounds().getCentre())};
    const auto dragOnce = [&](const juce::StringArray& uris) {
        XdndSource source(target, path, uris);
        ASSERT_TRUE(runUntil([&] { return source.isDone(); }));
        EXPECT_EQ(source.getError(), "");
        pump(300);
    };

    // A text file first: the whole drag is refused, even with an audio file after it.
    const auto text = audioFile("notes.wav");
    text.replaceWithText("not audio");
    const auto audio = stepped("tone.wav");
    dragOnce({juce::URL(text).toString(false), juce::URL(audio).toString(false)});
    EXPECT_EQ(list().getNumFiles(), 0);

    // An audio file first: the rest are filtered. A FIFO (which would hold any reader until
    // something is written to it) and a link that is not a local file are left out.
    const auto fifo = audioFile("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto other = stepped("other.wav");
    dragOnce({juce::URL(audio).toString(false), juce::URL(fifo).toString(false), "https://example.com/x.wav",
              juce::URL(other).toString(false)});
    EXPECT_EQ(names(), juce::StringArray("other.wav", "tone.wav"));
    // The selection follows the analysis, which began with the first file dropped.
    EXPECT_EQ(list().getSelectedFile()->getName(), "tone.wav");
    EXPECT_EQ(list().addFile(fifo), nullptr);
    ASSERT_TRUE(waitUntilIdle());
    screenshot("analysis-after-drop");
}

TEST_F(FileAnalysisTabTest, RemovingTheRunningFileTakesItsProgressAndButtonsWithIt)
{
    const auto done = stepped("b.wav");
    openPage();
    drop({done});
    ASSERT_TRUE(waitUntilIdle());
    drop({longSilence("a.wav"), longSilence("c.wav"), longSilence("d.wav")});
    const auto b = list().getFile(1), c = list().getFile(2), d = list().getFile(3);
    ASSERT_TRUE(b->isFinished());
    ASSERT_TRUE(list().getFile(0)->isRunning());
    auto* minus = page().findChildWithID("remove");
    ASSERT_NE(minus, nullptr);

    // The running file chosen in the list, then "-": the finished file that follows it is shown
    // as it is, with no bar and no button of the removed one over it. The next file in the queue
    // starts meanwhile.
    clickRow(0);
    expectGraph(list().getFile(0).get(), Controls::progress);
    clickCentre(*minus);
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == 3; }));
    pump(200);
    EXPECT_EQ(names(), juce::StringArray("b.wav", "c.wav", "d.wav"));
    EXPECT_EQ(page().getFileNameText(), "b.wav");
    EXPECT_EQ(highlighted(), juce::Array<int>{0});
    expectGraph(b.get(), Controls::none);
    EXPECT_EQ(page().getResultTexts(), expectedResults(*b));
    ASSERT_TRUE(c->isRunning());
    expectRowComponents();
    screenshot("analysis-running-file-removed");

    // The running file again, now followed by the one waiting next: that one starts and is
    // shown with its own bar, whose "Cancel" stops it and no other.
    clickRow(1);
    expectGraph(c.get(), Controls::progress);
    clickCentre(*minus);
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == 2 && d->isRunning(); }));
    pump(200);
    EXPECT_EQ(page().getFileNameText(), "d.wav");
    expectGraph(d.get(), Controls::progress);
    auto* cancel = graphButton("Cancel");
    ASSERT_NE(cancel, nullptr);
    clickCentre(*cancel);
    ASSERT_TRUE(runUntil([&] { return graph().getControls() == Controls::analyze; }));
    EXPECT_FALSE(d->isRunning());
    EXPECT_TRUE(b->isFinished());
    expectGraph(d.get(), Controls::analyze);

    // Analysed again and removed while it runs, as the last file: nothing is left shown.
    auto* analyze = graphButton("Analyze");
    ASSERT_NE(analyze, nullptr);
    clickCentre(*analyze);
    ASSERT_TRUE(runUntil([&] { return d->isRunning() && graph().getControls() == Controls::progress; }));
    clickCentre(*minus);
    ASSERT_TRUE(runUntil([&] { return list().getNumFiles() == 1; }));
    pump(200);
    EXPECT_FALSE(d->isRunning());
    EXPECT_EQ(list().getSelectedFile(), nullptr);
    EXPECT_EQ(page().getFileNameText(), "");
    expectGraph(nullptr, Controls::none);
    expectWaveformsOnListedFiles();
    expectRowComponents();
}

TEST_F(FileAnalysisTabTest, ARunningFilesStripsKeepTheirPictureWhenAttachedAgain)
{
    rig->settings.graphMode = 1; // the line graph draws nothing over a running file's strips
    const auto file = audioFile("long.wav");
    // An hour, its first half minute a loud tone: a dark band at the left of the strip.
    writeLongWav(file, 1, 30.0, 3600.0, 0.8);
    const auto other = stepped("other.wav");
    openPage();
    drop({other});
    ASSERT_TRUE(waitUntilIdle());
    drop({file});
    const auto running = list().getFile(0);
    ASSERT_EQ(list().getSelectedFile(), running);
    ASSERT_TRUE(runUntil([&] { return wavePixels(0) > 100; }, 60000));

    // Clicks on rows, with the strip as painted at once, inside each click's own dispatch (a row
    // reacts to the press, or to the release when it is selected already).
    struct Camera : juce::MouseListener
    {
        std::function<void()> shoot;
        void mouseDown(const juce::MouseEvent&) override { shoot(); }
        void mouseUp(const juce::MouseEvent&) override { shoot(); }
    } camera;
    juce::Array<int> shots;
    camera.shoot = [&] { shots.add(wavePixels(0)); };
    listBox().addMouseListener(&camera, true);
    const auto expectDrawnThroughClickOn = [&](int row) {
        shots.clearQuick();
        clickRow(row);
        // A loaded machine may hand the press and the release over later than the click's pause.
        ASSERT_TRUE(runUntil([&] { return shots.size() >= 2; })) << shots.size();
        pump(100);
        ASSERT_EQ(shots.size(), 2);
        for (int shot : shots)
            EXPECT_GT(shot, 40);
    };
    // On the running file's row; then away to the other file, whose strip replaces it, and back.
    expectDrawnThroughClickOn(0);
    clickRow(1);
    ASSERT_TRUE(runUntil([&] { return page().getWaveform(0).getFile() == list().getFile(1).get(); }));
    EXPECT_FALSE(page().getWaveform(0).isListening());
    expectDrawnThroughClickOn(0);
    listBox().removeMouseListener(&camera);

    // The page hidden and shown again, and a change of the list (the other file removed under
    // the page): the strip is painted at once with what it had.
    page().setVisible(false);
    page().setVisible(true);
    EXPECT_GT(wavePixels(0), 40);
    list().removeFile(1);
    list().dispatchPendingMessages();
    EXPECT_EQ(names(), juce::StringArray("long.wav"));
    EXPECT_GT(wavePixels(0), 40);

    ASSERT_TRUE(running->isRunning());
    EXPECT_EQ(page().getWaveform(0).getFile(), running.get());
    EXPECT_TRUE(page().getWaveform(0).isListening());
}

// In the smallest window the user can drag to, the labels of the graph's axis stand whole and
// uncovered beside the list and above the legends: on screen each reads with its sign, in both
// graph modes, absolute and relative.
TEST_F(FileAnalysisTabTest, InTheSmallestWindowTheAxisLabelsReadWithTheirSigns)
{
    const auto file = stepped("tone.wav", 1, 2.0);
    openPage();
    const auto size = pageOfWindow(600, 600);
    window->setSize(size.getWidth(), size.getHeight());
    drop({file});
    ASSERT_TRUE(waitUntilIdle());
    pump(200);

    struct Setting
    {
        int graphMode, range, mode;
    };
    for (const auto& s : {Setting{1, 1, 0}, Setting{1, 2, 1}, Setting{2, 1, 0}, Setting{2, 2, 1}})
    {
        SCOPED_TRACE(testing::Message() << "graph mode " << s.graphMode << ", range " << s.range << ", mode " << s.mode);
        rig->settings.graphMode = s.graphMode;
        rig->settings.scaleRange = s.range;
        rig->settings.scaleMode = s.mode;
        page().repaint();
        const juce::String name = "analysis-600x600-mode" + juce::String(s.graphMode) + "-range" + juce::String(s.range)
                                  + "-" + (s.mode == 0 ? "absolute" : "relative");
        screenshot(name);
        const auto shot = juce::ImageFileFormat::loadFrom(juce::File(KESTAL_SCREENSHOT_DIR).getChildFile(name + ".png"));
        ASSERT_TRUE(shot.isValid());

        const auto scale = getMeterScale(cbsMeter, s.range, s.mode);
        const bool line = s.graphMode == analysistab::lineGraphMode;
        const auto font = line ? getVerticalScaleFont(analysistab::lineGraphScaleSize)
                               : getHorizontalScaleFont(page().getHistogramScaleSize());
        const auto justification = line ? juce::Justification::centredRight : juce::Justification::centred;
        const auto labels = analysistab::graphAxisLabels(s.graphMode, scale, graph().getBounds(), page().getHistogramScaleSize());
        ASSERT_FALSE(labels.empty());
        for (const auto& label : labels)
        {
            SCOPED_TRACE(label.text);
            // On screen as the label drawn alone in white on black: where its glyphs are, light;
            // everywhere else in its box the page's dark background, no part over it.
            juce::Image alone(juce::Image::RGB, label.box.getWidth(), label.box.getHeight(), true);
            {
                juce::Graphics g(alone);
                g.setColour(juce::Colours::white);
                g.setFont(font);
                g.drawText(label.text, alone.getBounds(), justification, false);
            }
            const auto onScreen = shot.getClippedImage(label.box + page().getScreenPosition());
            int wrong = 0;
            for (int y = 0; y < alone.getHeight(); ++y)
                for (int x = 0; x < alone.getWidth(); ++x)
                {
                    const float drawn = alone.getPixelAt(x, y).getBrightness();
                    const float seen = onScreen.getPixelAt(x, y).getBrightness();
                    wrong += (drawn > 0.9f && seen < 0.8f) || (drawn < 0.05f && seen > 0.45f) ? 1 : 0;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}
