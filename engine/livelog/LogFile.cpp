#include "engine/livelog/LogFile.h"
#include "engine/processor/UserNotice.h"
#include "engine/settings/Settings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <thread>

namespace
{
    using kestal::noLevel;
    constexpr size_t lineCapacity = 2048;
    constexpr const char* logFolderName = "Kestal Audio Loudness Meter";
    // Older versions wrote their logs here; on a case-sensitive file system it is a second folder.
    constexpr const char* lowerCaseFolderName = "Kestal audio loudness meter";
}

LogFile::LogFile (Settings* s, Clock c)
    : juce::Thread ("logfile"), settings (s), clock (c), notice (showUserNotice)
{
}

LogFile::~LogFile()
{
    stop();
}

juce::File LogFile::getLogFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (logFolderName);
}

void LogFile::start()
{
    if (stream != nullptr)
        return;

    endWriter();
    resetInterval();

    const auto folder = getLogFolder();

    if (! prepareFolder (folder))
    {
        notice ("Cannot create folder " + folder.getFullPathName());
        return;
    }

    logFilePath = folder.getChildFile (logtext::fileName (clock()));
    // Opening appends: a second start within the same second continues the same file.
    auto opened = std::make_unique<AppendFile> (logFilePath);

    if (! opened->isOpen())
    {
        notice ("Cannot open file " + logFilePath.getFullPathName());
        return;
    }

    stream = std::move (opened);
    writeFailureTold = false;
    headerWritten = logtext::headerLines (headerSettings());
    pendingHeader.clear();

    for (auto& line : headerWritten)
        pendingHeader.append (line.toStdString()).append ("\r\n");

    // One piece: a disk that fills within the header leaves none of it. The log starts all the
    // same, and the writer tries the header again before each line until it is on the disk.
    writePendingHeader();

    ring.clear();
    droppedRecords.store (0, std::memory_order_relaxed);
    lostLines.store (0);
    active.store (true); // publishes the reset accumulators and ring to the Processor thread
    startThread (juce::Thread::Priority::low); // below the Processor's
}

void LogFile::stop()
{
    endProducer();
    endWriter();

    // A file that never took its header holds nothing but the name: it goes, rather than stand
    // among the logs as an empty one.
    const bool nothingWritten = stream != nullptr && ! pendingHeader.empty() && stream->getLength() == 0;
    stream.reset();
    pendingHeader.clear();

    if (nothingWritten)
        logFilePath.deleteFile();
}

void LogFile::renewIfSettingsChanged()
{
    if (stream == nullptr || logtext::headerLines (headerSettings()) == headerWritten)
        return;

    // Rows under the old header would read in a unit, reference or format it does not name.
    // Within the same second the new header block goes into the same file (its name has only
    // seconds); every row still follows the header it was measured under, because the writer has
    // ended before the new block is written.
    stop();
    start();
}

bool LogFile::prepareFolder (const juce::File& folder)
{
    const auto lowerCase = folder.getSiblingFile (lowerCaseFolderName);

    // Only when nothing at all stands under the log folder's name: a file there is the user's,
    // and on a file system that ignores case the lower-case folder already is the log folder.
    // rename never replaces a file with a folder.
    if (! folder.exists() && lowerCase.isDirectory())
        std::rename (lowerCase.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8());

    return folder.isDirectory() || folder.createDirectory().wasOk();
}

float LogFile::blockMilliseconds() const noexcept
{
    return settings->refreshIntervalMs.load (std::memory_order_relaxed);
}

float LogFile::intervalMilliseconds() const noexcept
{
    return (float) settings->getLoggingInterval() * 1000.0f;
}

LogHeaderSettings LogFile::headerSettings() const
{
    const auto& s = *settings;
    LogHeaderSettings h;
    h.waveInDevice = s.waveInDevice.toString();
    // The stored count, not the live format it maps to: the header records what was set.
    h.channelCount = s.channelCount.getValue();
    h.scaleMode = s.scaleMode.load();
    h.scaleRange = s.getScaleRange();
    h.referenceLevel = s.referenceLevel.load();
    h.cbsMeterGain = s.getCbsMeterGain();
    h.cbsPeakAveragingSeconds = s.getCbsPeakAveragingSeconds();
    h.bs1770Mode = s.getBs1770Mode();
    h.bs1770IntegrationSeconds = s.getBs1770IntegrationSeconds();
    h.lraIntegrationTime = s.getLraIntegrationTime();
    h.ppmAttackTime = s.getPpmAttackTime();
    h.vuMeterGain = s.getVuMeterGain();
    return h;
}

bool LogFile::writeLine (const juce::String& line)
{
    const auto text = line.toStdString() + "\r\n";
    return writeWhole (text.data(), text.size());
}

bool LogFile::writePendingHeader()
{
    if (pendingHeader.empty())
        return true;

    if (! writeWhole (pendingHeader.data(), pendingHeader.size()))
        return false;

    pendingHeader.clear();
    return true;
}

bool LogFile::writeWhole (const char* data, size_t numBytes)
{
    if (stream == nullptr)
        return false;

    if (! stream->append (data, numBytes))
    {
        tellWriteFailure();
        return false;
    }

    writeFailureTold = false;
    return true;
}

void LogFile::tellWriteFailure()
{
    // Once per spell of failures: a full disk would otherwise raise a box for every line.
    if (writeFailureTold)
        return;

    writeFailureTold = true;

    if (notice)
        notice ("Cannot write to " + logFilePath.getFullPathName());
}

void LogFile::endProducer() noexcept
{
    active.store (false);

    // addValues is short and never waits, so this spins for microseconds at most.
    while (producerInside.load())
        std::this_thread::yield();
}

void LogFile::endWriter()
{
    signalThreadShouldExit();
    notify();
    // stopThread would kill the writer in the middle of a line when the disk is slow; the writer
    // checks for the exit request after every line, so waiting for it is bounded by one write.
    waitForThreadToExit (-1);
}

void LogFile::resetInterval() noexcept
{
    msLeftInInterval = intervalMilliseconds();
    cbsMax = cbsAvgPeakMax = bs1770Max = longTermMax = noLevel;
    // The minima start at 0, so an interval whose values all lie above 0 logs 0.
    cbsMin = cbsAvgPeakMin = bs1770Min = 0.0f;
    lraMax = 0.0f;

    for (int c = 0; c < kestal::maxChannels; ++c)
    {
        channelPeak[c] = { noLevel, 0.0f };
        channelReconstructedMax[c] = noLevel;
    }
}

void LogFile::addValues (float cbsBlockMin, float cbsBlockMax, float cbsPeakAverage, const float* channelPeaks,
                         float bs1770BlockMin, float bs1770BlockMax, float longTerm, float lra,
                         const float* reconstructedPeaks, int numChannels) noexcept
{
    producerInside.store (true);

    if (active.load())
    {
        numChannels = juce::jlimit (0, kestal::maxChannels, numChannels);

        cbsMin = std::min (cbsMin, cbsBlockMin);
        cbsMax = std::max (cbsMax, cbsBlockMax);
        cbsAvgPeakMin = std::min (cbsAvgPeakMin, cbsPeakAverage);
        cbsAvgPeakMax = std::max (cbsAvgPeakMax, cbsPeakAverage);
        bs1770Min = std::min (bs1770Min, bs1770BlockMin);
        bs1770Max = std::max (bs1770Max, bs1770BlockMax);
        longTermMax = std::max (longTermMax, longTerm);
        lraMax = std::max (lraMax, lra);

        for (int c = 0; c < numChannels; ++c)
        {
            channelPeak[c].minimum = std::min (channelPeak[c].minimum, channelPeaks[c]);
            channelPeak[c].maximum = std::max (channelPeak[c].maximum, channelPeaks[c]);
            channelReconstructedMax[c] = std::max (channelReconstructedMax[c], reconstructedPeaks[c]);
        }

        // Every block counts as the refresh interval, whatever its real length.
        msLeftInInterval -= blockMilliseconds();

        if (msLeftInInterval <= 0.0f)
        {
            makeRecord (numChannels);
            // The next interval starts whole; what the last block overran is dropped.
            resetInterval();
        }
    }

    producerInside.store (false, std::memory_order_release);
}

void LogFile::makeRecord (int numChannels) noexcept
{
    LogRecord r;
    r.time = clock();
    r.numChannels = numChannels;
    r.cbsMax = cbsMax;
    r.cbsMin = std::max (noLevel, cbsMin);
    r.cbsAvgPeakMax = cbsAvgPeakMax;
    r.cbsAvgPeakMin = std::max (noLevel, cbsAvgPeakMin);
    r.bs1770Max = bs1770Max;
    r.bs1770Min = std::max (noLevel, bs1770Min);
    r.longTerm = longTermMax;
    r.lra = lraMax;

    for (int c = 0; c < numChannels; ++c)
    {
        r.peak[c] = { channelPeak[c].maximum, std::max (noLevel, channelPeak[c].minimum) };
        r.reconstructedPeak[c] = channelReconstructedMax[c];
    }

    if (ring.tryPush (r))
        notify();
    else
        droppedRecords.fetch_add (1, std::memory_order_relaxed);
}

void LogFile::run()
{
    std::string line;
    line.reserve (lineCapacity);

    // An event signalled while a line is being written stays set, so no record is left waiting.
    while (wait (-1) && ! threadShouldExit())
    {
        while (! threadShouldExit())
        {
            const auto* record = ring.front();

            if (record == nullptr)
                break;

            line.clear();
            logtext::appendDataLine (line, *record);
            ring.popFront();
            line += "\r\n";
            // A line stands only under its header: while the header cannot be written, the line
            // is lost with it. A line that fails is lost alone; the next one is tried all the same.
            if (! (writePendingHeader() && writeWhole (line.data(), line.size())))
                ++lostLines;
        }
    }
}
