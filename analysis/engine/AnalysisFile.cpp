#include "analysis/engine/AnalysisFile.h"

#include "analysis/engine/ChunkPlan.h"

namespace
{
/** A WAV or AIFF header may claim more audio than the file holds (a file cut short, or one
    written as a stream with a placeholder length). The reader would deliver silence for the
    missing part and the log would give the claimed length, so the length is cut to the frames
    that the file really holds, which the format's memory-mapped reader works out. */
void limitToFramesPresent(juce::AudioFormatReader& reader, const juce::File& file, juce::AudioFormatManager& formats)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat(i);
        if (format->getFormatName() != reader.getFormatName())
            continue;
        std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped(format->createMemoryMappedReader(file));
        if (mapped != nullptr && mapped->mapEntireFile())
            reader.lengthInSamples = juce::jmin(reader.lengthInSamples, mapped->getMappedSection().getEnd());
        return;
    }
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

std::unique_ptr<juce::AudioFormatReader> AnalysisFile::openReader()
{
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader != nullptr)
        limitToFramesPresent(*reader, file, formats);
    return reader;
}

void AnalysisFile::startAnalysis(AnalysisLog& log, float referenceOffset, float loudnessAlarmLevel,
                                 float peakAlarmLevel, double integrationSeconds)
{
    // A run that has just sent its message may still be leaving its thread.
    thread.stopAndWait();

    results.referenceOffset = referenceOffset;
    results.loudnessAlarmLevel = loudnessAlarmLevel;
    results.peakAlarmLevel = peakAlarmLevel;

    auto reader = openReader();
    if (reader == nullptr
        || !ChunkPlan::make(reader->sampleRate, reader->lengthInSamples, reader->numChannels).has_value())
    {
        endOfRun.triggerAsyncUpdate();
        return;
    }

    results.numChannels = static_cast<juce::int32>(juce::jmin(reader->numChannels, 8u));
    results.sampleRate = reader->sampleRate;
    formatName = reader->getFormatName();
    finished = false;

    juce::Array<juce::AudioThumbnail*> views;
    for (auto* thumbnail : thumbnails)
        views.add(thumbnail);
    thread.prepare(std::move(reader), std::make_unique<juce::FileInputStream>(file), log, integrationSeconds, views);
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

juce::String AnalysisFile::getChecksum() const
{
    const juce::ScopedLock guard(checksumLock);
    return checksum;
}

void AnalysisFile::setChecksum(const juce::String& newChecksum)
{
    const juce::ScopedLock guard(checksumLock);
    checksum = newChecksum;
}
