#include "analysis/tab/FileListBox.h"

#include "analysis/engine/FileNames.h"
#include "analysis/readers/FileFormats.h"
#include "analysis/tab/FileProgressBar.h"

using analysistab::FileProgressBar;

FileAnalysisTab::FileListBox::FileListBox(AnalysisFileList& fileList, juce::AudioFormatManager& formatManager)
    : juce::ListBox("fileListBox", nullptr), list(fileList), formats(formatManager)
{
    setModel(this);
    setMultipleSelectionEnabled(true);
}

FileAnalysisTab::FileListBox::~FileListBox()
{
    // The rows' components are the model's: they go while the model is still whole.
    setModel(nullptr);
}

void FileAnalysisTab::FileListBox::tellPage()
{
    sendSynchronousChangeMessage();
}

void FileAnalysisTab::FileListBox::refreshContent()
{
    const juce::ScopedValueSetter<bool> silence(quiet, true);
    updateContent();
}

void FileAnalysisTab::FileListBox::highlightRow(int row)
{
    const juce::ScopedValueSetter<bool> silence(quiet, true);
    if (row < 0)
        deselectAllRows();
    else if (getNumSelectedRows() != 1 || getSelectedRow(0) != row)
        selectRow(row, false, true);
}

void FileAnalysisTab::FileListBox::selectFileUnderAnalysis()
{
    auto current = list.getCurrentFile();
    if (current != list.getSelectedFile())
        list.selectFile(current);
    highlightRow(list.getSelectedIndex());
    tellPage();
}

void FileAnalysisTab::FileListBox::refreshProgress()
{
    const auto current = list.getCurrentFile();
    if (current == nullptr)
        return;
    if (auto* bar = dynamic_cast<FileProgressBar*>(getComponentForRowNumber(list.indexOfFile(current.get()))))
        bar->poll();
}

bool FileAnalysisTab::FileListBox::isDroppable(const juce::String& path) const
{
    return AnalysisFileList::isListablePath(path)
        && formats.findFormatForFileExtension(juce::File(path).getFileExtension()) != nullptr;
}

bool FileAnalysisTab::FileListBox::isInterestedInFileDrag(const juce::StringArray& files)
{
    // The first path decides for the whole drag. Only a regular local file is opened, and so
    // that nothing can be swapped in after a check, the open checks it: a FIFO would hold the
    // message thread until someone writes to it. A drop that is not a local file arrives as a
    // path that is not absolute.
    const auto first = files.isEmpty() ? juce::String() : filenames::programPath(files[0]);
    if (!AnalysisFileList::isListablePath(first))
        return false;
    return openAudioFile(formats, juce::File(first)).reader != nullptr;
}

void FileAnalysisTab::FileListBox::filesDropped(const juce::StringArray& files, int, int)
{
    // Each file is listed by its extension and opened later by its analysis, one at a time: a
    // drop of a thousand files must not read a thousand headers on the message thread. A file
    // that turns out unreadable stays listed, unfinished, as one added by the "+" button does.
    // A path arrives with the bytes of its name, which need not be UTF-8: it is listed by the
    // path the watched folder and the stored list know the file by.
    for (const auto& dropped : files)
        if (const auto path = filenames::programPath(dropped); isDroppable(path))
            list.addFile(juce::File(path));
    refreshContent();
    selectFileUnderAnalysis();
}

int FileAnalysisTab::FileListBox::getNumRows()
{
    return list.getNumFiles();
}

void FileAnalysisTab::FileListBox::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                                    bool rowIsSelected)
{
    const auto file = list.getFile(row);
    if (file == nullptr)
        return;
    if (rowIsSelected)
        g.fillAll(juce::Colour(selectedRowColour).withAlpha(0.25f));
    g.setColour(file->isFinished() ? juce::Colours::black : juce::Colour(unfinishedTextColour).withAlpha(0.25f));
    g.drawText(file->getName(), 5, 0, width - 10, height, juce::Justification::centredLeft, true);
}

juce::Component* FileAnalysisTab::FileListBox::refreshComponentForRow(int row, bool, juce::Component* existing)
{
    // A row without a file, or without the file under analysis, has no component: a bar left
    // behind would keep reading the progress of a file that is no longer there.
    const auto file = list.getFile(row);
    if (file == nullptr || file != list.getCurrentFile())
    {
        delete existing;
        return nullptr;
    }
    if (auto* bar = dynamic_cast<FileProgressBar*>(existing); bar != nullptr && bar->getFile() == file.get())
        return bar;
    delete existing;
    auto* bar = new FileProgressBar(file, file->getName());
    bar->setInterceptsMouseClicks(false, false);
    return bar;
}

void FileAnalysisTab::FileListBox::listBoxItemClicked(int, const juce::MouseEvent&)
{
    tellPage();
}

void FileAnalysisTab::FileListBox::selectedRowsChanged(int)
{
    if (!quiet)
        tellPage();
}

void FileAnalysisTab::FileListBox::deleteKeyPressed(int)
{
    if (tab != nullptr)
        tab->removeSelectedFile();
}
