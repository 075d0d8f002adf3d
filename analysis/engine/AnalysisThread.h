#pragma once
// The worker that measures one file: it reads the file in 10 ms chunks and has them measured by
// four jobs on a private pool, then fills the file's results, logs a new content and tells the
// file that the run has ended.

#include "analysis/engine/FileStamp.h"
#include "platform/os/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>

class AnalysisFile;
class AnalysisLog;
struct ChunkPlan;

class AnalysisThread : public juce::Thread
{
public:
    /** How a run ended. */
    enum class Ending
    {
        none,     // no run yet
        finished, // the whole file was measured
        stopped,  // asked to exit
        failed,   // the file could not be read to its end
        arriving  // it holds less than it promises and may still be arriving: nothing measured
    };

    static constexpr int numPoolThreads = 3;
    /** Consecutive chunks handed to the jobs at once: one second of audio. */
    static constexpr int chunksPerRound = 100;

    explicit AnalysisThread(AnalysisFile& owner);
    /** Asks a run to end and waits for it. */
    ~AnalysisThread() override;

    /** Message thread, while no run is going: what the next run needs. The reader reads
        `file`, and so do the checksum and the checks, so that all of them read the same
        content even when the path is given to another file or deleted meanwhile; `opened` is
        the file's stamp taken before it was opened. A run whose file no longer has that stamp
        is not measured. With `wholeFileAwaited`, a file that holds less than it promises (its
        header's length, an MP3's Xing or VBRI frame, an Ogg stream's end page: see
        readerchecks::shortOfPromise) is not measured either: the run ends as arriving. */
    void prepare(std::unique_ptr<juce::AudioFormatReader> reader, std::shared_ptr<const kestal::RegularFile> file,
                 const FileStamp& opened, AnalysisLog& log, double integrationSeconds,
                 const juce::Array<juce::AudioThumbnail*>& thumbnails, bool wholeFileAwaited);

    /** Asks a run to end at its next chunk and waits until the thread has ended; never ends it
        by force. The run reads nothing and writes no result after this returns. */
    void stopAndWait();

    /** The share of the file read, 0 to below 1; any thread. */
    double getProgress() const noexcept { return progress.load(std::memory_order_relaxed); }

    /** Message thread: whether the overviews may be drawn while this run goes. A run resets
        them on its own thread (juce::AudioThumbnail drops its source there without its lock)
        before it feeds them; from then on they are only fed under their lock. */
    bool overviewsReset() const noexcept { return overviewsResetByRun.load(std::memory_order_acquire) == runsPrepared; }

    /** Any thread: a run was prepared and has not come to its end yet. Its end message is the
        run's last act, but the thread still takes a moment to leave after it: a list that
        has moved on to the next file must not find this one still going. */
    bool isRunGoing() const noexcept { return runGoing.load(); }

    /** How the last run ended; read it once the thread has ended. */
    Ending getLastEnding() const noexcept { return lastEnding.load(); }

    /** The open reader: during a run (the analysis thread) or before it (the message thread). */
    const juce::AudioFormatReader* getReader() const { return reader.get(); }

    double getIntegrationSeconds() const { return integrationSeconds; }

private:
    struct Round;
    class Measurement;

    void run() override;
    Ending measure(juce::String& digest);
    void collect(const Round& round, const Measurement& measurement, juce::int64 fileLength);
    bool computeChecksum(juce::String& digest);
    void finishRun(const juce::String& digest);
    void discardRun();
    /** The file is refused for this reason. */
    Ending fail(const juce::String& reason);
    /** True, with the file refused, when the file on disk is no longer the one opened. */
    bool fileChanged();

    AnalysisFile& owner;
    AnalysisLog* log = nullptr;
    double integrationSeconds = 1.0;
    bool wholeFileAwaited = false;
    std::atomic<double> progress{0.0};
    juce::Array<juce::AudioThumbnail*> thumbnails;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::shared_ptr<const kestal::RegularFile> content;
    FileStamp opened;
    std::atomic<Ending> lastEnding{Ending::none};
    std::atomic<bool> runGoing{false};
    juce::uint32 runsPrepared = 0; // counted on the message thread, before each run starts
    std::atomic<juce::uint32> overviewsResetByRun{0}; // the number of the run that last reset them

    JUCE_DECLARE_NON_COPYABLE(AnalysisThread)
};
