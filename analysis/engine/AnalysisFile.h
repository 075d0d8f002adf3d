#pragma once
// One file of the analysis list: the file, its codec, its analysis thread and results, its
// graph points, its waveform overviews, and the checksum under which it was last logged.

#include "analysis/engine/AnalysisResults.h"
#include "analysis/engine/AnalysisThread.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>

class AnalysisLog;

/** Made, started, stopped and destroyed on the message thread. While a run goes, its thread is
    the only writer of the results, the progress, the finished flag and the checksum; the
    message thread reads the progress, the finished flag and the histogram at any time, and the
    rest only of a file that is not running.

    It sends a change message (delivered on the message thread) when an analysis cannot start,
    and when a run ends: finished, stopped or failed. */
class AnalysisFile : public juce::ChangeBroadcaster, public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AnalysisFile>;

    static constexpr int numThumbnails = 8;
    static constexpr int samplesPerThumbSample = 256;

    /** Reads nothing from the disk. The formats open the file's readers; they and the cache
        must outlive the file. */
    AnalysisFile(const juce::File& file, juce::AudioFormatManager& formats, juce::AudioThumbnailCache& cache);
    ~AnalysisFile() override;

    /** Opens the file, as a regular file and without waiting, and a reader of it, and starts
        the thread. When the path names no regular file (a named pipe, a folder, a device),
        without a reader, or with one that the analysis cannot take (its rate, channels, length
        or sample format), the file is refused with the reason, the change message is sent and
        nothing starts. */
    void startAnalysis(AnalysisLog& log, float referenceOffset, float loudnessAlarmLevel, float peakAlarmLevel,
                       double integrationSeconds);

    /** Stops a running analysis, waits for its thread to end and clears the partial results
        and the graph points. A file that is not running is left as it is. */
    void stopAnalysis();

    /** Removes the listener, and every listener of the thumbnails. */
    void removeListeners(juce::ChangeListener* listener);

    bool isFinished() const noexcept;
    bool isRunning() const { return thread.isThreadRunning() && thread.isRunGoing(); }
    double getProgress() const noexcept { return thread.getProgress(); }
    /** Message thread: the overviews may be drawn: the run that goes has reset them already (a
        run that begins again keeps them unreadable until its reset), or no run goes and the
        last one did not fail: what a failed run read before it failed, or the silence read
        past the end of a file cut short under it, is no picture of the file. */
    bool overviewsReadable() const
    {
        if (isRunning())
            return thread.overviewsReset();
        return !waiting && thread.getLastEnding() != AnalysisThread::Ending::failed;
    }
    /** The file's name as the page shows it (filenames::forDisplay). */
    juce::String getName() const;

    /** Why the file was not measured: an analysis could not start, or its run failed (the
        file was refused); empty once a run has started and while none has failed. Any thread. */
    juce::String getRefusal() const;

    /** The MD5 of the content last logged, 32 lower-case hex digits, or empty. Any thread. */
    juce::String getChecksum() const;
    void setChecksum(const juce::String& newChecksum);

    /** Message thread: what the path named when the last analysis began (or could not begin);
        a file that no analysis has tried yet has a stamp that does not exist. A file on disk
        whose stamp differs from this holds a content that was not measured. */
    const FileStamp& getAnalysedStamp() const { return analysedStamp; }

    /** Message thread, while no run goes: the file is not measured until it has stopped
        changing, for this reason. Its results, points and overviews are those of a content
        that is no longer there, or of none: they go, and the file counts as unfinished until
        its next analysis. The next analysis ends the wait. */
    void markWaiting(const juce::String& reason);
    /** Message thread: marked waiting, and no analysis has begun since. */
    bool isWaiting() const { return waiting; }

    /** Message thread: whether the next runs take the file only whole. A file that has just
        stopped changing may be a copy that has only paused: one that holds less than it
        promises (its header's length, or its stream's own mark of its end) then ends its run
        as arriving, unmeasured. Off for a file added by hand, and for one that has waited long
        enough to be taken as cut for good. */
    void awaitWholeFile(bool await) { wholeFileAwaited = await; }
    /** Message thread: the last run ended because the file holds less than it promises. */
    bool endedArriving() const { return !thread.isRunGoing() && thread.getLastEnding() == AnalysisThread::Ending::arriving; }

    const juce::File file;
    juce::String formatName; // the reader's codec or format name; empty until a first start
    AnalysisThread thread;
    AnalysisResults results;
    AnalysisGraphData graphData;
    juce::OwnedArray<juce::AudioThumbnail> thumbnails;

private:
    friend class AnalysisThread;

    /** The analysis thread's way of sending the change message: the listeners are only ever
        touched on the message thread. */
    struct EndOfRun : juce::AsyncUpdater
    {
        explicit EndOfRun(AnalysisFile& f) : file(f) {}
        void handleAsyncUpdate() override { file.sendSynchronousChangeMessage(); }
        AnalysisFile& file;
    };

    void markFinished() noexcept { finished = true; }
    void refuse(const juce::String& reason);

    juce::AudioFormatManager& formats;
    mutable juce::CriticalSection textLock; // the checksum and the refusal
    juce::String checksum;
    juce::String refusal;
    std::atomic<bool> finished{false};
    FileStamp analysedStamp; // message thread
    bool waiting = false;    // message thread
    bool wholeFileAwaited = false; // message thread
    EndOfRun endOfRun{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AnalysisFile)
};
