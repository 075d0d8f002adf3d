#pragma once
// The list of analysed files on the left of the analysis page.

#include "analysis/tab/FileAnalysisTab.h"

/** One row per file of the AnalysisFileList, in its order: the name in black once analysed, in
    faint grey before, and a progress bar over the row of the file under analysis. It tells the
    page about selections (its change message, sent synchronously), removes the selected file on
    Delete or Backspace, and takes audio files dropped onto it. */
class FileAnalysisTab::FileListBox : public juce::ListBox,
                                     public juce::FileDragAndDropTarget,
                                     public juce::ListBoxModel,
                                     public juce::ChangeBroadcaster
{
public:
    static constexpr juce::uint32 selectedRowColour = 0xffdaa520; // goldenrod, drawn at alpha 0.25
    static constexpr juce::uint32 unfinishedTextColour = 0xff778899; // light slate grey, at alpha 0.25

    FileListBox(AnalysisFileList& list, juce::AudioFormatManager& formats);
    ~FileListBox() override;

    void setTab(FileAnalysisTab* owner) { tab = owner; }

    /** Makes the file under analysis the selected one, highlights it and tells the page. */
    void selectFileUnderAnalysis();

    /** Brings the rows and the highlight in line with the list without telling the page: what
        the page shows is already right, only the list box is behind. −1 highlights nothing. */
    void refreshContent();
    void highlightRow(int row);

    /** The page's beat: the running file's bar takes its progress. */
    void refreshProgress();

    /** Whether a path would be taken from a drop: an absolute path to a regular file of a known
        audio extension. Nothing is opened, so that a drop of many files costs no reads. */
    bool isDroppable(const juce::String& path) const;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForRow(int row, bool rowIsSelected, juce::Component* existing) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void listBoxItemDoubleClicked(int, const juce::MouseEvent&) override {}
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void returnKeyPressed(int) override {}

private:
    void tellPage();

    FileAnalysisTab* tab = nullptr;
    AnalysisFileList& list;
    juce::AudioFormatManager& formats;
    bool quiet = false; // set while the page itself moves the highlight

    JUCE_DECLARE_NON_COPYABLE(FileListBox)
};
