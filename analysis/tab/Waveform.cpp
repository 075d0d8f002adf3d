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
    detach();
    file = std::move(newFile);
    channel = newChannel;
    if (auto* shown = thumbnail(); shown != nullptr && listen)
    {
        shown->addChangeListener(this);
        listening = true;
    }
    repaint();
}

void FileAnalysisTab::Waveform::detach()
{
    // The list may have cleared the thumbnail's listeners already; removing twice is harmless.
    if (auto* shown = thumbnail(); shown != nullptr && listening)
        shown->removeChangeListener(this);
    listening = false;
    repaintDue = false;
    heard = false;
    file = nullptr;
}

void FileAnalysisTab::Waveform::flushRepaint()
{
    if (!repaintDue)
        return;
    repaintDue = false;
    repaint();
}

bool FileAnalysisTab::Waveform::overviewReady() const
{
    // The analysis thread resets the overview as its run begins, and juce::AudioThumbnail reads
    // the rate set there without its lock. So the overview is read once that run has ended, or
    // once a message has come since the reset (the reset sends one itself) and the count of
    // samples shown, which the thread raises only after the reset, is above 0.
    if (file == nullptr)
        return false;
    if (file->isFinished() || !file->isRunning())
        return true;
    return heard && thumbnail()->getNumSamplesFinished() > 0;
}

void FileAnalysisTab::Waveform::paint(juce::Graphics& g)
{
    ++paintCount;
    g.fillAll(juce::Colour(backgroundColour));
    if (auto* shown = overviewReady() ? thumbnail() : nullptr)
    {
        g.setColour(juce::Colour(waveColour));
        shown->drawChannel(g, getLocalBounds(), 0.0, shown->getTotalLength(), 0, 1.0f);
    }
}

void FileAnalysisTab::Waveform::changeListenerCallback(juce::ChangeBroadcaster*)
{
    heard = true;
    repaintDue = true;
}
