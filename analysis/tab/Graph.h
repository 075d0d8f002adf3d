#pragma once
// The line graph or histogram of one file, drawn over its waveforms, with the controls of its
// analysis.

#include "analysis/tab/FileAnalysisTab.h"

namespace analysistab
{
class FileProgressBar;
}

/** Transparent; its own area takes no clicks, its buttons do. According to "Graph mode" it
    draws the file's CBS and BS.1770 series against time (1) or its loudness histogram (2).
    While the file is analysed it shows a progress bar and "Cancel"; after a cancel, "Analyze". */
class FileAnalysisTab::Graph : public juce::Component, public juce::ChangeListener, public juce::Button::Listener
{
public:
    /** What the graph offers besides the drawing. */
    enum class Controls
    {
        none,
        progress, // a progress bar with "Cancel"
        analyze   // "Analyze"
    };

    explicit Graph(Settings& settings);
    ~Graph() override;

    /** Shows a file that is not under analysis; builds its points when it has none. */
    void showFile(AnalysisFile::Ptr file, FileAnalysisTab* tab);
    /** Shows a file under analysis with its progress and "Cancel" (a file that has already
        finished gets its points instead), or no file. */
    void setFileUnderAnalysis(AnalysisFile::Ptr file, FileAnalysisTab* tab);

    AnalysisFile* getFile() const { return file.get(); }
    Controls getControls() const;
    const analysistab::FileProgressBar* getProgressBar() const { return progressBar.get(); }

    /** The page's beat: the progress bar takes its value; a histogram still filling is redrawn. */
    void refreshProgress();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void buttonClicked(juce::Button* button) override;

private:
    void follow(AnalysisFile::Ptr newFile);
    void removeProgress();
    void removeControls();
    void rebuildPoints();
    void placeControls();
    void drawLineGraph(juce::Graphics& g, int meterRow, const juce::Array<float>& series, float offset);
    void drawHistogram(juce::Graphics& g, const AnalysisResults& results, juce::Colour colour);

    Settings& settings;
    AnalysisFile::Ptr file;
    std::unique_ptr<analysistab::FileProgressBar> progressBar;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::unique_ptr<juce::TextButton> analyzeButton;
    FileAnalysisTab* tab = nullptr;

    JUCE_DECLARE_NON_COPYABLE(Graph)
};
