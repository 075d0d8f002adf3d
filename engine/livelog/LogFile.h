#pragma once

#include "engine/livelog/AppendFile.h"
#include "engine/livelog/LogRecordRing.h"
#include "engine/livelog/LogText.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

class Settings;

// The live CSV log. The Processor thread folds every block's values into the minima and
// maxima of the current logging interval (addValues); once an interval has run out it hands
// one record through a lock-free ring to this thread, "logfile", which formats the line and
// appends it to the file. The Processor thread never formats text, touches the disk or waits.
class LogFile : public juce::Thread
{
public:
    using Clock = juce::int64 (*)();                              // ms since 1970 UTC
    using NoticeHandler = std::function<void (const juce::String&)>;

    // The settings are read, not owned, and must outlive the log. The clock stamps the file
    // name and the records; tests pass a fixed one.
    explicit LogFile (Settings* settings, Clock clock = &juce::Time::currentTimeMillis);
    ~LogFile() override;

    // Message thread. Opens a new log file, writes its header and starts the writer. Does
    // nothing while a file is open. When the folder or the file cannot be made, the user is
    // told once and the log stays idle. When the header cannot be written (a full disk), the
    // log runs all the same: the header goes into the file before its first line that can be
    // written, and the lines made until then are lost.
    void start();

    // Message thread. Ends the writer and closes the file. Records still in the ring and the
    // part of the interval logged so far are dropped.
    void stop();

    // Message thread. A file's rows are measured with the settings its header names: when the
    // header the settings now give differs from the open file's (another device or channel
    // format, another unit, gain or time), the file ends here with its partial interval, and the
    // log goes on in a new file under a new header. Nothing while no file is open. The Processor
    // calls it whenever a metering run begins, before the run's first block.
    void renewIfSettingsChanged();

    // Processor thread, once per processed block. Levels in dB, lra in LU; the two arrays hold
    // one value per channel. Returns at once while no log is open. Never blocks or allocates.
    void addValues (float cbsBlockMin, float cbsBlockMax, float cbsPeakAverage, const float* channelPeaks,
                    float bs1770BlockMin, float bs1770BlockMax, float longTerm, float lra,
                    const float* reconstructedPeaks, int numChannels) noexcept;

    // Message thread, while the writer is not running. Appends the line's UTF-8 bytes and CR LF
    // and flushes them to disk, whole or not at all; false (and the user told) when it failed.
    bool writeLine (const juce::String& line);

    bool isActive() const noexcept                 { return active.load(); }
    juce::File getLogFilePath() const              { return logFilePath; }

    // Records refused because the writer was a full ring behind, since the last start.
    juce::uint32 getNumDroppedRecords() const noexcept { return droppedRecords.load (std::memory_order_relaxed); }

    // Lines the writer took but could not write (a full disk), since the last start.
    juce::uint32 getNumLostLines() const noexcept     { return lostLines.load(); }

    // What the user is told when the log cannot be started or written: by default a message box,
    // posted to the message thread; tests capture the text instead. Set before start: it is
    // called on the message thread and on the "logfile" thread, never on both at once. A write
    // failure is told once, until a write succeeds again.
    void setNoticeHandler (NoticeHandler handler)  { notice = std::move (handler); }

    // "Kestal Audio Loudness Meter" in the user's documents folder: the live and analysis logs.
    static juce::File getLogFolder();

private:
    void run() override;
    void resetInterval() noexcept;
    void makeRecord (int numChannels) noexcept;
    void endWriter();
    void endProducer() noexcept;
    bool prepareFolder (const juce::File& folder);
    bool writeWhole (const char* data, size_t numBytes);
    bool writePendingHeader();
    void tellWriteFailure();

    // The settings, read through these three only.
    float blockMilliseconds() const noexcept;
    float intervalMilliseconds() const noexcept;
    LogHeaderSettings headerSettings() const;

    Settings* settings;
    Clock clock;
    NoticeHandler notice;
    juce::File logFilePath;
    std::unique_ptr<AppendFile> stream;
    juce::StringArray headerWritten; // the open file's last header, column line included
    // The open file's header block while it is not yet on the disk; empty once it is. Written by
    // start, then only by the writer, which puts it into the file before the next line.
    std::string pendingHeader;
    bool writeFailureTold = false;   // until a write succeeds again

    // True exactly while a file is open and addValues may feed it; published after the header
    // is written and the interval is reset.
    std::atomic<bool> active { false };
    // Set by addValues for its whole run, so that stop can wait until the Processor thread has
    // left the accumulators and the ring before a later start resets them.
    std::atomic<bool> producerInside { false };
    std::atomic<juce::uint32> droppedRecords { 0 };
    std::atomic<juce::uint32> lostLines { 0 };

    // Interval accumulators, written only by addValues (and by start while no log is active).
    float msLeftInInterval = 0.0f;
    float cbsMax = 0.0f, cbsMin = 0.0f, cbsAvgPeakMax = 0.0f, cbsAvgPeakMin = 0.0f;
    float bs1770Max = 0.0f, bs1770Min = 0.0f, longTermMax = 0.0f, lraMax = 0.0f;
    LogRecord::PeakPair channelPeak[kestal::maxChannels] {};
    float channelReconstructedMax[kestal::maxChannels] {};

    LogRecordRing ring;

    JUCE_DECLARE_NON_COPYABLE (LogFile)
};
