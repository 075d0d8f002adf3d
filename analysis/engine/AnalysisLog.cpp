#include "analysis/engine/AnalysisLog.h"

#include "analysis/engine/AnalysisFile.h"
#include "engine/livelog/LogFile.h"
#include "engine/processor/UserNotice.h"

#include <cmath>
#include <cstdio>

namespace analysislog
{
const char* const header =
    "Name,Channels,Length,Date,Time,Codec,BS.1770 Reference Level,BS.1770 Loudness Alarm,"
    "BS.1770 Integrated Loudness,LRA,Percent Over Loudness Alarm,Peak Level Alarm,Maximum True Peak,"
    "True Peaks Over 0 dBFS,True Peaks Over Peak Alarm\r\n";

juce::String quotedField(const juce::String& text)
{
    return "\"" + text.replace("\"", "\"\"") + "\"";
}

juce::String channelsField(int numChannels)
{
    switch (numChannels)
    {
    case 2: return "2.0";
    case 6: return "5.1";
    case 8: return "7.1";
    default: return {};
    }
}

juce::String lengthField(double seconds)
{
    return juce::RelativeTime(seconds).getDescription("0");
}

juce::String formatRow(const AnalysisLogRow& row)
{
    const juce::String fields[] = {
        quotedField(row.path),
        channelsField(row.numChannels),
        lengthField(row.lengthSeconds),
        row.written.toString(true, false),
        row.written.toString(false, true, true, true),
        row.codec,
        oneDecimal(row.referenceLevel),
        oneDecimal(row.loudnessAlarm),
        oneDecimal(row.integratedLoudness),
        oneDecimal(row.loudnessRange),
        oneDecimal(row.percentOverLoudnessAlarm),
        oneDecimal(row.peakAlarm),
        oneDecimal(row.maximumTruePeak),
        juce::String(row.truePeaksOver0dBFS),
        juce::String(row.truePeaksOverPeakAlarm),
    };
    juce::String text;
    for (const auto& field : fields)
        text << field << ",";
    return text << "\r\n";
}

AnalysisLogRow rowOf(const AnalysisFile& file, juce::Time now)
{
    const auto& r = file.results;
    AnalysisLogRow row;
    row.path = file.file.getFullPathName();
    row.numChannels = r.numChannels;
    if (const auto* reader = file.thread.getReader(); reader != nullptr && reader->sampleRate > 0.0)
        row.lengthSeconds = static_cast<double>(reader->lengthInSamples) / reader->sampleRate;
    row.written = now;
    row.codec = file.formatName;
    row.referenceLevel = r.referenceOffset;
    row.loudnessAlarm = r.loudnessAlarmLevel;
    row.integratedLoudness = r.integratedLoudness - r.referenceOffset;
    row.loudnessRange = r.loudnessRange;
    row.percentOverLoudnessAlarm =
        r.blocks.isEmpty() ? 0.0f : 100.0f * static_cast<float>(r.blocksOverLoudnessAlarm) / static_cast<float>(r.blocks.size());
    row.peakAlarm = r.peakAlarmLevel;
    row.maximumTruePeak = r.highestPeak;
    row.truePeaksOver0dBFS = r.peaksOver0dBFS;
    row.truePeaksOverPeakAlarm = r.peaksOverPeakAlarm;
    return row;
}
} // namespace analysislog

AnalysisLog::AnalysisLog() : notice(showUserNotice) {}

juce::File AnalysisLog::defaultLogFile()
{
    return LogFile::getLogFolder().getChildFile("Loudness Analysis Log.csv");
}

void AnalysisLog::setNoticeHandler(NoticeHandler handler)
{
    const juce::ScopedLock guard(lock);
    notice = std::move(handler);
}

juce::File AnalysisLog::getFile() const
{
    const juce::ScopedLock guard(lock);
    return logFile;
}

bool AnalysisLog::open()
{
    const juce::ScopedLock guard(lock);
    const auto file = defaultLogFile();
    const auto folder = file.getParentDirectory();
    if (!folder.createDirectory().wasOk())
    {
        tell("Cannot create folder " + folder.getFullPathName());
        return false;
    }
    if (!file.existsAsFile() && !file.replaceWithText(analysislog::header, false, false, nullptr))
    {
        tell("Cannot write to " + file.getFullPathName());
        return false;
    }
    logFile = file;
    return true;
}

bool AnalysisLog::appendRow(const AnalysisFile& file)
{
    if (file.results.blocks.isEmpty())
        return true;
    const juce::ScopedLock guard(lock);
    if (logFile == juce::File())
        return false; // no log could be opened; the user was told then
    if (!appendText(logFile, analysislog::formatRow(analysislog::rowOf(file, juce::Time::getCurrentTime()))))
    {
        tell("Cannot write to " + logFile.getFullPathName());
        return false;
    }
    lastToldFailure.clear();
    return true;
}

// The row goes on disk whole or not at all: a write that fails midway is cut off again, so
// that the next row does not start inside a broken one.
bool AnalysisLog::appendText(const juce::File& file, const juce::String& text)
{
    juce::FileOutputStream out(file);
    if (out.failedToOpen())
        return false;
    const auto start = out.getPosition();
    const auto utf8 = text.toUTF8();
    const bool written = out.write(utf8.getAddress(), utf8.sizeInBytes() - 1) && (out.flush(), out.getStatus().wasOk());
    if (!written)
    {
        out.setPosition(start);
        out.truncate();
    }
    return written;
}

void AnalysisLog::tell(const juce::String& text)
{
    if (text == lastToldFailure)
        return;
    lastToldFailure = text;
    if (notice)
        notice(text);
}
