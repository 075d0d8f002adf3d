#include "analysis/engine/AnalysisFileList.h"

#include "analysis/engine/FileNames.h"
#include "analysis/readers/FileFormats.h"
#include "engine/processor/Processor.h"

#include <algorithm>

#include <sys/stat.h>

namespace
{
constexpr const char* filesTag = "Files";
constexpr const char* fileTag = "File";
constexpr const char* checksumAttribute = "checksum";

// Why a file is not analysed yet: shown after its name on the analysis page.
constexpr const char* arrivingReason = "new in the watched folder; analysed once it has stopped changing, as a copy "
                                       "into it ends";
constexpr const char* changedReason = "it changed after its analysis; analysed again once it has stopped changing";
constexpr const char* retryReason = "; analysed again once it has stopped changing";
} // namespace

AnalysisFileList::AnalysisFileList(const std::atomic<float>* offset, juce::Value* loudnessAlarm,
                                   juce::Value* peakAlarm, juce::Value* integrationSeconds)
    : referenceOffset(offset),
      loudnessAlarmLevel(loudnessAlarm),
      peakAlarmLevel(peakAlarm),
      bs1770IntegrationSeconds(integrationSeconds)
{
    watchFolder.addListener(this);
    watchEnabled.addListener(this);
}

AnalysisFileList::~AnalysisFileList()
{
    stopTimer();
    watchFolder.removeListener(this);
    watchEnabled.removeListener(this);
    listing.reset();
    stopSliceThread();
    // A run must not outlive the log it writes to, and files that others still hold must not
    // call back into this list.
    if (current != nullptr)
        current->stopAnalysis();
    for (auto* file : files)
        file->removeChangeListener(this);
    for (auto* file : pending)
        file->removeChangeListener(this);
    clearSettling();
    selected = nullptr;
    current = nullptr;
    pending.clear();
    files.clear();
    listedPaths.clear();
}

void AnalysisFileList::stopAnalysis()
{
    watching = false;
    clearSettling();
    stopTimer();
    listing.reset();
    stopSliceThread();
    if (current != nullptr)
    {
        // Deaf to the file first, so that its end cannot start the next one.
        current->removeListeners(this);
        current->stopAnalysis();
    }
}

void AnalysisFileList::setProcessor(Processor* processor)
{
    setFormats(processor != nullptr ? &processor->getFormats() : nullptr);
}

void AnalysisFileList::setFormats(juce::AudioFormatManager* newFormats)
{
    formats = newFormats;
    pattern = formats != nullptr ? formats->getWildcardForAllFormats() : juce::String();
}

int AnalysisFileList::compareElements(AnalysisFile::Ptr a, AnalysisFile::Ptr b)
{
    const int order = a->file.getFileNameWithoutExtension().compare(b->file.getFileNameWithoutExtension());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool AnalysisFileList::contains(const juce::String& fullPath) const
{
    return listedPaths.count(fullPath) != 0;
}

bool AnalysisFileList::isListablePath(const juce::String& path)
{
    if (!juce::File::isAbsolutePath(path))
        return false;
    struct stat info{};
    return ::stat(filenames::native(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

AnalysisFile::Ptr AnalysisFileList::makeFile(const juce::File& file, const juce::String& checksum)
{
    if (formats == nullptr || !isListablePath(file.getFullPathName()) || contains(file.getFullPathName()))
        return nullptr;
    AnalysisFile::Ptr made(new AnalysisFile(file, *formats, thumbnailCache));
    made->setChecksum(checksum);
    return made;
}

void AnalysisFileList::insert(AnalysisFile::Ptr file)
{
    stateKnown = true;
    files.addSorted(*this, file.get());
    listedPaths.insert(file->file.getFullPathName());
}

void AnalysisFileList::insertAndQueue(AnalysisFile::Ptr file)
{
    insert(file);
    queueForAnalysis(file);
}

// Listed at once, so that the page shows what is arriving, and analysed once it has arrived.
void AnalysisFileList::insertWaiting(AnalysisFile::Ptr file)
{
    insert(file);
    file->markWaiting(arrivingReason);
    startSettling(file, FileStamp::of(file->file), false);
}

AnalysisFile::Ptr AnalysisFileList::addFile(const juce::File& file)
{
    auto made = makeFile(file, {});
    if (made != nullptr)
        insertAndQueue(made);
    return made;
}

void AnalysisFileList::addFiles(const juce::StringArray& paths, juce::AudioFormatManager& readers)
{
    for (const auto& path : paths)
    {
        if (!isListablePath(path) || contains(path))
            continue;
        // The stat above only spares the open; the open itself refuses what is not a regular
        // file, which the path may name by now.
        const juce::File file(path);
        if (openAudioFile(readers, file).reader == nullptr)
            continue;
        if (auto made = makeFile(file, {}))
            insertAndQueue(made);
    }
}

void AnalysisFileList::removeFile(int index)
{
    if (AnalysisFile::Ptr file = files[index])
    {
        if (file == current)
        {
            file->stopAnalysis();
            analyseNext();
        }
        // A file that waits in the queue would otherwise be analysed, and logged, after the user
        // removed it.
        pending.removeObject(file.get());
        stopSettling(file.get());
        file->removeChangeListener(this);
        if (file == selected)
            selected = files[index + 1];
        files.remove(index);
        listedPaths.erase(file->file.getFullPathName());
    }
    sendChangeMessage();
}

void AnalysisFileList::selectFile(AnalysisFile::Ptr file)
{
    selected = file;
    noticeChange(file, false);
    if (file == nullptr || current == nullptr || file == current || file->isFinished() || isSettling(file.get()))
        return;
    jumpQueue(file);
}

void AnalysisFileList::jumpQueue(AnalysisFile::Ptr file)
{
    if (current != nullptr && current != file)
    {
        auto preempted = current;
        current = nullptr;
        preempted->stopAnalysis();
    }
    queueForAnalysis(file);
}

void AnalysisFileList::queueForAnalysis(AnalysisFile::Ptr file)
{
    if (file == nullptr || isSettling(file.get()))
        return;
    pending.addIfNotAlreadyThere(file.get());
    if (current != nullptr)
        return;
    current = file;
    current->addChangeListener(this);
    startCurrent();
}

void AnalysisFileList::startCurrent()
{
    const auto number = [](const juce::Value* value) { return value != nullptr ? static_cast<double>(value->getValue()) : 0.0; };
    current->startAnalysis(log, referenceOffset != nullptr ? referenceOffset->load() : 0.0f,
                           static_cast<float>(number(loudnessAlarmLevel)), static_cast<float>(number(peakAlarmLevel)),
                           number(bs1770IntegrationSeconds));
}

void AnalysisFileList::analyseNext()
{
    if (current != nullptr)
    {
        current->removeListeners(this);
        pending.removeObject(current.get());
    }
    const auto ended = current;
    if (ended != nullptr && ended->isFinished() && finishedHandler != nullptr)
        finishedHandler();
    current = pending.getFirst();
    if (current != nullptr)
    {
        current->addChangeListener(this);
        startCurrent();
    }
    else if (selected == nullptr)
    {
        selectFile(files.getFirst());
    }
    // A file refused because it changed under its run, or changed since it was opened, is
    // analysed again once it has stopped changing, without being asked.
    noticeChange(ended, false);
    sendSynchronousChangeMessage();
}

void AnalysisFileList::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == listing.get() && listing != nullptr)
        syncWithFolder();
    else if (source == current.get() && current != nullptr)
        analyseNext();
}

void AnalysisFileList::saveToXml(juce::PropertySet& properties) const
{
    if (!stateKnown)
        return;
    juce::XmlElement root(filesTag);
    // Put in front, from the last file back: adding at the end walks every child before it,
    // which took most of a second for a list of ten thousand files.
    for (int i = files.size(); --i >= 0;)
    {
        auto* element = new juce::XmlElement(fileTag);
        element->setAttribute(checksumAttribute, files.getUnchecked(i)->getChecksum());
        filenames::storePath(*element, files.getUnchecked(i)->file.getFullPathName());
        root.prependChildElement(element);
    }
    properties.setValue(stateKey, &root);
}

void AnalysisFileList::loadFromXml(juce::PropertySet& properties)
{
    stateKnown = true;
    const auto root = properties.getXmlValue(stateKey);
    if (root == nullptr)
        return;
    for (auto* element : root->getChildIterator())
    {
        if (!element->getTagName().equalsIgnoreCase(fileTag))
            continue;
        const auto path = filenames::storedPath(*element);
        if (!juce::File::isAbsolutePath(path))
            continue;
        // The checksum is in place before the analysis can start, so that a content logged
        // before is not logged again.
        if (auto made = makeFile(juce::File(path), element->getStringAttribute(checksumAttribute)))
            insertAndQueue(made);
    }
}

void AnalysisFileList::valueChanged(juce::Value&)
{
    const auto path = watchFolder.toString();
    folder = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
    watching = folder.isDirectory() && static_cast<int>(watchEnabled.getValue()) != 0;
    if (watching)
        startTimer(watchIntervalMs);
    else
        updateTimer();
}

void AnalysisFileList::updateTimer()
{
    if (!watching && settling.empty())
        stopTimer();
    else if (!isTimerRunning())
        startTimer(watchIntervalMs);
}

void AnalysisFileList::timerCallback()
{
    // The waiting files first: a file that begins to wait during this tick has its first look
    // at the next one, so that its stamp stays the same over two whole intervals at least.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + tickBudgetMs;
    bool changed = settleWaitingFiles(deadline);
    if (watching && folder.isDirectory())
    {
        watchFolderTick();
        changed = scanFolderFilesForChanges(deadline) || changed;
    }
    updateTimer();
    if (changed)
        sendSynchronousChangeMessage();
}

bool AnalysisFileList::isSettling(const AnalysisFile* file) const
{
    return settlingIndex.count(file) != 0;
}

bool AnalysisFileList::lookForChange(AnalysisFile::Ptr file)
{
    return noticeChange(file, false);
}

bool AnalysisFileList::noticeChange(AnalysisFile::Ptr file, bool atTick)
{
    // A queued file has not been opened yet, and one that waits is looked at by the timer.
    if (file == nullptr || file == current || pending.contains(file.get()) || isSettling(file.get())
        || files.indexOf(file.get()) < 0)
        return false;
    const auto now = FileStamp::of(file->file);
    // A file that has gone keeps what was measured of it: nothing else is there to measure.
    if (!now.exists || now == file->getAnalysedStamp())
        return false;
    const auto refusal = file->getRefusal();
    file->markWaiting(file->isFinished() || refusal.isEmpty() ? juce::String(changedReason)
                      : file->isWaiting()                     ? refusal
                                                              : refusal + retryReason);
    startSettling(file, now, atTick);
    return true;
}

void AnalysisFileList::startSettling(AnalysisFile::Ptr file, const FileStamp& stamp, bool atTick)
{
    const auto* key = file.get();
    settlingIndex[key] = settling.insert(settling.end(), {std::move(file), stamp, atTick ? 0 : -1});
    updateTimer();
}

void AnalysisFileList::stopSettling(const AnalysisFile* file)
{
    const auto found = settlingIndex.find(file);
    if (found == settlingIndex.end())
        return;
    if (settleCursor == found->second)
        ++settleCursor;
    settling.erase(found->second);
    settlingIndex.erase(found);
}

void AnalysisFileList::clearSettling()
{
    settlingIndex.clear();
    settling.clear();
    settleCursor = settling.end();
}

// Looks at each waiting file at most once a tick, going round from where the last tick stopped,
// within the tick's time budget: a folder of thousands of new files, or a share that answers
// slowly, must not hold up the message thread. A file's steady looks then lie at least a tick
// apart, however many ticks it waits between them.
bool AnalysisFileList::settleWaitingFiles(double deadline)
{
    bool anySettled = false;
    const auto toLook = settling.size();
    for (size_t looked = 0; looked < toLook && !settling.empty(); ++looked)
    {
        if (settleCursor == settling.end())
            settleCursor = settling.begin();
        auto& waiting = *settleCursor++;
        const auto now = FileStamp::of(waiting.file->file);
        if (!now.exists)
        {
            // Gone: the folder's sync removes it from the list; a file from elsewhere stays
            // unfinished until it is selected again.
            stopSettling(waiting.file.get());
        }
        else if (now != waiting.stamp)
        {
            waiting.stamp = now;
            waiting.steadyTicks = 0;
        }
        else if (++waiting.steadyTicks >= settleTicks)
        {
            const auto settled = waiting.file;
            stopSettling(settled.get());
            queueSettled(settled);
            anySettled = true;
        }
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            break;
    }
    return anySettled;
}

void AnalysisFileList::queueSettled(AnalysisFile::Ptr file)
{
    // The selected file jumps the queue, as it does when it is clicked.
    if (file == selected)
        jumpQueue(file);
    else
        queueForAnalysis(file);
}

bool AnalysisFileList::scanFolderFilesForChanges(double deadline)
{
    bool changed = false;
    for (int looked = 0; looked < files.size(); ++looked)
    {
        if (scanCursor >= files.size())
            scanCursor = 0;
        AnalysisFile::Ptr file = files[scanCursor++];
        if (liesInWatchedFolder(file->file) && noticeChange(file, true))
            changed = true;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            break;
    }
    return changed;
}

void AnalysisFileList::watchFolderTick()
{
    const auto modified = folder.getLastModificationTime();
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (modified != folderModificationTime)
    {
        // Until the formats are known there is no pattern to list by: the folder counts as
        // unread, and is read at the first tick after.
        if (rescanFolder())
        {
            folderModificationTime = modified;
            relistAfter = now + relistDelayMs;
        }
    }
    else if (listing != nullptr && !listing->isStillLoading())
    {
        // The listing's message that it has ended may still be on its way.
        if (!listingSynced)
            syncWithFolder();
        stopSliceThread();
        // Once more when the folder's time can no longer hide an arrival (see relistDelayMs);
        // after that only a change of the time lists it again, so an idle watch stays cheap.
        if (relistAfter >= 0.0 && now >= relistAfter)
        {
            relistAfter = -1.0;
            rescanFolder();
        }
    }
}

bool AnalysisFileList::rescanFolder()
{
    if (pattern.isEmpty())
        return false;
    sliceThread.startThread();
    listing = std::make_unique<FolderListing>(folder, pattern, sliceThread);
    listingSynced = false;
    listing->addChangeListener(this);
    return true;
}

bool AnalysisFileList::liesInWatchedFolder(const juce::File& file) const
{
    return file.getParentDirectory().getFullPathName().equalsIgnoreCase(folder.getFullPathName());
}

// Only a complete listing says which files have gone: while it is still reading the folder,
// files that it has not come to yet would be removed and come back as new files, to be
// analysed and logged again.
void AnalysisFileList::syncWithFolder()
{
    if (listing == nullptr || listing->isStillLoading())
        return;
    listingSynced = true;
    const auto& present = listing->getPaths();
    bool changed = false;
    for (int i = 0; i < files.size();)
    {
        const auto& file = files.getObjectPointerUnchecked(i)->file;
        if (present.count(file.getFullPathName()) == 0 && liesInWatchedFolder(file))
        {
            removeFile(i);
            changed = true;
        }
        else
        {
            ++i;
        }
    }
    for (const auto& path : present)
    {
        if (contains(path))
            continue;
        if (auto made = makeFile(juce::File(path), {}))
        {
            insertWaiting(made);
            changed = true;
        }
    }
    if (changed)
        sendSynchronousChangeMessage();
}

void AnalysisFileList::stopSliceThread()
{
    // Asked and waited for, never ended by force.
    sliceThread.signalThreadShouldExit();
    sliceThread.notify();
    sliceThread.waitForThreadToExit(-1);
}
