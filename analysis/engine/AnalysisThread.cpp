#include "analysis/engine/AnalysisThread.h"

#include "analysis/engine/AnalysisFile.h"
#include "analysis/engine/AnalysisJobs.h"
#include "analysis/engine/AnalysisLog.h"
#include "analysis/engine/AnalysisPool.h"
#include "analysis/engine/ChunkPlan.h"
#include "analysis/engine/ChunkSource.h"
#include "analysis/readers/ReaderChecks.h"
#include "analysis/readers/RegularFileStream.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>

namespace
{
/** Room reserved for the records up front: three hours of chunks. A longer file (or a header
    that claims one) grows the array as it goes instead of asking for it all at once. */
constexpr int mostBlocksReserved = 3 * 3600 * 100 + 100;

/** Reads a file for its checksum, and reads nothing more once the thread is asked to exit. */
class ExitCheckingStream : public juce::InputStream
{
public:
    ExitCheckingStream(juce::InputStream& s, const juce::Thread& t) : source(s), thread(t) {}
    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return thread.threadShouldExit() || source.isExhausted(); }
    int read(void* dest, int numBytes) override { return thread.threadShouldExit() ? 0 : source.read(dest, numBytes); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition(juce::int64 position) override { return source.setPosition(position); }

private:
    juce::InputStream& source;
    const juce::Thread& thread;
};

/** Files shorter than this are measured by one peak job: setting up a second one costs more
    than it saves. */
constexpr int shortestSplitBlocks = 30 * 100;

juce::String stillArrivingReason(const juce::String& shortfall)
{
    return shortfall + ", as a copy still arriving does";
}

std::vector<std::pair<int, int>> peakChannelRanges(int numChannels, int expectedBlocks)
{
    // Reconstructing peaks is by far the heaviest measurement; two jobs on halves of the
    // channels keep it from holding up the other three. Channels are measured independently,
    // so the split changes no value.
    if (numChannels < 2 || expectedBlocks < shortestSplitBlocks)
        return {{0, numChannels}};
    const int firstHalf = (numChannels + 1) / 2;
    return {{0, firstHalf}, {firstHalf, numChannels - firstHalf}};
}
} // namespace

/** Consecutive chunks of one round: their 48 kHz frames back to back, their sizes and starts,
    and the same chunks at the file's own rate. */
struct AnalysisThread::Round
{
    Round(int maxFramesPerChunk, int fileFramesPerChunk, int numChannels)
        : samples(static_cast<std::size_t>(chunksPerRound) * static_cast<std::size_t>(maxFramesPerChunk) *
                  static_cast<std::size_t>(numChannels)),
          frames(chunksPerRound),
          starts(chunksPerRound),
          nativeFrames(chunksPerRound),
          channels(numChannels)
    {
        native.reserve(static_cast<std::size_t>(chunksPerRound) * static_cast<std::size_t>(fileFramesPerChunk) *
                       static_cast<std::size_t>(numChannels));
    }

    /** Reads chunks until the round is full or the source ends, fails or is stopped. */
    ChunkSource::Status fill(ChunkSource& source)
    {
        numChunks = 0;
        native.clear();
        std::size_t offset = 0;
        while (numChunks < chunksPerRound)
        {
            const auto before = native.size();
            const auto status = source.next(samples.data() + offset, frames[numChunks], starts[numChunks], native);
            if (status != ChunkSource::Status::chunk)
                return status;
            offset += static_cast<std::size_t>(frames[numChunks]) * static_cast<std::size_t>(channels);
            nativeFrames[numChunks] = static_cast<int>((native.size() - before) / static_cast<std::size_t>(channels));
            ++numChunks;
        }
        return ChunkSource::Status::chunk;
    }

    MeasuredChunks measured() const { return {samples.data(), frames.data(), numChunks, channels}; }
    MeasuredChunks measuredAtFileRate() const { return {native.data(), nativeFrames.data(), numChunks, channels}; }

    std::vector<float> samples;
    std::vector<int> frames;
    std::vector<juce::int64> starts;
    std::vector<float> native;
    std::vector<int> nativeFrames;
    int channels;
    int numChunks = 0;
};

/** The four measurements of one run and the workers that run them. */
class AnalysisThread::Measurement
{
public:
    Measurement(const ChunkPlan& plan, double integrationSeconds, float peakAlarmLevel)
        : cbs(chunksPerRound),
          bs1770(integrationSeconds, chunksPerRound),
          wholeFile(static_cast<double>(plan.lengthInSamples) / plan.sampleRate),
          pool(numPoolThreads)
    {
        const float threshold = std::pow(10.0f, peakAlarmLevel / 20.0f);
        for (const auto& [first, count] : peakChannelRanges(plan.numChannels, plan.expectedBlocks))
            peaks.push_back(std::make_unique<PeakJob>(first, count, plan.sampleRate, threshold, chunksPerRound));
        // The longest jobs first, so that the shorter ones share the last worker.
        for (auto& peak : peaks)
            jobs.push_back(peak.get());
        jobs.push_back(&cbs);
        jobs.push_back(&bs1770);
        jobs.push_back(&wholeFile);
    }

    void start(const Round& round)
    {
        cbs.setRound(round.measured());
        bs1770.setRound(round.measured());
        wholeFile.setRound(round.measured());
        for (auto& peak : peaks)
            peak->setRound(round.measuredAtFileRate());
        pool.start(jobs);
    }

    void wait() { pool.waitForRound(); }

    /** The chunk's record from every job's share of it. */
    AnalysisBlockResult record(const Round& round, int k, int& overPeakAlarm) const
    {
        AnalysisBlockResult block;
        block.numSamples = round.frames[static_cast<std::size_t>(k)];
        block.startSample = round.starts[static_cast<std::size_t>(k)];
        block.cbsLevel = cbs.levels[static_cast<std::size_t>(k)];
        block.bs1770Loudness = bs1770.loudness[static_cast<std::size_t>(k)];
        overPeakAlarm = 0;
        for (const auto& peak : peaks)
        {
            const float* levels = peak->peakLevels.data() + static_cast<std::size_t>(k) * kestal::maxChannels;
            std::copy(levels, levels + peak->getNumChannels(), block.peakLevels + peak->getFirstChannel());
            overPeakAlarm += peak->countOverAlarm[static_cast<std::size_t>(k)];
        }
        return block;
    }

    /** The rises above the peak alarm in the signal's last samples. */
    int flushPeaks()
    {
        int overPeakAlarm = 0;
        for (auto& peak : peaks)
            overPeakAlarm += peak->flush();
        return overPeakAlarm;
    }

    void summarise(AnalysisResults& results) const
    {
        float highest = 0.0f;
        int over0 = 0;
        for (const auto& peak : peaks)
        {
            highest = std::max(highest, peak->highestLevel);
            over0 += peak->peaksOver0dBFS;
        }
        results.highestPeak = kestal::levelToDecibels(highest);
        results.peaksOver0dBFS = over0;
        results.integratedLoudness = wholeFile.last.integrated;
        results.loudnessRange = wholeFile.last.loudnessRange;
    }

private:
    CBSJob cbs;
    BS1770Job bs1770;
    BS1770WholeFileJob wholeFile;
    std::vector<std::unique_ptr<PeakJob>> peaks;
    std::vector<AnalysisJob*> jobs;
    AnalysisPool pool; // last: its workers end before the jobs go
};

AnalysisThread::AnalysisThread(AnalysisFile& f) : juce::Thread("Analysis Thread"), owner(f) {}

AnalysisThread::~AnalysisThread()
{
    stopAndWait();
}

void AnalysisThread::prepare(std::unique_ptr<juce::AudioFormatReader> newReader,
                             std::shared_ptr<const kestal::RegularFile> newContent, const FileStamp& stamp,
                             AnalysisLog& analysisLog, double seconds,
                             const juce::Array<juce::AudioThumbnail*>& newThumbnails, bool awaitWholeFile)
{
    jassert(!isThreadRunning());
    reader = std::move(newReader);
    content = std::move(newContent);
    opened = stamp;
    log = &analysisLog;
    integrationSeconds = seconds;
    thumbnails = newThumbnails;
    wholeFileAwaited = awaitWholeFile;
    ++runsPrepared;
    runGoing = true;
}

void AnalysisThread::stopAndWait()
{
    signalThreadShouldExit();
    waitForThreadToExit(-1);
}

void AnalysisThread::run()
{
    juce::String digest;
    Ending ending = Ending::failed;
    try
    {
        ending = measure(digest);
    }
    catch (const std::bad_alloc&)
    {
        ending = fail("too large for the memory left");
    }

    // The last look, after the last read and before anything is logged: a file that changed
    // since it was opened gets no row, and its checksum stays for the content it holds now.
    if (ending == Ending::finished && fileChanged())
        ending = Ending::failed;
    if (ending == Ending::finished)
        finishRun(digest);
    else if (ending == Ending::failed || ending == Ending::arriving)
        discardRun();
    reader.reset();
    content.reset();
    lastEnding = ending;
    runGoing = false;
    owner.endOfRun.triggerAsyncUpdate();
}

AnalysisThread::Ending AnalysisThread::measure(juce::String& digest)
{
    auto& results = owner.results;
    progress = 0.0;
    if (!computeChecksum(digest))
        return Ending::stopped;
    // The checksum describes the content opened only while the file stays that content.
    if (fileChanged())
        return Ending::failed;

    if (const auto reason = readerchecks::refusalOfContent(*content, *reader); reason.isNotEmpty())
        return fail(reason);
    // Only the audio really in the file is measured, however long its header says it is.
    const std::function<bool()> shouldStop = [this] { return threadShouldExit(); };
    const auto present = readerchecks::framesPresent(content, *reader, owner.formats, shouldStop);
    if (threadShouldExit())
        return Ending::stopped;
    if (present < 0)
        return fail("its audio cannot be told apart from damage: the frames it holds cannot be counted");
    if (fileChanged()) // the checks above read the whole file: it may have been rewritten meanwhile
        return Ending::failed;
    // A copy that has paused (an upload over a slow link, a share that reconnects) leaves a
    // file whose header, or its stream's own mark of its end, already promises the whole:
    // measured now, it would be logged at the loudness of its first part, and again once the
    // rest came.
    if (wholeFileAwaited)
    {
        const auto shortfall = readerchecks::shortOfPromise(content, *reader, present, shouldStop);
        if (threadShouldExit())
            return Ending::stopped;
        if (shortfall.isNotEmpty())
        {
            owner.refuse(stillArrivingReason(shortfall));
            return Ending::arriving;
        }
    }
    reader->lengthInSamples = present;
    juce::String whyNot;
    const auto plan = ChunkPlan::make(reader->sampleRate, reader->lengthInSamples, reader->numChannels, &whyNot);
    if (!plan)
        return fail(whyNot);

    ThumbnailFeeder feeder(thumbnails, plan->numChannels, plan->sampleRate, plan->lengthInSamples,
                           AnalysisFile::samplesPerThumbSample);
    overviewsResetByRun.store(runsPrepared, std::memory_order_release);
    results.reset(juce::jmin(plan->expectedBlocks, mostBlocksReserved));
    results.lengthInSamples = 0;

    ChunkSource source(*reader, *plan, feeder, *this);
    Round rounds[2]{{source.maxFramesPerChunk(), plan->chunkFrames, plan->numChannels},
                    {source.maxFramesPerChunk(), plan->chunkFrames, plan->numChannels}};
    Measurement measurement(*plan, integrationSeconds, results.peakAlarmLevel);

    // While the jobs measure one round, this thread reads the next.
    int current = 0;
    auto status = rounds[current].fill(source);
    while (status == ChunkSource::Status::chunk || status == ChunkSource::Status::end)
    {
        Round& round = rounds[current];
        if (round.numChunks == 0)
            break;
        measurement.start(round);
        const auto nextStatus = status == ChunkSource::Status::end ? status : rounds[1 - current].fill(source);
        measurement.wait();
        collect(round, measurement, plan->lengthInSamples);
        // A look at every second of audio, a stat call: a file cut short reads as silence from
        // its new end on, and a run on a file that has changed is not worth finishing.
        if (fileChanged())
            return Ending::failed;
        if (status == ChunkSource::Status::end)
            break;
        status = nextStatus;
        current = 1 - current;
    }
    if (status == ChunkSource::Status::stopped)
        return Ending::stopped;
    if (status == ChunkSource::Status::failed)
        return fail(source.getFailure());

    results.peaksOverPeakAlarm += measurement.flushPeaks();
    feeder.finish();
    measurement.summarise(results);
    return Ending::finished;
}

/** Appends the round's records to the results, with their histogram and alarm counts. */
void AnalysisThread::collect(const Round& round, const Measurement& measurement, juce::int64 fileLength)
{
    auto& results = owner.results;
    for (int k = 0; k < round.numChunks; ++k)
    {
        int overPeakAlarm = 0;
        results.blocks.add(measurement.record(round, k, overPeakAlarm));
        const auto& block = results.blocks.getReference(results.blocks.size() - 1);
        results.lengthInSamples += block.numSamples;
        results.addToHistogram(block.bs1770Loudness);
        if (block.bs1770Loudness >= results.loudnessAlarmLevel + results.referenceOffset)
            ++results.blocksOverLoudnessAlarm;
        results.peaksOverPeakAlarm += overPeakAlarm;
        progress = static_cast<double>(block.startSample) / static_cast<double>(fileLength);
    }
}

bool AnalysisThread::computeChecksum(juce::String& digest)
{
    if (content == nullptr)
    {
        digest = juce::MD5().toHexString(); // the all-zero digest, as for any file that cannot be opened
        return !threadShouldExit();
    }
    // juce::MD5 asks for 512 bytes at a time: a read from the disk each, without a buffer.
    RegularFileStream whole(content);
    juce::BufferedInputStream buffered(whole, 1 << 20);
    ExitCheckingStream stream(buffered, *this);
    digest = juce::MD5(stream).toHexString();
    return !threadShouldExit();
}

// A new content is logged, and its checksum kept, only once its row is on disk: a row that
// could not be written is offered again at the next analysis.
void AnalysisThread::finishRun(const juce::String& digest)
{
    if (digest != owner.getChecksum() && log != nullptr)
    {
        log->open();
        if (log->appendRow(owner))
            owner.setChecksum(digest);
    }
    owner.markFinished();
}

AnalysisThread::Ending AnalysisThread::fail(const juce::String& reason)
{
    owner.refuse(reason);
    return Ending::failed;
}

bool AnalysisThread::fileChanged()
{
    const auto change = changeBetween(opened, FileStamp::of(owner.file));
    if (change.isEmpty())
        return false;
    fail(change);
    return true;
}

// A file that could not be read to its end has no results: what was read is not its loudness.
void AnalysisThread::discardRun()
{
    owner.results.reset(0);
    owner.results.lengthInSamples = 0;
}
