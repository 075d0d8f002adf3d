#include "analysis/engine/AnalysisFile.h"

#include "analysis/engine/ChunkPlan.h"
#include "analysis/engine/FileNames.h"
#include "analysis/readers/FileFormats.h"
#include "analysis/readers/ReaderChecks.h"

namespace
{
/** Why a file cannot be analysed, from its opening and what its reader says before anything
    is read; empty when it can. The length is checked against the audio really present by the
    run, on its own thread: for some formats that takes a pass over the file. */
juce::String refusalOf(const OpenedAudioFile& opened)
{
    if (opened.file == nullptr)
        return opened.whyNot;
    const auto* reader = opened.reader.get();
    if (reader == nullptr)
        return "not a file of a format this program reads, or damaged beyond opening";
    juce::String reason = readerchecks::refusalOf(*reader);
    if (reason.isEmpty())
        ChunkPlan::make(reader->sampleRate, reader->lengthInSamples, reader->numChannels, &reason);
    return reason;
}
} // namespace

AnalysisFile::AnalysisFile(const juce::File& f, juce::AudioFormatManager& formatManager, juce::AudioThumbnailCache& cache)
    : file(f), thread(*this), formats(formatManager)
{
    for (int i = 0; i < numThumbnails; ++i)
        thumbnails.add(new juce::AudioThumbnail(samplesPerThumbSample, formats, cache));
}

AnalysisFile::~AnalysisFile()
{
    stopAnalysis();
    thread.stopAndWait();
}

void AnalysisFile::startAnalysis(AnalysisLog& log, float referenceOffset, float loudnessAlarmLevel,
                                 float peakAlarmLevel, double integrationSeconds)
{
    // A run that has just sent its message may still be leaving its thread.
    thread.stopAndWait();

    results.referenceOffset = referenceOffset;
    results.loudnessAlarmLevel = loudnessAlarmLevel;
    results.peakAlarmLevel = peakAlarmLevel;

    // Taken before the file is opened: a change from here on keeps the run from being logged.
    // Opened once, as a regular file and without waiting: a named pipe put in the file's place
    // would hold the message thread until someone wrote to it. The reader, the checksum and
    // the checks all read that one open file.
    const auto stamp = FileStamp::of(file);
    analysedStamp = stamp;
    waiting = false;
    auto opened = openAudioFile(formats, file);
    const auto reason = refusalOf(opened);
    refuse(reason);
    if (reason.isNotEmpty())
    {
        endOfRun.triggerAsyncUpdate();
        return;
    }

    auto& reader = opened.reader;
    results.numChannels = static_cast<juce::int32>(juce::jmin(reader->numChannels, 8u));
    results.sampleRate = reader->sampleRate;
    formatName = reader->getFormatName();
    finished = false;

    juce::Array<juce::AudioThumbnail*> views;
    for (auto* thumbnail : thumbnails)
        views.add(thumbnail);
    thread.prepare(std::move(reader), std::move(opened.file), stamp, log, integrationSeconds, views, wholeFileAwaited);
    thread.startThread();
}

void AnalysisFile::stopAnalysis()
{
    if (!thread.isThreadRunning())
        return;
    thread.stopAndWait();
    // A run that reached its end just before the request keeps its results.
    if (thread.getLastEnding() != AnalysisThread::Ending::stopped)
        return;
    results.blocks.clearQuick();
    results.lengthInSamples = 0;
    graphData.prepare(0);
}

void AnalysisFile::markWaiting(const juce::String& reason)
{
    // Called only for a file whose run has ended; a run that has just sent its end message may
    // still be leaving its thread, and has written everything by the time this returns.
    thread.stopAndWait();
    waiting = true;
    finished = false;
    refuse(reason);
    results.reset(0);
    results.lengthInSamples = 0;
    results.numChannels = 0;
    graphData.prepare(0);
}

juce::String AnalysisFile::getName() const
{
    return filenames::forDisplay(file.getFileName());
}

void AnalysisFile::removeListeners(juce::ChangeListener* listener)
{
    removeChangeListener(listener);
    for (auto* thumbnail : thumbnails)
        thumbnail->removeAllChangeListeners();
}

// Out of line: GCC 12 warns wrongly about an atomic load inlined through a pointer that it
// cannot prove non-null.
bool AnalysisFile::isFinished() const noexcept
{
    return finished.load();
}

juce::String AnalysisFile::getRefusal() const
{
    const juce::ScopedLock guard(textLock);
    return refusal;
}

void AnalysisFile::refuse(const juce::String& reason)
{
    const juce::ScopedLock guard(textLock);
    refusal = reason;
}

juce::String AnalysisFile::getChecksum() const
{
    const juce::ScopedLock guard(textLock);
    return checksum;
}

void AnalysisFile::setChecksum(const juce::String& newChecksum)
{
    const juce::ScopedLock guard(textLock);
    checksum = newChecksum;
}
