#include "engine/settings/ReportingPropertiesFile.h"

#include "engine/settings/SettingsFileCheck.h"

#include <pthread.h>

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
    : juce::PropertiesFile(file, fileOptions), options(fileOptions)
{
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
    const bool saved = told(saveIfNeeded());
    keyOwed = keyOwed && !saved;
    return saved;
}

// JUCE's own timer would save on the message thread: the save goes to the writer instead, in
// turn with the key writes. The save stops the timer; a tick with nothing to save leaves it.
void ReportingPropertiesFile::timerCallback()
{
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
        saved = told(onDisk->saveIfNeeded());
        onDisk->setNeedsToBeSaved(false); // not tried again, without a word, as it goes
    }
    else
    {
        const juce::ScopedLock guard(getLock());
        const bool changedBefore = needsToBeSaved();
        setNeedsToBeSaved(true);
        saved = told(saveIfNeeded());
        if (!saved)
            setNeedsToBeSaved(changedBefore);
    }
    keyOwed = !saved;
    if (saved)
        writtenKeys.set(key, value);
}

// A tick with nothing to save is no save that succeeded: a write that keeps failing would be
// told again after it.
void ReportingPropertiesFile::saveChangesNow()
{
    if (needsToBeSaved() && told(saveIfNeeded()))
        keyOwed = false; // the whole set went, the key with it
}

bool ReportingPropertiesFile::told(bool saved)
{
    if (!saved && !failing)
    {
        const auto why = settingsfile::whyNotWritable(getFile());
        const juce::String text = "the settings could not be written to " + getFile().getFullPathName().quoted()
                                  + (why.isEmpty() ? juce::String() : " (" + why + ")");
        std::fprintf(stderr, "Kestal Loudness Meter: %s.\n", text.toRawUTF8());
    }
    failing = !saved;
    return saved;
}
