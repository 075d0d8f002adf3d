#include "analysis/engine/AnalysisFileList.h"

#include "engine/processor/Processor.h"

#include <sys/stat.h>

namespace
{
constexpr const char* filesTag = "Files";
constexpr const char* fileTag = "File";
constexpr const char* checksumAttribute = "checksum";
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
    selected = nullptr;
    current = nullptr;
    pending.clear();
    files.clear();
    listedPaths.clear();
}

void AnalysisFileList::stopAnalysis()
{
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
    filter.reset();
    if (formats != nullptr)
        filter = std::make_unique<juce::WildcardFileFilter>(formats->getWildcardForAllFormats(), "*", "filter");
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
    return ::stat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

AnalysisFile::Ptr AnalysisFileList::makeFile(const juce::File& file, const juce::String& checksum)
{
    if (formats == nullptr || !isListablePath(file.getFullPathName()) || contains(file.getFullPathName()))
        return nullptr;
    AnalysisFile::Ptr made(new AnalysisFile(file, *formats, thumbnailCache));
    made->setChecksum(checksum);
    return made;
}

void AnalysisFileList::insertAndQueue(AnalysisFile::Ptr file)
{
    stateKnown = true;
    files.addSorted(*this, file.get());
    listedPaths.insert(file->file.getFullPathName());
    queueForAnalysis(file);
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
        const juce::File file(path);
        if (std::unique_ptr<juce::AudioFormatReader>(readers.createReaderFor(file)) == nullptr)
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
    if (file == nullptr || current == nullptr || file == current || file->isFinished())
        return;
    auto preempted = current;
    current = nullptr;
    preempted->stopAnalysis();
    queueForAnalysis(file);
}

void AnalysisFileList::queueForAnalysis(AnalysisFile::Ptr file)
{
    if (file == nullptr)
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
    for (auto* file : files)
    {
        auto* element = root.createNewChildElement(fileTag);
        element->setAttribute(checksumAttribute, file->getChecksum());
        element->addTextElement(file->file.getFullPathName());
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
        const auto path = element->getAllSubText();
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
    if (folder.isDirectory() && static_cast<int>(watchEnabled.getValue()) != 0)
        startTimer(watchIntervalMs);
    else
        stopTimer();
}

void AnalysisFileList::timerCallback()
{
    if (!folder.isDirectory())
        return;
    const auto modified = folder.getLastModificationTime();
    if (modified != folderModificationTime)
    {
        // Until the formats are known there is no pattern to list by: the folder counts as
        // unread, and is read at the first tick after.
        if (rescanFolder())
            folderModificationTime = modified;
    }
    else if (listing != nullptr && !listing->isStillLoading())
    {
        // The listing sends no message when it ends without having found anything new.
        if (!listingSynced)
            syncWithFolder();
        stopSliceThread();
    }
}

bool AnalysisFileList::rescanFolder()
{
    if (filter == nullptr)
        return false;
    sliceThread.startThread();
    listing = std::make_unique<juce::DirectoryContentsList>(filter.get(), sliceThread);
    listingSynced = false;
    listing->addChangeListener(this);
    listing->setDirectory(folder, false, true);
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
    bool changed = false;
    for (int i = 0; i < files.size();)
    {
        const auto& file = files.getObjectPointerUnchecked(i)->file;
        if (!listing->contains(file) && liesInWatchedFolder(file))
        {
            removeFile(i);
            changed = true;
        }
        else
        {
            ++i;
        }
    }
    for (int i = 0; i < listing->getNumFiles(); ++i)
    {
        const auto file = listing->getFile(i);
        if (!contains(file.getFullPathName()) && addFile(file) != nullptr)
            changed = true;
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
