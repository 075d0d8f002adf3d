/*
 * Keeps its own copy of the followed file's progress: poll() refreshes it and repaints only when
 * it changed, and paint() draws it clamped to 0–1 with the given text or a rounded percentage.
 */
#include "analysis/tab/FileProgressBar.h"

namespace analysistab
{
FileProgressBar::FileProgressBar(AnalysisFile::Ptr f, const juce::String& shownText)
    : FileProgressValue(std::move(f)), juce::ProgressBar(value), text(shownText)
{
    value = file->getProgress();
    if (text.isNotEmpty())
        setTextToDisplay(text);
}

void FileProgressBar::poll()
{
    const double now = file->getProgress();
    // An unchanged value costs no repaint on the page's beat.
    if (now == value)
        return;
    value = now;
    repaint();
}

void FileProgressBar::paint(juce::Graphics& g)
{
    const double shown = juce::jlimit(0.0, 1.0, value);
    // For example, a progress of 0.456 shows as "46%".
    const juce::String label = text.isNotEmpty() ? text : juce::String(juce::roundToInt(shown * 100.0)) + "%";
    getLookAndFeel().drawProgressBar(g, *this, getWidth(), getHeight(), shown, label);
}
} // namespace analysistab
