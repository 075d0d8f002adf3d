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
constexpr const char* settlingReason = "new in the watched folder; analysed once it has stopped changing, as a copy "
                                       "into it ends";
constexpr const char* changedReason = "it changed after its analysis; analysed again once it has stopped changing";
constexpr const char* retryReason = "; analysed again once it has stopped changing";
constexpr const char* wholeFileReason = "; measured once it has not changed for a minute";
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
    dropListing();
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
    queued.clear();
    files.clear();
    listedPaths.clear();
}

void AnalysisFileList::stopAnalysis()
{
    watchWanted = false;
    folderPresent = false;
    clearSettling();
    stopTimer();
    dropListing();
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
    listedPaths[file->file.getFullPathName()] = file.get();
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
    file->markWaiting(settlingReason);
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
        dequeue(file.get());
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

bool AnalysisFileList::isListed(const AnalysisFile* file) const
{
    const auto found = listedPaths.find(file->file.getFullPathName());
    return found != listedPaths.end() && found->second == file;
}

void AnalysisFileList::enqueue(AnalysisFile* file)
{
    if (queued.insert(file).second)
        pending.add(file);
}

void AnalysisFileList::dequeue(AnalysisFile* file)
{
    if (queued.erase(file) != 0)
        pending.removeObject(file);
}

void AnalysisFileList::queueForAnalysis(AnalysisFile::Ptr file)
{
    if (file == nullptr || isSettling(file.get()))
        return;
    enqueue(file.get());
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
        dequeue(current.get());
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
    // analysed again once it has stopped changing, without being asked; one that holds less
    // than its header promises waits for the rest of its copy.
    if (ended != nullptr && ended->endedArriving() && isListed(ended.get()))
        waitForWholeFile(ended);
    else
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
    if (const auto state = takeStoredState())
        properties.setValue(stateKey, state->toXmlText());
}

std::optional<AnalysisFileList::StoredState> AnalysisFileList::takeStoredState() const
{
    if (!stateKnown)
        return std::nullopt;
    StoredState state;
    state.files.reserve(static_cast<size_t>(files.size()));
    for (const auto* file : files)
        state.files.emplace_back(file->file.getFullPathName(), file->getChecksum());
    return state;
}

juce::String AnalysisFileList::StoredState::toXmlText() const
{
    juce::XmlElement root(filesTag);
    // Put in front, from the last file back: adding at the end walks every child before it,
    // which took most of a second for a list of ten thousand files.
    for (auto entry = files.rbegin(); entry != files.rend(); ++entry)
    {
        auto* element = new juce::XmlElement(fileTag);
        element->setAttribute(checksumAttribute, entry->second);
        filenames::storePath(*element, entry->first);
        root.prependChildElement(element);
    }
    return root.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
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
    const auto named = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
    if (named != folder)
        forgetFolder();
    folder = named;
    // A folder that is not there yet (a disk or a share mounted later, a drop box that the
    // delivery system makes) is looked for at each tick.
    watchWanted = folder != juce::File() && static_cast<int>(watchEnabled.getValue()) != 0;
    folderPresent = watchWanted && lookAt(folder).present;
    if (watchWanted)
        startTimer(watchIntervalMs);
    else
        updateTimer();
}

// Another folder: nothing of the last one's listing may be taken for it, and it is listed at
// the next tick whatever its times.
void AnalysisFileList::forgetFolder()
{
    dropListing();
    listingSynced = false;
    lastListedLook = {};
    relistAfter = -1.0;
    syncedIdentity.reset();
}

void AnalysisFileList::updateTimer()
{
    if (!watchWanted && settling.empty())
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
    if (watchWanted)
    {
        const auto look = lookAt(folder);
        folderPresent = look.present;
        if (folderPresent)
        {
            watchFolderTick(look);
            changed = scanFolderFilesForChanges(deadline) || changed;
        }
        else
        {
            // Listed afresh when it is back, whatever its times say: a share mounted again
            // shows the times it had.
            lastListedLook = {};
        }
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
    if (file == nullptr || file == current || queued.count(file.get()) != 0 || isSettling(file.get())
        || !isListed(file.get()))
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

void AnalysisFileList::startSettling(AnalysisFile::Ptr file, const FileStamp& stamp, bool atTick, int ticksNeeded)
{
    const auto* key = file.get();
    settlingIndex[key] = settling.insert(settling.end(), {std::move(file), stamp, atTick ? 0 : -1, ticksNeeded});
    updateTimer();
}

// Its run found less audio than the header promises. Unchanged since, it waits a minute; one
// that has changed meanwhile is a copy going on, and is looked at again as any change is.
void AnalysisFileList::waitForWholeFile(AnalysisFile::Ptr file)
{
    const auto now = FileStamp::of(file->file);
    if (!now.exists)
        return;
    const bool unchanged = now == file->getAnalysedStamp();
    file->markWaiting(file->getRefusal() + (unchanged ? wholeFileReason : retryReason));
    startSettling(file, now, false, unchanged ? wholeFileWaitTicks : settleTicks);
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
            // Still arriving: the copy has gone on, so it is taken only whole again.
            waiting.stamp = now;
            waiting.steadyTicks = 0;
            waiting.ticksNeeded = settleTicks;
        }
        else if (++waiting.steadyTicks >= waiting.ticksNeeded)
        {
            const auto settled = waiting.file;
            const bool awaitWhole = waiting.ticksNeeded < wholeFileWaitTicks;
            stopSettling(settled.get());
            queueSettled(settled, awaitWhole);
            anySettled = true;
        }
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            break;
    }
    return anySettled;
}

void AnalysisFileList::queueSettled(AnalysisFile::Ptr file, bool awaitWholeFile)
{
    file->awaitWholeFile(awaitWholeFile);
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

AnalysisFileList::FolderLook AnalysisFileList::lookAt(const juce::File& folder)
{
    FolderLook look;
    struct stat info{};
    if (::stat(filenames::native(folder).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return look;
    look.present = true;
    look.identity = {static_cast<juce::uint64>(info.st_dev), static_cast<juce::uint64>(info.st_ino)};
    look.modifiedNs = static_cast<juce::int64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return look;
}

void AnalysisFileList::watchFolderTick(const FolderLook& look)
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (look != lastListedLook)
    {
        // Until the formats are known there is no pattern to list by: the folder counts as
        // unread, and is read at the first tick after.
        if (rescanFolder())
        {
            lastListedLook = look;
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
        // after that only a change of the time lists it again, so an idle watch stays cheap. A
        // sync under way is let finish first: a new listing would only begin it again.
        if (sync == nullptr && relistAfter >= 0.0 && now >= relistAfter)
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
    // A sync under way follows a listing that is out of date now; this one's sync takes over.
    cancelSync();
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
    if (listing == nullptr || listing->isStillLoading() || listingSynced)
        return;
    listingSynced = true;
    // A folder that could not be read to its end (a share's I/O error) says nothing of the
    // files it did not reach: they stay, and it is listed again a little later.
    if (!listing->readWhole())
    {
        relistAfter = juce::Time::getMillisecondCounterHiRes() + relistDelayMs;
        return;
    }
    if (isBareMountPoint(*listing))
        return;
    syncedIdentity = listing->getIdentity();
    std::vector<AnalysisFile::Ptr> listed(files.begin(), files.end());
    sync = std::make_unique<FolderSync>(listing->getPaths(), std::move(listed));
    continueSync();
}

// An empty listing of another directory than the one the listed files came from is no folder
// emptied by its users: it is the mount point of a share that has dropped, or of a disk that is
// out. Its files and their checksums stay, as for a folder that is not there, and a share that
// comes back with the same content logs nothing again. A bind mount of the same file system
// keeps the device, but its mount point is another inode.
bool AnalysisFileList::isBareMountPoint(const FolderListing& done) const
{
    if (!done.getPaths().empty() || !syncedIdentity.has_value() || done.getIdentity() == *syncedIdentity)
        return false;
    for (auto* file : files)
        if (liesInWatchedFolder(file->file))
            return true;
    return false;
}

// One step within the budget; the next is posted, so that whatever else waits on the message
// thread (a paint, a click, a tick) comes in between.
void AnalysisFileList::continueSync()
{
    if (sync == nullptr)
        return;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + syncStepBudgetMs;
    const auto outOfTime = [deadline] { return juce::Time::getMillisecondCounterHiRes() > deadline; };
    auto& step = *sync;
    bool changed = false;
    bool done = false;
    while (!outOfTime())
    {
        if (step.nextListed < step.listed.size())
        {
            const auto& file = step.listed[step.nextListed++];
            if (step.present.count(file->file.getFullPathName()) == 0 && liesInWatchedFolder(file->file))
            {
                const int index = files.indexOf(file.get());
                if (index >= 0)
                {
                    removeFile(index);
                    changed = true;
                }
            }
        }
        else if (step.nextPresent != step.present.end())
        {
            const auto& path = *step.nextPresent++;
            if (contains(path))
                continue;
            if (auto made = makeFile(juce::File(path), {}))
            {
                insertWaiting(made);
                changed = true;
            }
        }
        else
        {
            done = true;
            break;
        }
    }
    if (done)
        sync.reset();
    else
        syncStep.triggerAsyncUpdate();
    if (changed)
        sendSynchronousChangeMessage();
}

void AnalysisFileList::cancelSync()
{
    syncStep.cancelPendingUpdate();
    sync.reset();
}

void AnalysisFileList::dropListing()
{
    cancelSync();
    listing.reset();
}

void AnalysisFileList::stopSliceThread()
{
    // Asked and waited for, never ended by force.
    sliceThread.signalThreadShouldExit();
    sliceThread.notify();
    sliceThread.waitForThreadToExit(-1);
}
