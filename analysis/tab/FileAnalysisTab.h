#pragma once
// The "Analysis" page: the list of analysed files on the left; on the right the selected file's
// name, its line graph or histogram over one waveform per channel, the graph colours with their
// editor, the graph-mode box and four result rows.

#include "analysis/engine/AnalysisFileList.h"
#include "analysis/tab/AddFilesDialog.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

class Processor;
class Settings;

/** Runs on the message thread only. The AnalysisFileList (held by the Settings) outlives it;
    everything the page registers with the list, its files and their thumbnails is taken back
    when it goes.

    A file's records and graph points are read only while it is not running; its histogram and
    progress at any time. */
class FileAnalysisTab : public juce::Component,
                        public juce::ChangeListener,
                        public juce::Button::Listener,
                        public juce::ComboBox::Listener,
                        private juce::Timer
{
public:
    class FileListBox;
    class Graph;
    class Waveform;

    static constexpr int numWaveforms = 8;
    /** The beat on which progress bars and growing waveforms are repainted. */
    static constexpr int refreshIntervalMs = 100;
    static constexpr juce::uint32 defaultIntegratedColour = 0xff00ffff;
    static constexpr juce::uint32 defaultCbsColour = 0xff00008b;

    FileAnalysisTab(Settings& settings, Processor& processor);
    ~FileAnalysisTab() override;

    /** Delete or Backspace in the list, and the "-" button: removes the selected file. */
    void removeSelectedFile();
    /** Selects a file for display; an unfinished one is queued and, by the list's rule, jumps
        the queue. */
    void analyseFile(AnalysisFile::Ptr file);

    /** Attaches the waveforms to the selected file's channels, lays them out and shows the graph;
        detaches and hides the others. */
    void updateWaveforms();
    /** Stacks the shown waveforms in the graph's area, shortening the graph to cover them. */
    void layoutWaveforms();
    /** Detaches and hides every waveform, and hides the graph. */
    void clearWaveforms();

    FileListBox& getListBox() { return *listBox; }
    Graph& getGraph() { return *graph; }
    Waveform& getWaveform(int channel) { return *waveforms[channel]; }
    juce::ColourSelector& getColourSelector() { return colourSelector; }

    /** The texts of the file name and of the four result rows, in row order. */
    juce::String getFileNameText() const { return fileNameLabel.getText(); }
    juce::StringArray getResultTexts() const;
    /** The length the histogram's axis scales its font and ticks from. */
    int getHistogramScaleSize() const { return histogramScaleSize; }

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

private:
    void timerCallback() override;

    void updateFromFileList();
    void fileListSelectionChanged();
    bool isUnderAnalysis(const AnalysisFile::Ptr& file) const;
    void showResults(AnalysisFile::Ptr file);
    void showName(const AnalysisFile* file);
    void showChosenFiles(const juce::Array<juce::File>& chosen);
    void openFileChooser();

    void showColourSelector(juce::Button& button, juce::Colour& setting, juce::Colour defaultColour, juce::Label* label);
    void hideColourSelector();
    void applyEditedColour(juce::Colour colour);

    void setUpLabel(juce::Label& label, const juce::String& text, juce::Justification justification);
    void setUpValueLabel(juce::Label& label);
    void fillRowBackground(juce::Graphics& g);
    void drawAxis(juce::Graphics& g);

    Processor& processor;
    Settings& settings;
    AnalysisFileList& fileList;

    juce::ColourSelector colourSelector;
    std::unique_ptr<FileListBox> listBox;
    juce::OwnedArray<Waveform> waveforms;
    std::unique_ptr<Graph> graph;
    juce::Rectangle<int> graphArea; // the graph's place before the waveforms shorten it
    int histogramScaleSize = 0;     // the length the histogram's axis is drawn at

    juce::TextButton addButton{"+"}, removeButton{"-"};
    juce::TextButton integratedColourButton, cbsColourButton;
    juce::TextButton okButton{"OK"}, cancelButton{"Cancel"}, resetButton{"Reset"};
    juce::ComboBox graphModeBox;

    juce::Label fileNameLabel;
    juce::Label integratedTitle, integratedValue, integratedUnit;
    juce::Label rangeTitle, rangeValue;
    juce::Label peakTitle, peakValue, peakUnit;
    juce::Label countTitle, countValue;
    juce::Label integratedLegend, cbsLegend;

    // The colour editor: what it edits, and what to go back to.
    juce::Colour defaultColour, colourWhenOpened;
    juce::Colour* editedColour = nullptr;
    juce::Button* editedButton = nullptr;
    juce::Label* editedLabel = nullptr;

    std::unique_ptr<analysistab::AddFilesDialog> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FileAnalysisTab)
};
