#include "analysis/tab/Waveform.h"

FileAnalysisTab::Waveform::Waveform()
{
    setInterceptsMouseClicks(false, true);
}

FileAnalysisTab::Waveform::~Waveform()
{
    detach();
}

juce::AudioThumbnail* FileAnalysisTab::Waveform::thumbnail() const
{
    return file != nullptr ? file->thumbnails[channel] : nullptr;
}

void FileAnalysisTab::Waveform::attach(AnalysisFile::Ptr newFile, int newChannel, bool listen)
{
    // The page attaches on every selection, showing and list change: the same channel keeps what
    // it has drawn rather than flashing its bare background.
    if (newFile == file && newChannel == channel)
    {
        follow(listen);
        return;
    }
    detach();
    file = std::move(newFile);
    channel = newChannel;
    follow(listen);
    repaint();
}

void FileAnalysisTab::Waveform::follow(bool listen)
{
    auto* shown = thumbnail();
    // Added again even when the flag says so: the list takes every listener off a file's
    // thumbnails when it moves on from it, and the file may run again since.
    if (shown != nullptr && listen)
        shown->addChangeListener(this);
    else if (shown != nullptr && listening)
        shown->removeChangeListener(this);
    listening = shown != nullptr && listen;
}

void FileAnalysisTab::Waveform::detach()
{
    // The list may have cleared the thumbnail's listeners already; removing twice is harmless.
    if (auto* shown = thumbnail(); shown != nullptr && listening)
        shown->removeChangeListener(this);
    listening = false;
    repaintDue = false;
    file = nullptr;
}

void FileAnalysisTab::Waveform::flushRepaint()
{
    if (!repaintDue)
        return;
    repaintDue = false;
    repaint();
}

void FileAnalysisTab::Waveform::paint(juce::Graphics& g)
{
    ++paintCount;
    g.fillAll(juce::Colour(backgroundColour));
    // A run resets the overview on its own thread as it begins: until then it is not read.
    if (auto* shown = file != nullptr && file->overviewsReadable() ? thumbnail() : nullptr)
    {
        g.setColour(juce::Colour(waveColour));
        shown->drawChannel(g, getLocalBounds(), 0.0, shown->getTotalLength(), 0, 1.0f);
    }
}

void FileAnalysisTab::Waveform::changeListenerCallback(juce::ChangeBroadcaster*)
{
    repaintDue = true;
}
