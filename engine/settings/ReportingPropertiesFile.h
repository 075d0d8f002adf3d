#pragma once
// The settings file as the store keeps it in memory: JUCE's properties file, whose failed saves
// are told, and whose writes while the program runs are made on a thread of its own.

#include <juce_data_structures/juce_data_structures.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

/** JUCE's properties file saves itself 3 s after a change and drops the result. Here a save
    that fails is said on standard error, naming the file and the system's reason: the changes
    would be lost without a word. Said once, until a save succeeds again.

    Every save replaces the file on disk only with a file written whole (settingsfile::
    writeWhole); JUCE's own save does not notice a write that ends short, on a full disk or
    past the file size limit, and renames the part that fit over the settings, which the next
    start can then not read. A save that fails leaves the file as it was and the changes
    marked: the 3 s save is tried again 3 s later, and write() at quitting tries again too.

    Made, changed and destroyed on the message thread. While the program runs, the file on disk
    is written by the thread "settings writer": the save 3 s after a change, and the keys that
    writeKeySoon brings up to date. Reading, parsing and writing a settings file that holds a
    long analysis list takes tens of milliseconds, which the message thread does not wait for.
    One write at a time: each is a whole file renamed over the old one, and one made from an
    older read could otherwise land after a newer one and undo it. write(), at quitting, waits
    for a write under way, drops those not begun, and then writes on the calling thread, so
    that no background write lands after it. */
class ReportingPropertiesFile final : public juce::PropertiesFile
{
public:
    ReportingPropertiesFile(const juce::File& file, const Options& options);
    /** Waits for a write under way; those not begun are dropped. What is still changed is
        saved here, as JUCE's destructor would save it, but whole. */
    ~ReportingPropertiesFile() override;

    /** The settings at `file` when JUCE's parser may read them (see the constructor of the
        store), else null. */
    static std::unique_ptr<ReportingPropertiesFile> openIfSafe(const juce::File& file, const Options& options);

    /** Message thread. Brings one key of the file on disk up to date soon, on the writer
        thread, while every other key stays as the file holds it then: the rest of the keys in
        memory are those of the last orderly shutdown, and the file may hold newer ones
        (another instance of the program quit since, or the user's linked copy was updated).
        `makeValue` makes the key's text there. The key is kept in step in memory too, so that
        a later save of the whole set does not put its old value back. Where no file can be
        read safely then (gone, damaged, replaced), the whole set is written, as the next save
        would write it. Written as every save is: a new file beside it, written whole, renamed
        over it. A key that could not be written is tried again at the next call, and goes
        with the next write() at the latest, never with the timer's save of other changes: that
        one could come after newer settings reached the file. A later call for the same key
        before the write has begun takes the place of the earlier one. */
    void writeKeySoon(const juce::String& key, std::function<juce::String()> makeValue);

    /** Message thread: waits for a write under way and drops those not begun. Nothing is
        written in the background after it until the next writeKeySoon or change. */
    void finishBackgroundWrites();

    /** Message thread, at quitting: after finishBackgroundWrites, saves what changed, and a key
        that could not be written, here and now. */
    bool write();

private:
    struct Jobs
    {
        std::map<juce::String, std::function<juce::String()>> keys;
        bool saveChanges = false;
    };

    /** JUCE's own save delay is a private timer of the base, which saves on the message
        thread its own unchecked way: the base is given none, and this one takes its place. */
    struct SaveDelay final : juce::Timer
    {
        explicit SaveDelay(std::function<void()> f) : action(std::move(f)) {}
        void timerCallback() override { action(); }
        std::function<void()> action;
    };

    static Options withoutSaveDelay(Options options);
    void propertyChanged() override;
    void saveChangesSoon();
    void post(const std::function<void(Jobs&)>& add);
    void run();
    void perform(Jobs& jobs);
    void writeKeyNow(const juce::String& key, const juce::String& value);
    void saveChangesNow();
    juce::Result saveNow();
    bool told(const juce::Result& saved);

    const Options options;

    // Held for each write of the file, by the writer thread or by write(). The members below
    // it are used under it only.
    std::mutex writing;
    bool failing = false;
    bool keyOwed = false;              // writeKeyNow could not write its key
    juce::StringPairArray writtenKeys; // what writeKeyNow last put on disk, by key

    std::mutex jobLock; // guards the three below
    std::condition_variable wake;
    Jobs pending;
    bool exiting = false;
    std::thread writer; // started at the first write it is given

    // Started by a change, and again by a timer's save that failed; stopped when a save
    // begins. Any thread.
    SaveDelay saveDelay { [this] { saveChangesSoon(); } };
};
