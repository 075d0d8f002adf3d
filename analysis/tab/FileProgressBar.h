#pragma once
// A progress bar over the analysis of one file.

#include "analysis/engine/AnalysisFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace analysistab
{
/** What the bar shows, set up before juce::ProgressBar (which reads its value when made). */
struct FileProgressValue
{
    explicit FileProgressValue(AnalysisFile::Ptr f) : file(std::move(f)) {}
    AnalysisFile::Ptr file;
    double value = 0.0;
};

/** Holds the file it follows, so that its value is never read from a file that has gone, and
    keeps its own copy of the progress, which the analysis thread writes as an atomic. It does
    not poll by itself: its owner calls poll() at the page's refresh rate, so that every part
    of the page that moves is repainted on the same beat. */
class FileProgressBar : private FileProgressValue, public juce::ProgressBar
{
public:
    /** With an empty text the bar shows its percentage. */
    explicit FileProgressBar(AnalysisFile::Ptr file, const juce::String& text = {});

    /** Takes the file's present progress; repaints when it moved. */
    void poll();

    AnalysisFile* getFile() const { return file.get(); }
    double getShownProgress() const { return value; }

protected:
    void paint(juce::Graphics& g) override;
    // juce::ProgressBar would start a 30 ms timer of its own here, repainting on its own beat.
    void visibilityChanged() override {}

private:
    juce::String text;
};
} // namespace analysistab
