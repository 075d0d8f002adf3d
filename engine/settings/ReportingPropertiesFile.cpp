#include "engine/settings/ReportingPropertiesFile.h"

#include "engine/settings/SettingsFileCheck.h"
#include "engine/settings/WholeFile.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

namespace
{
bool holdsOnlySafeValues(juce::PropertiesFile& file)
{
    for (const auto& value : file.getAllProperties().getAllValues())
        if (!settingsfile::isSafeXml(value))
            return false;
    return true;
}

/** The settings at `file` when JUCE's parser may read them, else null. Every value may be
    parsed as XML again: when it is read as such, and by a save. */
template <typename PropertiesFileType>
std::unique_ptr<PropertiesFileType> openChecked(const juce::File& file, const juce::PropertiesFile::Options& options)
{
    if (juce::parseXMLIfTagMatches(file, "PROPERTIES") == nullptr)
        return nullptr;
    auto opened = std::make_unique<PropertiesFileType>(file, options);
    return holdsOnlySafeValues(*opened) ? std::move(opened) : nullptr;
}

/** The settings as JUCE's properties file lays them out in XML: one element a key, a value
    that reads as XML kept as that element, any other as the element's "val" attribute. */
juce::MemoryBlock xmlDocumentOf(const juce::StringPairArray& values)
{
    juce::XmlElement document("PROPERTIES");
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement("VALUE");
        element->setAttribute("name", values.getAllKeys()[i]);
        if (auto xml = juce::parseXML(values.getAllValues()[i]))
            element->addChildElement(xml.release());
        else
            element->setAttribute("val", values.getAllValues()[i]);
    }
    juce::MemoryOutputStream text;
    document.writeTo(text, {});
    return text.getMemoryBlock();
}

/** Saves every key, replacing the file on disk only with a file written whole (JUCE's own save
    renames whatever part of it was written over the settings). The keys are copied under the
    file's lock, and the file is made and written without it: the message thread, which
    changes keys under that lock, never waits for the disk. A change made meanwhile marks the
    file changed again; a failed save leaves it marked. */
juce::Result saveWhole(juce::PropertiesFile& file)
{
    juce::StringPairArray values;
    {
        const juce::ScopedLock guard(file.getLock());
        values = file.getAllProperties();
        file.setNeedsToBeSaved(false);
    }
    // As JUCE's save does; what it cannot make, the write finds out and names.
    file.getFile().getParentDirectory().createDirectory();
    const auto saved = settingsfile::writeWhole(file.getFile(), xmlDocumentOf(values));
    if (saved.failed())
        file.setNeedsToBeSaved(true);
    return saved;
}

/** The file as it is on disk now, read only to change one key in it and saved at once (no
    timer of its own), when it can be read safely; else null. */
std::unique_ptr<juce::PropertiesFile> readSafely(const juce::File& file, juce::PropertiesFile::Options options)
{
    options.millisecondsBeforeSaving = -1;
    return settingsfile::inspect(file) == settingsfile::State::readable ? openChecked<juce::PropertiesFile>(file, options)
                                                                         : nullptr;
}
} // namespace

ReportingPropertiesFile::ReportingPropertiesFile(const juce::File& file, const Options& fileOptions)
    : juce::PropertiesFile(file, withoutSaveDelay(fileOptions)), options(fileOptions)
{
}

juce::PropertiesFile::Options ReportingPropertiesFile::withoutSaveDelay(Options options)
{
    options.millisecondsBeforeSaving = -1;
    return options;
}

ReportingPropertiesFile::~ReportingPropertiesFile()
{
    {
        const std::lock_guard<std::mutex> guard(jobLock);
        exiting = true;
        pending = {};
    }
    wake.notify_all();
    if (writer.joinable())
        writer.join();
    // JUCE's destructor would save what is still changed its own way, unchecked.
    if (needsToBeSaved())
        told(saveNow());
    setNeedsToBeSaved(false);
}

std::unique_ptr<ReportingPropertiesFile> ReportingPropertiesFile::openIfSafe(const juce::File& file, const Options& options)
{
    return openChecked<ReportingPropertiesFile>(file, options);
}

void ReportingPropertiesFile::writeKeySoon(const juce::String& key, std::function<juce::String()> makeValue)
{
    post([&](Jobs& jobs) { jobs.keys[key] = std::move(makeValue); });
}

void ReportingPropertiesFile::finishBackgroundWrites()
{
    const std::lock_guard<std::mutex> writingNow(writing);
    const std::lock_guard<std::mutex> guard(jobLock);
    pending = {};
}

bool ReportingPropertiesFile::write()
{
    const std::lock_guard<std::mutex> writingNow(writing);
    {
        const std::lock_guard<std::mutex> guard(jobLock);
        pending = {};
    }
    if (keyOwed)
        setNeedsToBeSaved(true);
    const bool saved = !needsToBeSaved() || told(saveNow());
    keyOwed = keyOwed && !saved;
    return saved;
}

// Called under the file's lock, as the saves stop the delay under it: a change made while a save
// is under way is saved by the next one.
void ReportingPropertiesFile::propertyChanged()
{
    juce::PropertiesFile::propertyChanged();
    if (options.millisecondsBeforeSaving >= 0)
        saveDelay.startTimer(std::max(1, options.millisecondsBeforeSaving));
}

// The save goes to the writer, in turn with the key writes, never on the message thread.
void ReportingPropertiesFile::saveChangesSoon()
{
    saveDelay.stopTimer();
    post([](Jobs& jobs) { jobs.saveChanges = true; });
}

void ReportingPropertiesFile::post(const std::function<void(Jobs&)>& add)
{
    {
        const std::lock_guard<std::mutex> guard(jobLock);
        add(pending);
    }
    if (!writer.joinable())
        writer = std::thread([this] { run(); });
    wake.notify_one();
}

// The jobs are taken only once the right to write is held: write() drops what it finds
// pending while it holds it, so a job taken here was given after the last write() began.
void ReportingPropertiesFile::run()
{
    pthread_setname_np(pthread_self(), "settings writer");
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard(jobLock);
            wake.wait(guard, [this] { return exiting || pending.saveChanges || !pending.keys.empty(); });
            if (exiting)
                return;
        }
        const std::lock_guard<std::mutex> writingNow(writing);
        Jobs jobs;
        {
            const std::lock_guard<std::mutex> guard(jobLock);
            std::swap(jobs, pending);
        }
        perform(jobs);
    }
}

// The keys first: a save of the whole set after them carries their new values too.
void ReportingPropertiesFile::perform(Jobs& jobs)
{
    for (auto& [key, makeValue] : jobs.keys)
        writeKeyNow(key, makeValue());
    if (jobs.saveChanges)
        saveChangesNow();
}

void ReportingPropertiesFile::writeKeyNow(const juce::String& key, const juce::String& value)
{
    if (!keyOwed && writtenKeys.containsKey(key) && writtenKeys[key] == value && getValue(key) == value)
        return;
    {
        // In memory without counting as a change: the timer's save is for the other keys.
        const juce::ScopedLock guard(getLock());
        getAllProperties().set(key, value);
    }
    bool saved = false;
    if (auto onDisk = readSafely(getFile(), options))
    {
        onDisk->setValue(key, value);
        saved = told(saveWhole(*onDisk));
        onDisk->setNeedsToBeSaved(false); // not tried again, without a word, as it goes
    }
    else
    {
        const juce::ScopedLock guard(getLock());
        const bool changedBefore = needsToBeSaved();
        setNeedsToBeSaved(true);
        saved = told(saveNow());
        if (!saved)
            setNeedsToBeSaved(changedBefore);
    }
    keyOwed = !saved;
    if (saved)
        writtenKeys.set(key, value);
}

// A tick with nothing to save is no save that succeeded: a write that keeps failing would be
// told again after it. A save that failed is tried again a save delay later (a full disk may
// have room again by then), and the changes stay marked for the quit's write meanwhile.
void ReportingPropertiesFile::saveChangesNow()
{
    if (!needsToBeSaved())
        return;
    if (told(saveNow()))
        keyOwed = false; // the whole set went, the key with it
    else
        saveDelay.startTimer(std::max(1, options.millisecondsBeforeSaving));
}

// As JUCE's save, the delay stops when the save begins, under the lock under which a change
// starts it: a change made after this point starts it again.
juce::Result ReportingPropertiesFile::saveNow()
{
    {
        const juce::ScopedLock guard(getLock());
        saveDelay.stopTimer();
    }
    return saveWhole(*this);
}

bool ReportingPropertiesFile::told(const juce::Result& saved)
{
    if (saved.failed() && !failing)
    {
        const juce::String text = "the settings could not be written to " + getFile().getFullPathName().quoted() + " ("
                                  + saved.getErrorMessage() + ")";
        std::fprintf(stderr, "Kestal Loudness Meter: %s.\n", text.toRawUTF8());
    }
    failing = saved.failed();
    return saved.wasOk();
}
