#include "analysis/engine/AnalysisLog.h"

#include "analysis/engine/AnalysisFile.h"
#include "analysis/engine/FileNames.h"
#include "engine/livelog/LogFile.h"
#include "engine/processor/UserNotice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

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
    row.path = filenames::forDisplay(file.file.getFullPathName());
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

namespace
{
/** The file opened for appending, made when it is not there; `created` tells which. */
int openForAppending(const std::string& path, bool& created)
{
    // O_NONBLOCK: a pipe in the log's place without a reader is refused rather than holding
    // the analysis thread (and the window that stops it) forever; on a file it changes nothing.
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    // Two tries: a file that appears between them is simply appended to.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        created = false;
        const int fd = ::open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // O_EXCL: only a file that this call really made is ever removed again.
        const int made = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (made >= 0 || errno != EEXIST)
        {
            created = made >= 0;
            return made;
        }
    }
    return -1;
}

bool writeAll(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();)
    {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/** The bytes are on the disk only once the file system says so: a write into the page cache
    can succeed on a full disk and fail only when it is written back. A file that cannot be
    synchronised at all (a device, a pipe) takes its writes as they come. */
bool synchronised(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL;
}

/** Whether the path still names the file open as fd. */
bool namesFile(const std::string& path, int fd)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino;
}

/** Puts the file back as it was before a failed write: a file that the write made is removed
    (and nothing else in its place), an existing one is cut back to its former length. */
void undo(const std::string& path, int fd, bool created, off_t formerLength)
{
    if (created)
    {
        if (namesFile(path, fd))
            ::unlink(path.c_str());
    }
    else
    {
        (void) ::ftruncate(fd, formerLength); // a device or a pipe has no length to cut back
    }
}

/** Appends the text whole or not at all. A log that holds nothing, new or emptied by hand, gets
    the header first, so that whatever reads it by its column names finds them. A failed write
    leaves the file as it found it: no new file on a full disk, no row cut short at its end.
    The lock of the log keeps a second writer of ours away while the length is looked at. */
bool appendWhole(const juce::File& file, const std::string& text)
{
    const auto path = file.getFullPathName().toStdString();
    bool created = false;
    const int fd = openForAppending(path, created);
    if (fd < 0)
        return false;
    struct stat before {};
    bool written = ::fstat(fd, &before) == 0;
    const off_t formerLength = S_ISREG(before.st_mode) ? before.st_size : 0;
    if (written)
    {
        const auto bytes = formerLength == 0 ? analysislog::header + text : text;
        written = writeAll(fd, bytes) && synchronised(fd);
    }
    if (!written)
        undo(path, fd, created, formerLength);
    ::close(fd);
    return written;
}
} // namespace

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
    // The file itself is made by its first row, with the header in the same write: no log is
    // left behind that holds a header cut short, or a header alone after a failed row.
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
    const auto row = analysislog::formatRow(analysislog::rowOf(file, juce::Time::getCurrentTime()));
    if (!appendWhole(logFile, row.toStdString()))
    {
        tell("Cannot write to " + logFile.getFullPathName());
        return false;
    }
    lastToldFailure.clear();
    return true;
}

void AnalysisLog::tell(const juce::String& text)
{
    if (text == lastToldFailure)
        return;
    lastToldFailure = text;
    if (notice)
        notice(text);
}
