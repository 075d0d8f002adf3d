#include "analysis/tab/Graph.h"

#include "analysis/tab/FileProgressBar.h"
#include "analysis/tab/GraphGeometry.h"
#include "analysis/tab/PageLayout.h"
#include "engine/processor/MeterTable.h"
#include "engine/settings/Settings.h"

namespace
{
/** A file's records and points may be read: its run has ended, or it has none. Once the
    finished flag is seen set, the analysis thread writes nothing more. */
bool resultsSettled(const AnalysisFile& file)
{
    return file.isFinished() || !file.isRunning();
}

/** The histogram belongs to the file's present analysis: finished, or running and past its
    first chunks. A stopped or failed run shows no bins, and a run that has just begun again
    shows none until it has reset the counts of the one before. */
bool histogramCurrent(const AnalysisFile& file)
{
    return file.isFinished() || (file.isRunning() && file.getProgress() > 0.0);
}
} // namespace

FileAnalysisTab::Graph::Graph(Settings& s) : settings(s)
{
    setInterceptsMouseClicks(false, true);
}

FileAnalysisTab::Graph::~Graph()
{
    removeControls();
    follow(nullptr);
}

void FileAnalysisTab::Graph::follow(AnalysisFile::Ptr newFile)
{
    // The progress bar and the buttons are those of the file shown: a bar left over another
    // file would stand frozen over it, and its "Cancel" would act on the wrong file.
    if (newFile != file)
        removeControls();
    if (file != nullptr)
        file->removeChangeListener(this);
    file = std::move(newFile);
    if (file != nullptr)
        file->addChangeListener(this);
}

FileAnalysisTab::Graph::Controls FileAnalysisTab::Graph::getControls() const
{
    if (progressBar != nullptr)
        return Controls::progress;
    return analyzeButton != nullptr ? Controls::analyze : Controls::none;
}

void FileAnalysisTab::Graph::showFile(AnalysisFile::Ptr newFile, FileAnalysisTab* owner)
{
    tab = owner;
    follow(std::move(newFile));
    if (file != nullptr && file->graphData.numPoints == 0)
        rebuildPoints();
    repaint();
}

void FileAnalysisTab::Graph::setFileUnderAnalysis(AnalysisFile::Ptr newFile, FileAnalysisTab* owner)
{
    tab = owner;
    follow(std::move(newFile));
    if (file == nullptr || file->isFinished())
    {
        // A finished file has nothing left to follow: it is shown as its end message would.
        removeProgress();
        rebuildPoints();
    }
    else if (progressBar == nullptr)
    {
        progressBar = std::make_unique<analysistab::FileProgressBar>(file);
        cancelButton = std::make_unique<juce::TextButton>("Cancel");
        cancelButton->addListener(this);
        addAndMakeVisible(*progressBar);
        addAndMakeVisible(*cancelButton);
        resized();
    }
    analyzeButton.reset();
    repaint();
}

void FileAnalysisTab::Graph::removeProgress()
{
    cancelButton.reset();
    progressBar.reset();
}

void FileAnalysisTab::Graph::removeControls()
{
    removeProgress();
    analyzeButton.reset();
}

void FileAnalysisTab::Graph::rebuildPoints()
{
    if (file != nullptr && resultsSettled(*file))
        file->graphData.build(getWidth(), file);
}

void FileAnalysisTab::Graph::placeControls()
{
    if (progressBar != nullptr)
    {
        progressBar->setBoundsRelative(0.25f, 0.47f, 0.5f, 0.06f);
        cancelButton->setSize(60, 30);
        cancelButton->setCentreRelative(0.5f, 0.57f);
    }
    if (analyzeButton != nullptr)
    {
        analyzeButton->setSize(90, 30);
        analyzeButton->setCentreRelative(0.5f, 0.5f);
    }
}

void FileAnalysisTab::Graph::resized()
{
    placeControls();
    // Points are rebuilt for the new width only from a file whose run is over.
    if (file != nullptr && file->graphData.numPoints > 0 && resultsSettled(*file))
    {
        rebuildPoints();
        repaint();
    }
}

void FileAnalysisTab::Graph::changeListenerCallback(juce::ChangeBroadcaster*)
{
    removeProgress();
    rebuildPoints();
    repaint();
}

void FileAnalysisTab::Graph::buttonClicked(juce::Button* button)
{
    if (file == nullptr)
        return;
    if (button == cancelButton.get())
    {
        file->stopAnalysis();
        removeProgress();
        analyzeButton = std::make_unique<juce::TextButton>("Analyze");
        analyzeButton->addListener(this);
        addAndMakeVisible(*analyzeButton);
        placeControls();
        repaint();
    }
    else if (button == analyzeButton.get())
    {
        auto again = file;
        if (tab != nullptr)
            tab->analyseFile(again);
        analyzeButton.reset();
    }
}

void FileAnalysisTab::Graph::refreshProgress()
{
    if (progressBar != nullptr)
        progressBar->poll();
    if (file != nullptr && settings.getGraphMode() == analysistab::histogramMode && file->isRunning())
        repaint();
}

void FileAnalysisTab::Graph::paint(juce::Graphics& g)
{
    if (file == nullptr)
        return;
    const float referenceOffset = settings.referenceOffset.load();
    switch (settings.getGraphMode())
    {
    case analysistab::lineGraphMode:
    {
        const auto cbsOffset = referenceOffset - static_cast<float>(settings.getCbsMeterGain() + 10.0);
        g.setColour(settings.cbsGraphColour.withAlpha(0.8f));
        drawLineGraph(g, cbsMeter, file->graphData.cbsPoints, cbsOffset);
        g.setColour(settings.integratedGraphColour.withAlpha(0.8f));
        drawLineGraph(g, momentaryMeter, file->graphData.bs1770Points, referenceOffset);
        break;
    }
    case analysistab::histogramMode:
        drawHistogram(g, file->results, settings.integratedGraphColour);
        break;
    default:
        break;
    }
}

void FileAnalysisTab::Graph::drawLineGraph(juce::Graphics& g, int meterRow, const juce::Array<float>& series, float offset)
{
    if (series.isEmpty() || !resultsSettled(*file))
        return;
    const auto scale = getMeterScale(meterRow, settings.getScaleRange(), settings.scaleMode.load());
    const auto height = static_cast<float>(getHeight());
    juce::Path path;
    path.startNewSubPath(0.0f, analysisgraph::lineGraphY(series.getUnchecked(0), offset, scale, height));
    for (int i = 1; i < series.size(); ++i)
        path.lineTo(static_cast<float>(i), analysisgraph::lineGraphY(series.getUnchecked(i), offset, scale, height));
    g.strokePath(path, juce::PathStrokeType(height * 0.004f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void FileAnalysisTab::Graph::drawHistogram(juce::Graphics& g, const AnalysisResults& results, juce::Colour colour)
{
    if (!histogramCurrent(*file))
        return;
    // Read once: the analysis thread may change it at any moment.
    const int largest = results.getLargestBinCount();
    if (largest <= 0)
        return;
    const auto scale = getMeterScale(momentaryMeter, settings.getScaleRange(), settings.scaleMode.load());
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    for (const auto& bar : analysisgraph::histogramBars(scale, settings.referenceOffset.load(), width))
    {
        if (bar.bin < 0)
            continue;
        const float h = analysisgraph::histogramBarHeight(results.binCount(bar.bin), largest, height);
        if (h > 0.0f)
            juce::LookAndFeel_V2::drawGlassLozenge(g, bar.x, height - h, bar.width, h, colour, 1.0f, height * 0.02f,
                                                   false, false, false, true);
    }
}
