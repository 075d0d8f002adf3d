#pragma once
// The analysis CSV log: one row per analysed file content, appended to
// "Loudness Analysis Log.csv" in the folder that the live log uses.

#include "engine/livelog/NumberText.h"

#include <juce_core/juce_core.h>

#include <functional>

class AnalysisFile;

/** The values of one row, as they are written. */
struct AnalysisLogRow
{
    juce::String path; // as people read it (filenames::forDisplay)
    int numChannels = 0;
    double lengthSeconds = 0.0;
    juce::Time written;
    juce::String codec;
    float referenceLevel = 0.0f;
    float loudnessAlarm = 0.0f;
    float integratedLoudness = 0.0f; // relative to the reference level
    float loudnessRange = 0.0f;
    float percentOverLoudnessAlarm = 0.0f;
    float peakAlarm = 0.0f;
    float maximumTruePeak = 0.0f;
    int truePeaksOver0dBFS = 0;
    int truePeaksOverPeakAlarm = 0;
};

/** The text of the log. Numbers never depend on the locale. */
namespace analysislog
{
/** The first line, with its CR LF. */
extern const char* const header;


/** The Name field: the path in double quotes, quotes inside doubled, so that commas, quotes
    and line breaks in a file name stay inside one field. */
juce::String quotedField(const juce::String& text);

/** "2.0", "5.1", "7.1" for 2, 6 and 8 channels; empty for any other count. */
juce::String channelsField(int numChannels);

/** The duration as "1 hr 2 min", "45 secs", "250 ms"; "0" below 1 ms. */
juce::String lengthField(double seconds);

/** The fifteen fields, each followed by ",", then CR LF. */
juce::String formatRow(const AnalysisLogRow& row);

/** The row of a file at the finish of its run: its reader still open, its results complete. */
AnalysisLogRow rowOf(const AnalysisFile& file, juce::Time now);
} // namespace analysislog

/** Used by one analysis thread at a time (the list analyses one file at a time); a lock keeps
    two lists' threads apart all the same. */
class AnalysisLog
{
public:
    using NoticeHandler = std::function<void(const juce::String&)>;

    AnalysisLog();

    /** Makes sure that the folder exists and takes the log file in it. False, after telling the
        user, when the folder cannot be made. The file is made by its first row. */
    bool open();

    /** Appends the file's row, after the header when the log holds nothing yet; true once it
        is on disk. A file without records gets no row (and true: there is nothing to lose).
        When the row cannot be written the log is left as it was (a log that the write made is
        removed again) and the user is told. */
    bool appendRow(const AnalysisFile& file);

    /** The log file of the last successful open; empty before. */
    juce::File getFile() const;

    /** "Kestal Audio Loudness Meter/Loudness Analysis Log.csv" in the user's documents folder. */
    static juce::File defaultLogFile();

    /** What the user is told on a failure: by default a message box on the message thread;
        tests capture the text. Called on the analysis thread. The same failure is told once
        until a write succeeds again. */
    void setNoticeHandler(NoticeHandler handler);

private:
    void tell(const juce::String& text);

    juce::CriticalSection lock;
    juce::File logFile;
    NoticeHandler notice;
    juce::String lastToldFailure;

    JUCE_DECLARE_NON_COPYABLE(AnalysisLog)
};
