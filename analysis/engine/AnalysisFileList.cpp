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
constexpr const char* folderAttribute = "folder";

// Why a file is not analysed yet: shown after its name on the analysis page.
constexpr const char* settlingReason = "new in the watched folder; analysed once it has stopped changing, as a copy "
                                       "into it ends";
constexpr const char* changedReason = "it changed after its analysis; analysed again once it has stopped changing";
constexpr const char* retryReason = "; analysed again once it has stopped changing";
constexpr const char* wholeFileReason = "; measured once it has not changed for a minute";
// Why a restored file of the watched folder is not analysed yet.
constexpr const char* unreadFolderReason = "its folder has not been read yet";
constexpr const char* missingFolderReason = "its folder is not there; analysed once it is back";
constexpr const char* emptyFolderReason = "its folder is empty, as a disk or share not mounted there leaves it; analysed "
                                          "once it holds it again";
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
    renewStuckLooker();
}

AnalysisFileList::~AnalysisFileList()
{
    stopTimer();
    watchFolder.removeListener(this);
    watchEnabled.removeListener(this);
    dropListing();
    stopSliceThread();
    retiredListings.clear();
    // A run must not outlive the log it writes to, and files that others still hold must not
    // call back into this list.
    if (current != nullptr)
        current->stopAnalysis();
    for (auto* file : files)
        file->removeChangeListener(this);
    for (auto* file : pending)
        file->removeChangeListener(this);
    clearSettling();
    asked.clear();
    lookedAt.clear();
    awaitingListing.clear();
    selected = nullptr;
    current = nullptr;
    pending.clear();
    queued.clear();
    files.clear();
    listedPaths.clear();
}

void AnalysisFileList::stopAnalysis()
{
    stopped = true;
    watchWanted = false;
    folderPresent = false;
    asked.clear();
    clearSettling();
    stopTimer();
    dropListing();
    stopSliceThread();
    retiredListings.clear();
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
    if (!isListablePath(file.getFullPathName()))
        return nullptr;
    return makeUnlooked(file, checksum);
}

// For a path whose file the disk has not been asked about here: one that a listing found, or a
// restored one of the watched folder.
AnalysisFile::Ptr AnalysisFileList::makeUnlooked(const juce::File& file, const juce::String& checksum)
{
    if (formats == nullptr || contains(file.getFullPathName()))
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
    startSettling(file, std::nullopt, false);
}

// Listed, with its checksum, but neither looked at nor queued until a listing of its folder
// holds it: the folder may be a disk or a share that is not there yet.
void AnalysisFileList::insertAwaiting(AnalysisFile::Ptr file, std::optional<DirectoryIdentity> listedFrom)
{
    insert(file);
    file->markWaiting(unreadFolderReason);
    awaitingListing[file.get()] = listedFrom;
}

bool AnalysisFileList::isHeldBack(const AnalysisFile* file) const
{
    return isSettling(file) || isAwaitingFolder(file);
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
        awaitingListing.erase(file.get());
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
    noticeChange(file);
    if (file == nullptr || current == nullptr || file == current || file->isFinished() || isHeldBack(file.get()))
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
    if (file == nullptr || isHeldBack(file.get()))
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
        noticeChange(ended);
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
    state.files.reserve(static_cast<size_t>(files.size()) + awayFiles.size());
    for (const auto* file : files)
    {
        std::optional<DirectoryIdentity> from;
        if (const auto awaiting = awaitingListing.find(file); awaiting != awaitingListing.end())
            from = awaiting->second;
        else if (liesInWatchedFolder(file->file))
            from = syncedIdentity;
        state.files.push_back({file->file.getFullPathName(), file->getChecksum(), from});
    }
    // Kept too: a quit while another disk stands in the folder's place must not forget them.
    for (const auto& [path, away] : awayFiles)
        state.files.push_back({path, away.checksum, away.folder});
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
        element->setAttribute(checksumAttribute, entry->checksum);
        if (entry->folder.has_value())
            element->setAttribute(folderAttribute, entry->folder->toText());
        filenames::storePath(*element, entry->path);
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
    // The folder as the settings name it: its files wait for its listing, which the first ticks
    // make, rather than being looked at here.
    folder = namedFolder();
    const bool watched = folder != juce::File() && static_cast<int>(watchEnabled.getValue()) != 0;
    for (auto* element : root->getChildIterator())
    {
        if (!element->getTagName().equalsIgnoreCase(fileTag))
            continue;
        const auto path = filenames::storedPath(*element);
        if (!juce::File::isAbsolutePath(path))
            continue;
        // The checksum is in place before the analysis can start, so that a content logged
        // before is not logged again.
        const juce::File file(path);
        const auto checksum = element->getStringAttribute(checksumAttribute);
        if (watched && liesInWatchedFolder(file))
        {
            if (auto made = makeUnlooked(file, checksum))
                insertAwaiting(made, DirectoryIdentity::fromText(element->getStringAttribute(folderAttribute)));
        }
        else if (auto made = makeFile(file, checksum))
        {
            insertAndQueue(made);
        }
    }
}

juce::File AnalysisFileList::namedFolder() const
{
    const auto path = watchFolder.toString();
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}

void AnalysisFileList::valueChanged(juce::Value&)
{
    const auto named = namedFolder();
    if (named != folder)
        forgetFolder();
    folder = named;
    // A folder that is not there yet (a disk or a share mounted later, a drop box that the
    // delivery system makes) is looked for at each tick.
    const bool wanted = folder != juce::File() && static_cast<int>(watchEnabled.getValue()) != 0;
    if (!wanted)
        releaseAwaitingFiles();
    watchWanted = wanted;
    folderPresent = false;
    if (watchWanted)
    {
        // Looked at once, so that whether it is there is known from here on; a folder that
        // does not answer within the bound is looked at by the ticks.
        if (const auto answer = looker->lookNow({filenames::native(folder), {}}, promptLookMs))
            folderPresent = answer->folder.has_value() && answer->folder->isFolder();
        startTimer(watchIntervalMs);
    }
    else
    {
        updateTimer();
    }
}

// Another folder: nothing of the last one's listing may be taken for it, and it is listed at
// the next tick whatever its times. The files put aside for the last one are forgotten, and its
// restored files that still wait are analysed as any file from elsewhere is.
void AnalysisFileList::forgetFolder()
{
    dropListing();
    listingSynced = false;
    lastListedLook = {};
    relistAfter = -1.0;
    syncedIdentity.reset();
    listingFailure.clear();
    awayFiles.clear();
    ++folderGeneration;
    // Looks asked of the last folder's files: a share that stopped answering would keep the
    // next folder from being looked at.
    asked.clear();
    renewStuckLooker();
    releaseAwaitingFiles();
}

void AnalysisFileList::releaseAwaitingFiles()
{
    if (awaitingListing.empty())
        return;
    std::vector<AnalysisFile::Ptr> waiting;
    for (auto* file : files)
        if (isAwaitingFolder(file))
            waiting.emplace_back(file);
    awaitingListing.clear();
    for (auto& file : waiting)
        queueForAnalysis(file);
}

void AnalysisFileList::showAwaitingReason(const juce::String& reason)
{
    if (awaitingListing.empty())
        return;
    for (auto* file : files)
        if (isAwaitingFolder(file) && file->getRefusal() != reason)
            file->markWaiting(reason);
}

void AnalysisFileList::updateTimer()
{
    if (!watchWanted && settling.empty())
        stopTimer();
    else if (!isTimerRunning())
        startTimer(watchIntervalMs);
}

// The looks of a tick go out as one job to the "file looker": the watched folder, each waiting
// file once, then a share of the watched folder's files, and whatever was asked since. A job
// that has not come back holds up the next: a share that stops answering is asked nothing more
// until it answers.
void AnalysisFileList::timerCallback()
{
    if (looker->isLooking())
        return;
    FileLooker::Job job;
    if (watchWanted)
        job.folder = filenames::native(folder);
    lookedGeneration = watchWanted ? folderGeneration : -1;
    lookedAt.clear();
    takeSettlingLooks(job);
    if (watchWanted && folderPresent)
        takeScanLooks(job);
    takeAskedLooks(job);
    if (job.folder.empty() && job.files.empty())
    {
        updateTimer();
        return;
    }
    looker->post(std::move(job));
}

bool AnalysisFileList::isSettling(const AnalysisFile* file) const
{
    return settlingIndex.count(file) != 0;
}

bool AnalysisFileList::lookForChange(AnalysisFile::Ptr file)
{
    return noticeChange(file);
}

// A file of the drop box lies on the disk or share that may stop answering: its looks are made
// by the looker.
bool AnalysisFileList::isDropBoxFile(const AnalysisFile& file) const
{
    return watchWanted && liesInWatchedFolder(file.file);
}

void AnalysisFileList::ask(AnalysisFile::Ptr file, LookFor purpose)
{
    if (stopped)
        return;
    asked.push_back(lookAt(std::move(file), purpose));
    postAsked();
}

// Between ticks, asked looks go out at once when nothing else is out; else with the next job.
void AnalysisFileList::postAsked()
{
    if (asked.empty() || looker->isLooking())
        return;
    FileLooker::Job job;
    lookedGeneration = -1;
    lookedAt.clear();
    takeAskedLooks(job);
    looker->post(std::move(job));
}

// What the look's answer is checked against: the file's state when the look was asked.
AnalysisFileList::Look AnalysisFileList::lookAt(AnalysisFile::Ptr file, LookFor purpose) const
{
    const auto waiting = settlingIndex.find(file.get());
    const int serial = waiting != settlingIndex.end() ? waiting->second->serial : 0;
    const auto before = file->getAnalysedStamp();
    return {std::move(file), purpose, before, serial};
}

void AnalysisFileList::addLook(FileLooker::Job& job, Look look)
{
    job.files.push_back(filenames::native(look.file->file));
    lookedAt.push_back(std::move(look));
}

// Each waiting file at most once a job, going round from where the last one stopped; a file's
// steady looks then lie at least a tick apart, however many ticks it waits between them.
void AnalysisFileList::takeSettlingLooks(FileLooker::Job& job)
{
    const auto toLook = juce::jmin(settling.size(), filesPerLook);
    for (size_t looked = 0; looked < toLook; ++looked)
    {
        if (settleCursor == settling.end())
            settleCursor = settling.begin();
        addLook(job, lookAt((settleCursor++)->file, LookFor::settling));
    }
}

// The watched folder's files in turn, from where the last job stopped, as many as the job has
// room for.
void AnalysisFileList::takeScanLooks(FileLooker::Job& job)
{
    const auto room = filesPerLook - juce::jmin(filesPerLook, lookedAt.size());
    const auto toLook = juce::jmin(static_cast<size_t>(files.size()), room);
    for (size_t looked = 0; looked < toLook; ++looked)
    {
        if (scanCursor >= files.size())
            scanCursor = 0;
        AnalysisFile::Ptr file = files[scanCursor++];
        if (liesInWatchedFolder(file->file) && mayHaveChanged(file))
            addLook(job, lookAt(file, LookFor::scan));
    }
}

void AnalysisFileList::takeAskedLooks(FileLooker::Job& job)
{
    askedOut = static_cast<int>(asked.size());
    for (auto& look : asked)
        addLook(job, std::move(look));
    asked.clear();
}

void AnalysisFileList::lookAnswered(FileLooker::Answer answer)
{
    auto looks = std::move(lookedAt);
    lookedAt.clear();
    askedOut = 0;
    if (stopped)
        return;
    if (answer.folder.has_value() && lookedGeneration == folderGeneration && watchWanted)
        takeFolderLook(*answer.folder);
    bool changed = false;
    for (size_t i = 0; i < looks.size() && i < answer.stamps.size(); ++i)
        changed = takeLook(looks[i], answer.stamps[i]) || changed;
    postAsked();
    updateTimer();
    if (changed)
        sendSynchronousChangeMessage();
}

void AnalysisFileList::takeFolderLook(const FolderLook& look)
{
    folderPresent = look.isFolder();
    if (folderPresent)
    {
        watchFolderTick(look);
        return;
    }
    // Listed afresh when it is back, whatever its times say: a share mounted again shows the
    // times it had.
    lastListedLook = {};
    listingFailure.clear();
    showAwaitingReason(missingFolderReason);
}

bool AnalysisFileList::takeLook(const Look& look, const FileStamp& now)
{
    if (look.purpose == LookFor::settling)
        return takeSettlingLook(look, now);
    // Out of date when the file has been queued, started or made to wait since it was asked.
    if (!mayHaveChanged(look.file) || look.file->getAnalysedStamp() != look.analysedBefore)
        return false;
    if (look.purpose == LookFor::wholeFile)
    {
        takeWholeFileLook(look.file, now);
        return true;
    }
    return takeChange(look.file, now, look.purpose == LookFor::scan);
}

// A queued file has not been opened yet, one that waits is looked at by the timer, and one that
// waits for its folder has no content to compare yet.
bool AnalysisFileList::mayHaveChanged(const AnalysisFile::Ptr& file) const
{
    return file != nullptr && file != current && queued.count(file.get()) == 0 && !isHeldBack(file.get())
           && isListed(file.get());
}

bool AnalysisFileList::noticeChange(AnalysisFile::Ptr file)
{
    if (!mayHaveChanged(file))
        return false;
    if (isDropBoxFile(*file))
    {
        ask(file, LookFor::change);
        return false;
    }
    return takeChange(file, FileStamp::of(file->file), false);
}

bool AnalysisFileList::takeChange(AnalysisFile::Ptr file, const FileStamp& now, bool atTick)
{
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

void AnalysisFileList::startSettling(AnalysisFile::Ptr file, std::optional<FileStamp> stamp, bool atTick, int ticksNeeded)
{
    const auto* key = file.get();
    settlingIndex[key] = settling.insert(settling.end(), {std::move(file), stamp, atTick ? 0 : -1, ticksNeeded, ++settleSerial});
    updateTimer();
}

// Its run found less audio than the header promises. Unchanged since, it waits a minute; one
// that has changed meanwhile is a copy going on, and is looked at again as any change is.
void AnalysisFileList::waitForWholeFile(AnalysisFile::Ptr file)
{
    if (isDropBoxFile(*file))
        ask(file, LookFor::wholeFile);
    else
        takeWholeFileLook(file, FileStamp::of(file->file));
}

void AnalysisFileList::takeWholeFileLook(AnalysisFile::Ptr file, const FileStamp& now)
{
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

// A look taken for an earlier wait of the same file says nothing of this one.
bool AnalysisFileList::takeSettlingLook(const Look& look, const FileStamp& now)
{
    const auto& file = look.file;
    const auto found = settlingIndex.find(file.get());
    if (found == settlingIndex.end() || found->second->serial != look.settlingSerial)
        return false;
    auto& waiting = *found->second;
    if (!now.exists)
    {
        // Gone: the folder's sync removes it from the list; a file from elsewhere stays
        // unfinished until it is selected again.
        stopSettling(file.get());
    }
    else if (!waiting.stamp.has_value())
    {
        waiting.stamp = now;
        waiting.steadyTicks = 0;
    }
    else if (now != *waiting.stamp)
    {
        // Still arriving: the copy has gone on, so it is taken only whole again.
        waiting.stamp = now;
        waiting.steadyTicks = 0;
        waiting.ticksNeeded = settleTicks;
    }
    else if (++waiting.steadyTicks >= waiting.ticksNeeded)
    {
        const bool awaitWhole = waiting.ticksNeeded < wholeFileWaitTicks;
        stopSettling(file.get());
        queueSettled(file, awaitWhole);
        return true;
    }
    return false;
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
        pruneRetiredListings();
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
    retire(std::move(listing));
    if (sliceThread == nullptr)
        sliceThread = std::make_unique<juce::TimeSliceThread>("slice thread");
    sliceThread->startThread();
    listing = std::make_unique<FolderListing>(folder, pattern, *sliceThread);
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
        listingFailure = listing->getFailure();
        relistAfter = juce::Time::getMillisecondCounterHiRes() + relistDelayMs;
        return;
    }
    listingFailure.clear();
    if (isBareMountPoint(*listing))
    {
        showAwaitingReason(emptyFolderReason);
        return;
    }
    const auto listedFrom = syncedIdentity;
    syncedIdentity = listing->getDirectory();
    std::vector<AnalysisFile::Ptr> listed(files.begin(), files.end());
    sync = std::make_unique<FolderSync>(*listing, listedFrom, std::move(listed));
    continueSync();
}

// An empty listing of another directory than the one the listed files came from is no folder
// emptied by its users: it is the mount point of a share that has dropped, or of a disk that is
// out. Its files and their checksums stay, as for a folder that is not there, and a share that
// comes back with the same content logs nothing again. A bind mount of the same file system
// keeps the device, but its mount point is another inode. Before any listing of this run has
// held files, an empty one is taken the same way while restored files wait for it: the disk
// may not be mounted yet.
bool AnalysisFileList::isBareMountPoint(const FolderListing& done) const
{
    if (!done.getPaths().empty())
        return false;
    if (!syncedIdentity.has_value())
        return !awaitingListing.empty();
    if (done.getDirectory() == *syncedIdentity)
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
    auto& step = *sync;
    bool changed = false;
    bool done = false;
    while (juce::Time::getMillisecondCounterHiRes() <= deadline)
    {
        if (step.nextListed < step.listed.size())
        {
            changed = syncListedFile(step) || changed;
        }
        else if (step.nextPresent != step.source.getPaths().end())
        {
            changed = syncPresentPath(step) || changed;
        }
        else
        {
            forgetAwayFilesNotIn(step.source);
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

// A listed file of the folder that the listing holds is there; a restored one that waited for
// it is analysed now. One that the listing does not hold was deleted from the directory it was
// listed from, or that directory is not the one at the folder's path now.
bool AnalysisFileList::syncListedFile(FolderSync& step)
{
    const auto file = step.listed[step.nextListed++];
    if (!liesInWatchedFolder(file->file) || !isListed(file.get()))
        return false;
    const auto awaiting = awaitingListing.find(file.get());
    const bool restored = awaiting != awaitingListing.end();
    if (step.source.getPaths().count(file->file.getFullPathName()) != 0)
    {
        if (!restored)
            return false;
        awaitingListing.erase(awaiting);
        queueForAnalysis(file);
        return true;
    }
    const auto from = restored ? awaiting->second : step.listedFrom;
    if (from.has_value() && *from != step.source.getDirectory())
        setAside(file, *from);
    else
        removeFile(files.indexOf(file.get()));
    return true;
}

// A path that is new to the list comes in, to be analysed once it has stopped changing; one put
// aside before brings its checksum back, so that the same content is not logged again.
bool AnalysisFileList::syncPresentPath(FolderSync& step)
{
    const auto& path = *step.nextPresent++;
    if (contains(path) || !step.source.namesRegularFile(path))
        return false;
    juce::String checksum;
    if (const auto away = awayFiles.find(path); away != awayFiles.end())
    {
        checksum = away->second.checksum;
        awayFiles.erase(away);
    }
    const auto made = makeUnlooked(juce::File(path), checksum);
    if (made == nullptr)
        return false;
    insertWaiting(made);
    return true;
}

// The files put aside from this very directory that it no longer holds were deleted from it.
void AnalysisFileList::forgetAwayFilesNotIn(const FolderListing& done)
{
    for (auto away = awayFiles.begin(); away != awayFiles.end();)
    {
        const bool gone = away->second.folder == done.getDirectory() && done.getPaths().count(away->first) == 0;
        away = gone || contains(away->first) ? awayFiles.erase(away) : std::next(away);
    }
}

void AnalysisFileList::setAside(AnalysisFile::Ptr file, const DirectoryIdentity& listedFrom)
{
    awayFiles[file->file.getFullPathName()] = {file->getChecksum(), listedFrom};
    removeFile(files.indexOf(file.get()));
}

void AnalysisFileList::cancelSync()
{
    syncStep.cancelPendingUpdate();
    sync.reset();
}

void AnalysisFileList::dropListing()
{
    cancelSync();
    retire(std::move(listing));
}

// A listing that is still reading may be waiting on a share that does not answer: it is let
// finish on its thread rather than waited for here, and the next listing reads on another.
void AnalysisFileList::retire(std::unique_ptr<FolderListing> old)
{
    if (old == nullptr)
        return;
    old->removeChangeListener(this);
    if (old->isStillLoading())
        retiredListings.push_back(std::unique_ptr<Retired>(new Retired{std::move(old), std::move(sliceThread)}));
}

void AnalysisFileList::pruneRetiredListings()
{
    retiredListings.erase(std::remove_if(retiredListings.begin(), retiredListings.end(),
                                         [](const auto& old) { return !old->listing->isStillLoading(); }),
                          retiredListings.end());
}

AnalysisFileList::Retired::~Retired()
{
    listing.reset();
    if (thread != nullptr)
        stop(*thread);
}

// A looker whose look has been out for long is waiting on a share that does not answer: the
// next folder is looked at by a new one, and the old one's thread ends when its call returns.
void AnalysisFileList::renewStuckLooker()
{
    if (looker != nullptr && looker->msBusy() <= promptLookMs)
        return;
    looker = std::make_unique<FileLooker>([this](FileLooker::Answer answer) { lookAnswered(std::move(answer)); });
    lookedAt.clear();
    askedOut = 0;
}

void AnalysisFileList::stopSliceThread()
{
    if (sliceThread != nullptr)
        stop(*sliceThread);
}

void AnalysisFileList::stop(juce::TimeSliceThread& thread)
{
    // Asked and waited for, never ended by force.
    thread.signalThreadShouldExit();
    thread.notify();
    thread.waitForThreadToExit(-1);
}
