#include "analysis/tab/FileAnalysisTab.h"

#include "analysis/tab/FileListBox.h"
#include "analysis/tab/Graph.h"
#include "analysis/tab/GraphGeometry.h"
#include "analysis/tab/PageLayout.h"
#include "analysis/tab/ResultText.h"
#include "analysis/tab/Waveform.h"
#include "engine/processor/MeterTable.h"
#include "engine/processor/Processor.h"
#include "engine/settings/Settings.h"
#include "ui/scale/MeterScale.h"

#include <cmath>

namespace
{
/** A file whose last analysis could not start or failed, and that is not being analysed. */
bool wasRefused(const AnalysisFile& file)
{
    return !file.isFinished() && !file.isRunning() && file.getRefusal().isNotEmpty();
}

constexpr juce::uint32 listBackground = 0xffe0e0e0;
constexpr juce::uint32 selectorBackground = 0x80cacaca;
constexpr juce::uint32 bandColour = 0xff808080; // the file name's and the result rows' bands, at alpha 0.25
constexpr juce::uint32 gradientEnd = 0xff606060;
// juce::ColourSelector passes a synchronous notification on to its red, green and blue sliders
// one at a time, and each rebuilds the colour from all three while the others still hold the
// old values: the colour comes out mixed. Told asynchronously, the sliders agree first.
constexpr auto selectorNotification = juce::sendNotificationAsync;
} // namespace

FileAnalysisTab::FileAnalysisTab(Settings& s, Processor& p)
    : processor(p),
      settings(s),
      fileList(s.analysisFiles),
      colourSelector(juce::ColourSelector::showColourAtTop | juce::ColourSelector::showSliders
                         | juce::ColourSelector::showColourspace,
                     4),
      listBox(std::make_unique<FileListBox>(s.analysisFiles, p.getFormats())),
      graph(std::make_unique<Graph>(s))
{
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setColour(juce::Label::textColourId, juce::Colours::white);

    colourSelector.setColour(juce::ColourSelector::backgroundColourId, juce::Colour(selectorBackground));

    addButton.setTooltip("Add an audio file");
    addButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    removeButton.setTooltip("Remove the selected audio file");
    removeButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    integratedColourButton.setColour(juce::TextButton::buttonColourId, settings.integratedGraphColour);
    cbsColourButton.setColour(juce::TextButton::buttonColourId, settings.cbsGraphColour);

    graphModeBox.addItem("Line Graph", analysistab::lineGraphMode);
    graphModeBox.addItem("Histogram", analysistab::histogramMode);
    graphModeBox.getSelectedIdAsValue().referTo(settings.graphMode);

    setUpLabel(fileNameLabel, {}, juce::Justification::centred);
    fileNameLabel.setColour(juce::Label::backgroundColourId, juce::Colour(bandColour).withAlpha(0.25f));
    setUpLabel(integratedTitle, "BS.1770 Integrated Loudness", juce::Justification::centredRight);
    setUpValueLabel(integratedValue);
    integratedValue.setColour(juce::Label::textColourId, settings.integratedGraphColour);
    setUpLabel(integratedUnit, "LKFS", juce::Justification::centredLeft);
    setUpLabel(rangeTitle, "LRA", juce::Justification::centredRight);
    setUpValueLabel(rangeValue);
    setUpLabel(peakTitle, "Highest Reconstructed Peak Level", juce::Justification::centredRight);
    setUpValueLabel(peakValue);
    setUpLabel(peakUnit, "dBFS", juce::Justification::centredLeft);
    setUpLabel(countTitle, "Reconstructed Peaks Above 0 dBFS", juce::Justification::centredRight);
    setUpValueLabel(countValue);
    setUpLabel(integratedLegend, "ITU BS.1770 Integrated", juce::Justification::centredLeft);
    setUpLabel(cbsLegend, "CBS", juce::Justification::centredLeft);

    // Waveforms first and the colour editor last, so that the graph lies over the waveforms and
    // the editor over everything.
    for (int i = 0; i < numWaveforms; ++i)
        addChildComponent(waveforms.add(new Waveform()));
    addAndMakeVisible(*graph);
    addAndMakeVisible(*listBox);
    for (auto* button : {&addButton, &removeButton, &integratedColourButton, &cbsColourButton})
        addAndMakeVisible(*button);
    addAndMakeVisible(graphModeBox);
    for (auto* label : {&fileNameLabel, &integratedTitle, &integratedValue, &integratedUnit, &rangeTitle, &rangeValue,
                        &peakTitle, &peakValue, &peakUnit, &countTitle, &countValue, &integratedLegend, &cbsLegend})
        addAndMakeVisible(*label);
    addChildComponent(colourSelector);
    for (auto* button : {&okButton, &cancelButton, &resetButton})
        addChildComponent(*button);

    // Named for the tests and the measuring tool, which find the controls by these.
    addButton.setComponentID("add");
    removeButton.setComponentID("remove");
    integratedColourButton.setComponentID("integratedColour");
    cbsColourButton.setComponentID("cbsColour");
    okButton.setComponentID("okColour");
    cancelButton.setComponentID("cancelColour");
    resetButton.setComponentID("resetColour");
    graphModeBox.setComponentID("graphMode");
    integratedValue.setComponentID("integratedValue");

    listBox->setColour(juce::ListBox::backgroundColourId, juce::Colour(listBackground));
    listBox->setTab(this);
    listBox->refreshContent();

    listBox->addChangeListener(this);
    colourSelector.addChangeListener(this);
    for (auto* button : {&addButton, &removeButton, &integratedColourButton, &cbsColourButton, &okButton,
                         &cancelButton, &resetButton})
        button->addListener(this);
    graphModeBox.addListener(this);
    fileList.addChangeListener(this);
}

FileAnalysisTab::~FileAnalysisTab()
{
    stopTimer();
    fileList.removeChangeListener(this);
    fileList.selectFile(nullptr);
    graphModeBox.removeListener(this);
    for (auto* button : {&addButton, &removeButton, &integratedColourButton, &cbsColourButton, &okButton,
                         &cancelButton, &resetButton})
        button->removeListener(this);
    colourSelector.removeChangeListener(this);
    listBox->removeChangeListener(this);
    listBox->setTab(nullptr);
    // The waveforms and the graph let their files go, and the thumbnails' listeners with them.
    clearWaveforms();
    graph->setFileUnderAnalysis(nullptr, nullptr);
}

void FileAnalysisTab::setUpLabel(juce::Label& label, const juce::String& text, juce::Justification justification)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(justification);
    // JUCE 7 labels take their colours from the look and feel, not from their parent.
    label.setColour(juce::Label::textColourId, juce::Colours::white);
}

void FileAnalysisTab::setUpValueLabel(juce::Label& label)
{
    setUpLabel(label, {}, juce::Justification::centred);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    label.setColour(juce::Label::outlineColourId, juce::Colours::white);
}

juce::StringArray FileAnalysisTab::getResultTexts() const
{
    return {integratedValue.getText(), rangeValue.getText(), peakValue.getText(), countValue.getText()};
}

//==============================================================================
void FileAnalysisTab::resized()
{
    analysistab::PageLayoutInputs in;
    in.width = getWidth();
    in.height = getHeight();
    if (const auto selected = fileList.getSelectedFile())
        in.numChannels = juce::jmin(numWaveforms, int(selected->results.numChannels));
    in.integratedLegendWidth = int(std::ceil(integratedLegend.getFont().getStringWidthFloat(integratedLegend.getText())));
    const auto layout = analysistab::layoutPage(in);

    listBox->setBounds(layout.listBox);
    graphArea = layout.graphArea;
    graph->setBounds(graphArea);
    layoutWaveforms();
    histogramScaleSize = layout.histogramScaleSize;

    const std::pair<juce::Component*, juce::Rectangle<int>> placed[] = {
        {&colourSelector, layout.colourSelector},
        {&okButton, layout.okButton},
        {&cancelButton, layout.cancelButton},
        {&resetButton, layout.resetButton},
        {&addButton, layout.addButton},
        {&removeButton, layout.removeButton},
        {&cbsColourButton, layout.cbsColourButton},
        {&cbsLegend, layout.cbsLegend},
        {&integratedLegend, layout.integratedLegend},
        {&integratedColourButton, layout.integratedColourButton},
        {&graphModeBox, layout.graphModeBox},
        {&fileNameLabel, layout.fileName},
        {&integratedUnit, layout.integratedUnit},
        {&peakUnit, layout.peakUnit},
    };
    for (const auto& [component, bounds] : placed)
        component->setBounds(bounds);

    juce::Label* titles[] = {&integratedTitle, &rangeTitle, &peakTitle, &countTitle};
    juce::Label* values[] = {&integratedValue, &rangeValue, &peakValue, &countValue};
    for (size_t row = 0; row < 4; ++row)
    {
        titles[row]->setBounds(layout.rowTitles[row]);
        values[row]->setBounds(layout.rowValues[row]);
    }
}

void FileAnalysisTab::paint(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(juce::Colours::black, 0.0f, 0.0f, juce::Colour(gradientEnd),
                                           float(getWidth()), float(getHeight()), false));
    g.fillAll();
    if (fileList.getSelectedFile() != nullptr)
        drawAxis(g);
    fillRowBackground(g);
}

void FileAnalysisTab::drawAxis(juce::Graphics& g)
{
    const auto scale = getMeterScale(cbsMeter, settings.getScaleRange(), settings.scaleMode.load());
    analysistab::drawGraphAxis(g, settings.getGraphMode(), scale, graph->getBounds(), histogramScaleSize);
}

void FileAnalysisTab::fillRowBackground(juce::Graphics& g)
{
    auto band = integratedTitle.getBounds()
                    .getUnion(integratedValue.getBounds())
                    .getUnion(integratedUnit.getBounds())
                    .expanded(0, 2);
    g.setColour(juce::Colour(bandColour).withAlpha(0.25f));
    for (auto* title : {&integratedTitle, &rangeTitle, &peakTitle, &countTitle})
        g.fillRect(band.withY(title->getY() - 2));
}

//==============================================================================
void FileAnalysisTab::visibilityChanged()
{
    if (!isVisible())
    {
        stopTimer();
        return;
    }
    integratedUnit.setText(getMeterUnits(bs1770Meter, settings.scaleMode.load()), juce::dontSendNotification);
    updateFromFileList();
    startTimer(refreshIntervalMs);
    if (isShowing())
        grabKeyboardFocus();
}

void FileAnalysisTab::timerCallback()
{
    listBox->refreshProgress();
    graph->refreshProgress();
    for (auto* waveform : waveforms)
        waveform->flushRepaint();
}

//==============================================================================
void FileAnalysisTab::showResults(AnalysisFile::Ptr file)
{
    // A file without finished results shows none: the previous file's values must not stand
    // beside this one's name.
    juce::StringArray texts{"", "", "", ""};
    if (file != nullptr && file->isFinished())
    {
        const auto& r = file->results;
        texts = {resulttext::integrated(r.integratedLoudness, settings.referenceOffset.load()),
                 resulttext::loudnessRange(r.loudnessRange), resulttext::highestPeak(r.highestPeak),
                 resulttext::count(r.peaksOver0dBFS)};
    }
    juce::Label* values[] = {&integratedValue, &rangeValue, &peakValue, &countValue};
    for (int row = 0; row < 4; ++row)
        values[row]->setText(texts[row], juce::dontSendNotification);
}

void FileAnalysisTab::showName(const AnalysisFile* file)
{
    const auto title = file != nullptr ? resulttext::fileTitle(file->getName(), file->getRefusal()) : juce::String();
    fileNameLabel.setText(title, juce::dontSendNotification);
}

void FileAnalysisTab::updateFromFileList()
{
    listBox->refreshContent();
    const auto current = fileList.getCurrentFile();

    // The highlight follows the list's selected file: a folder sync that inserts or removes a
    // file above it moves it to another row.
    int row = fileList.getSelectedIndex();
    if (row < 0)
    {
        row = listBox->getSelectedRow(0);
        if (fileList.getFile(row) == nullptr)
        {
            if (current != nullptr)
                fileList.selectFile(current);
            row = fileList.getSelectedIndex();
        }
    }
    listBox->highlightRow(row);

    const auto file = fileList.getFile(row);
    if (file == nullptr)
    {
        // Nothing to show: no file that has left the list stays drawn.
        fileNameLabel.setText({}, juce::dontSendNotification);
        showResults(nullptr);
        clearWaveforms();
        graph->setFileUnderAnalysis(nullptr, this);
        repaint();
        return;
    }
    if (fileList.getSelectedFile() == nullptr)
        fileList.selectFile(file);

    if (isUnderAnalysis(file))
        graph->setFileUnderAnalysis(file, this);
    else if (file == fileList.getSelectedFile() && graph->getFile() != file.get())
        graph->showFile(file, this);
    updateWaveforms();

    const auto selected = fileList.getSelectedFile();
    showName(selected.get());
    showResults(selected);
    repaint();
}

void FileAnalysisTab::fileListSelectionChanged()
{
    const auto file = fileList.getFile(listBox->getSelectedRow(0));
    if (file == nullptr)
        return;
    // A file whose content changed since its analysis no longer has those results: it waits
    // to stop changing and is then analysed again.
    fileList.lookForChange(file);
    showName(file.get());
    if (isUnderAnalysis(file))
    {
        fileList.selectFile(file);
        graph->setFileUnderAnalysis(file, this);
        showResults(file);
        updateWaveforms();
        repaint();
    }
    else if (file == fileList.getSelectedFile() && !wasRefused(*file))
    {
        graph->showFile(file, this);
        showResults(file);
        updateWaveforms();
        repaint();
    }
    else
    {
        // An unfinished file pre-empts the analysis under way (the list's rule). A refused one
        // is analysed again, also when it is selected already: a file that changed under its
        // run is measured as it is now.
        fileList.selectFile(file);
        analyseFile(file);
        listBox->refreshContent();
    }
}

bool FileAnalysisTab::isUnderAnalysis(const AnalysisFile::Ptr& file) const
{
    // The list's current file whose run goes on: one stopped by "Cancel", or one that could not
    // be opened, stays current until its end message arrives.
    return file != nullptr && file == fileList.getCurrentFile() && file->isRunning();
}

void FileAnalysisTab::analyseFile(AnalysisFile::Ptr file)
{
    if (file == nullptr)
        return;
    fileList.selectFile(file);
    showResults(file);
    if (file->isFinished())
    {
        updateWaveforms();
        graph->setFileUnderAnalysis(file, this);
    }
    else
    {
        fileList.queueForAnalysis(file);
        if (isUnderAnalysis(file))
        {
            graph->setFileUnderAnalysis(file, this);
            updateWaveforms();
        }
        else
        {
            graph->setFileUnderAnalysis(nullptr, this);
            clearWaveforms();
        }
    }
    // After the queueing: a refused file that starts again has left its reason behind.
    showName(file.get());
    listBox->refreshContent();
    repaint();
}

void FileAnalysisTab::removeSelectedFile()
{
    // By file, not by row: the row under the highlight is only where the file was last seen.
    auto file = fileList.getSelectedFile();
    if (file == nullptr)
        file = fileList.getFile(listBox->getSelectedRow(0));
    fileList.removeFile(file != nullptr ? fileList.indexOfFile(file.get()) : -1);
    listBox->refreshContent();
    clearWaveforms();
    // The graph lets the removed file go with its progress bar and buttons, also when no file
    // follows it to be shown instead.
    if (file != nullptr && graph->getFile() == file.get() && fileList.indexOfFile(file.get()) < 0)
        graph->setFileUnderAnalysis(nullptr, this);
    graph->repaint();
    // The list has moved its selection to the file that followed the removed one.
    listBox->highlightRow(fileList.getSelectedIndex());
    fileListSelectionChanged();
}

//==============================================================================
void FileAnalysisTab::updateWaveforms()
{
    const auto selected = fileList.getSelectedFile();
    const int numShown = selected != nullptr ? juce::jlimit(0, numWaveforms, int(selected->results.numChannels)) : 0;
    const bool listen = selected != nullptr && selected == fileList.getCurrentFile();
    for (int i = 0; i < numWaveforms; ++i)
    {
        auto* waveform = waveforms[i];
        if (i < numShown)
        {
            waveform->attach(selected, i, listen);
            waveform->setVisible(true);
        }
        else
        {
            // A hidden strip lets its file go: it must not follow a running file unseen, nor
            // keep a removed one alive.
            waveform->setVisible(false);
            waveform->detach();
        }
    }
    if (selected == nullptr)
        return;
    layoutWaveforms();
    graph->setVisible(true);
}

void FileAnalysisTab::layoutWaveforms()
{
    const auto selected = fileList.getSelectedFile();
    const int numChannels = selected != nullptr ? juce::jmin(numWaveforms, int(selected->results.numChannels)) : 0;
    const auto layout = analysisgraph::layoutStrips(graphArea, numChannels);
    if (layout.strips.empty())
        return;
    for (size_t i = 0; i < layout.strips.size(); ++i)
        waveforms[int(i)]->setBounds(layout.strips[i]);
    graph->setBounds(layout.graph);
}

void FileAnalysisTab::clearWaveforms()
{
    for (auto* waveform : waveforms)
    {
        waveform->setVisible(false);
        waveform->detach();
    }
    graph->setVisible(false);
}

//==============================================================================
void FileAnalysisTab::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == listBox.get())
        fileListSelectionChanged();
    else if (source == &colourSelector)
    {
        // A change still on its way when the editor was closed must not undo its "Cancel".
        if (colourSelector.isVisible())
            applyEditedColour(colourSelector.getCurrentColour());
    }
    else if (source == &fileList)
        updateFromFileList();
}

void FileAnalysisTab::comboBoxChanged(juce::ComboBox*)
{
    repaint();
}

void FileAnalysisTab::buttonClicked(juce::Button* button)
{
    if (button == &addButton)
        openFileChooser();
    else if (button == &removeButton)
        removeSelectedFile();
    else if (button == &integratedColourButton)
        showColourSelector(integratedColourButton, settings.integratedGraphColour, juce::Colour(defaultIntegratedColour),
                           &integratedValue);
    else if (button == &cbsColourButton)
        showColourSelector(cbsColourButton, settings.cbsGraphColour, juce::Colour(defaultCbsColour), nullptr);
    else if (button == &okButton)
        hideColourSelector();
    else if (button == &cancelButton)
    {
        hideColourSelector();
        applyEditedColour(colourWhenOpened);
    }
    else if (button == &resetButton)
    {
        colourSelector.setCurrentColour(defaultColour, selectorNotification);
        applyEditedColour(defaultColour);
    }
}

void FileAnalysisTab::openFileChooser()
{
    // JUCE's own dialog: the desktop's helper would run in a nested loop without modality, and
    // split the chosen paths at ':'.
    chooser = std::make_unique<analysistab::AddFilesDialog>("Add audio files...",
                                                            juce::File::getSpecialLocation(juce::File::userMusicDirectory),
                                                            processor.getFormats().getWildcardForAllFormats());
    chooser->launch([this](const juce::Array<juce::File>& chosen) {
        showChosenFiles(chosen);
        chooser.reset(); // a browser left behind lists its folder again whenever the program is brought forward
    });
}

void FileAnalysisTab::showChosenFiles(const juce::Array<juce::File>& chosen)
{
    if (chosen.isEmpty())
        return;
    AnalysisFile::Ptr last;
    for (const auto& file : chosen)
        last = fileList.addFile(file);
    fileList.selectFile(last);
    listBox->refreshContent();
    listBox->selectFileUnderAnalysis();
}

//==============================================================================
void FileAnalysisTab::showColourSelector(juce::Button& button, juce::Colour& setting, juce::Colour defaultValue,
                                         juce::Label* label)
{
    defaultColour = defaultValue;
    colourWhenOpened = setting;
    editedColour = &setting;
    editedButton = &button;
    editedLabel = label;
    colourSelector.setCurrentColour(setting, selectorNotification);
    for (juce::Component* part : {static_cast<juce::Component*>(&colourSelector), static_cast<juce::Component*>(&okButton),
                                  static_cast<juce::Component*>(&cancelButton), static_cast<juce::Component*>(&resetButton)})
        part->setVisible(true);
}

void FileAnalysisTab::hideColourSelector()
{
    for (juce::Component* part : {static_cast<juce::Component*>(&colourSelector), static_cast<juce::Component*>(&okButton),
                                  static_cast<juce::Component*>(&cancelButton), static_cast<juce::Component*>(&resetButton)})
        part->setVisible(false);
}

void FileAnalysisTab::applyEditedColour(juce::Colour colour)
{
    if (editedColour == nullptr)
        return;
    *editedColour = colour;
    editedButton->setColour(juce::TextButton::buttonColourId, colour);
    if (editedLabel != nullptr)
        editedLabel->setColour(juce::Label::textColourId, colour);
    graph->repaint();
}
