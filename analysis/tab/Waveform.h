#pragma once
// One channel's waveform overview, under the graph of the analysis page.

#include "analysis/tab/FileAnalysisTab.h"

/** Draws one channel of a file's overview. It holds the file (its thumbnails live as long as
    it does), so that a file removed from the list meanwhile never leaves it drawing freed
    memory. While the file is analysed it follows the growing overview: a change marks it for
    repainting on the page's next beat, so that a fast analysis does not repaint it more often
    than that. Attached again to the channel it already shows, it keeps its picture. */
class FileAnalysisTab::Waveform : public juce::Component, public juce::ChangeListener
{
public:
    static constexpr juce::uint32 backgroundColour = 0xffe0e0e0;
    static constexpr juce::uint32 waveColour = 0xff555555;

    Waveform();
    ~Waveform() override;

    /** Shows the channel of the file; with listen, follows its overview as it grows. The
        channel already shown only starts or stops being followed. */
    void attach(AnalysisFile::Ptr file, int channel, bool listen);
    /** Stops listening and lets the file go. */
    void detach();

    AnalysisFile* getFile() const { return file.get(); }
    int getChannel() const { return channel; }
    bool isListening() const { return listening; }

    /** The page's beat: repaints when the overview grew since the last one. */
    void flushRepaint();
    /** How often the waveform has been painted: for measuring the page. */
    int getPaintCount() const { return paintCount; }

    void paint(juce::Graphics& g) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    juce::AudioThumbnail* thumbnail() const;
    void follow(bool listen);

    AnalysisFile::Ptr file;
    int channel = 0;
    bool listening = false;
    bool repaintDue = false;
    int paintCount = 0;

    JUCE_DECLARE_NON_COPYABLE(Waveform)
};
