#pragma once
// The list of audio files of the file analysis: sorted by name, analysed one at a time in the
// order they were queued (the selected file first), fed by a watched folder, and kept in the
// settings file from one run to the next.

#include "analysis/engine/AnalysisFile.h"
#include "analysis/engine/AnalysisLog.h"
#include "analysis/engine/FileLooker.h"
#include "analysis/engine/FolderListing.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class Processor;

/** Used on the message thread only. Two other kinds of thread work for it: the "slice thread"
    lists the watched folder, and the "Analysis Thread" of the file under analysis measures it.

    A file is analysed only once it has stopped changing: a file that appears in the watched
    folder is listed at once but waits (shown unfinished, with the reason) until its size,
    modification time and inode have stayed the same over `settleTicks` ticks of the 1000 ms
    timer, since a copy into a drop box over a slow link or a share arrives in pieces. A listed
    file whose content changes after its analysis began (it grew, was rewritten, another file
    took its name, or it was refused because it changed under its run) waits in the same way
    and is then analysed again: found by the timer for the files of the watched folder while
    watching is on, and for any file when it is selected or its run ends. A file that has
    stopped changing but holds less than it promises (its header's length, or its stream's own
    mark of its end) may be a copy that has only paused: it waits until it has stayed the same for a minute, and is then measured as far as
    its audio goes. The timer runs while watching is on (a watched folder that is not there is
    looked for at each tick, and listed once it appears) or any file waits. Only stat calls are
    made for the timer, never reads, and they are made by the thread "file looker": a drop box
    on a share or a disk that stops answering holds up that thread alone, and what it holds is
    taken up once it answers again. The same thread looks at a watched folder's file when it is
    selected or its run ends; a file added by hand from elsewhere is looked at then on the
    message thread, as the user has just reached it.

    The folder is listed on the "slice thread", and the list follows a listing in steps of a few
    milliseconds each, so that thousands of new files do not hold up the message thread. A
    listing that could not read the folder to its end changes nothing, and neither does an empty
    listing of another directory than the one the listed files came from: that is a share's bare
    mount point, or a disk that is not there, and its files come back with it. A listing of
    another directory that does hold files (another disk mounted at the same place, a link
    pointed elsewhere) puts the files it does not hold aside with their checksums: such a file
    that comes back with the same content is not logged again. Only files deleted from the
    directory they were listed from, or removed by the user, are forgotten.

    The files of the watched folder restored at the start are listed at once, without a look at
    the disk, and wait for the folder's first listing that holds anything: a drop box whose disk
    or share is mounted after the program starts keeps its files and their checksums.

    Change messages: moving on to the next file and a folder sync that changed the list send
    one synchronously, a removal asynchronously; adding, queueing and selecting send none. */
class AnalysisFileList : public juce::Timer,
                         public juce::Value::Listener,
                         public juce::ChangeListener,
                         public juce::ChangeBroadcaster
{
public:
    static constexpr int watchIntervalMs = 1000;
    /** Ticks after the first look at which a waiting file must still have the same stamp: its
        stamp has then stayed the same for at least two seconds. */
    static constexpr int settleTicks = 2;
    /** Looks at which a file that holds less than it promises must still be the
        same before it is taken as cut for good: a minute. A copy that has only paused (a share
        that reconnects, an upload over a slow link) goes on well within that. */
    static constexpr int wholeFileWaitTicks = 60;
    /** How long after a change of the folder's modification time it is listed once more. The
        time is coarse (whole seconds here, two on FAT and exFAT, a second on some shares): a
        file that lands within the same step as the change that was listed leaves it as it was,
        and only a listing begun after that step has passed is sure to see it. */
    static constexpr double relistDelayMs = 3000.0;
    /** The time one step of following a listing may take; the next step goes on at once, after
        whatever else waits on the message thread. */
    static constexpr double syncStepBudgetMs = 10.0;
    /** How long the look at a newly named watched folder may keep the message thread, so that
        whether it is there is known at once. A folder that does not answer within it is looked
        at by the ticks, and while a look is out for longer than this none is waited for. */
    static constexpr int promptLookMs = 1000;
    /** The most files one look of the timer takes, of those that wait and then of the watched
        folder's: a folder of thousands is gone through over a few ticks. */
    static constexpr size_t filesPerLook = 4096;
    static constexpr const char* stateKey = "Analysis files";

    /** The settings store's values, read whenever an analysis starts; they must outlive the list. */
    AnalysisFileList(const std::atomic<float>* referenceOffset, juce::Value* loudnessAlarmLevel,
                     juce::Value* peakAlarmLevel, juce::Value* bs1770IntegrationSeconds);
    ~AnalysisFileList() override;

    /** Takes the Processor's audio formats for opening files and for the file pattern. Called
        once at start-up, before loadFromXml and before any file is added. */
    void setProcessor(Processor* processor);
    void setFormats(juce::AudioFormatManager* formats);

    /** Restores the files stored under "Analysis files", with their checksums, and queues them:
        a content whose checksum matches is not logged again. Those of the watched folder wait
        for its first listing that holds anything, without a look at the disk here. */
    void loadFromXml(juce::PropertySet& properties);
    /** Stores the files, in order, with their checksums. A list that was never restored and
        never given a file leaves the stored state as it is, so that a run which ends before
        the restore does not wipe it. */
    void saveToXml(juce::PropertySet& properties) const;
    /** What saveToXml stores, as plain values in the list's order (then the files put aside),
        so that its XML can be made on another thread. */
    struct StoredFile
    {
        juce::String path;
        juce::String checksum;
        std::optional<DirectoryIdentity> folder; // for a file of the watched folder: the directory it was listed from
    };
    struct StoredState
    {
        std::vector<StoredFile> files;

        /** The text saveToXml stores under "Analysis files". Any thread. */
        juce::String toXmlText() const;
    };
    /** The state saveToXml would store, copied in a moment (no XML is made), or nothing where
        it would leave the stored state as it is. */
    std::optional<StoredState> takeStoredState() const;
    /** Called on the message thread each time a file's analysis has finished: its checksum is
        set once its row is logged, so the stored state is out of date until it is saved. */
    void setFinishedHandler(std::function<void()> handler) { finishedHandler = std::move(handler); }

    int getNumFiles() const { return files.size(); }
    AnalysisFile::Ptr getFile(int index) const { return files[index]; }
    /** The selected file's position, or −1 when there is none or it is not listed. */
    int getSelectedIndex() const { return files.indexOf(selected.get()); }
    AnalysisFile::Ptr getSelectedFile() const { return selected; }
    AnalysisFile::Ptr getCurrentFile() const { return current; }
    /** The position of this very file object, or −1. */
    int indexOfFile(const AnalysisFile* file) const { return files.indexOf(file); }
    /** True when a listed file has exactly this full path (case-sensitive). */
    bool contains(const juce::String& fullPath) const;

    /** Whether a path may become a listed file: an absolute path naming a regular file (or a
        link to one). Anything else, a FIFO above all, would hold up whatever opens it. */
    static bool isListablePath(const juce::String& path);

    /** Lists and queues a file; null for an empty path, anything but a regular file, or a file
        already listed. The file is not opened here. */
    AnalysisFile::Ptr addFile(const juce::File& file);
    /** Lists and queues every path not listed yet that the formats can read. */
    void addFiles(const juce::StringArray& paths, juce::AudioFormatManager& formats);
    /** Removes the file at a position, stopping it when it is under analysis and dropping it
        from the queue when it waits there. */
    void removeFile(int index);
    /** Makes a file (or none) the selected one; an unfinished file jumps the queue: the file
        under analysis is stopped, keeps its place in the queue and starts again later. */
    void selectFile(AnalysisFile::Ptr file);
    /** Queues a file and starts it when nothing is being analysed. A file that waits to stop
        changing is not queued here: it is queued once it has. */
    void queueForAnalysis(AnalysisFile::Ptr file);

    /** One stat call: when a listed file that is neither queued nor waiting holds another
        content than the one its last analysis began on, it waits to stop changing and is then
        analysed again. True when it was found changed. */
    bool lookForChange(AnalysisFile::Ptr file);
    /** Whether the file waits to stop changing before it is analysed. */
    bool isSettling(const AnalysisFile* file) const;
    /** Whether the file, restored from the settings, waits for its folder's first listing. */
    bool isAwaitingFolder(const AnalysisFile* file) const { return awaitingListing.count(file) != 0; }
    /** Nothing under analysis, no file waiting to stop changing, and no file's look out. A file
        restored while its folder is not there waits for the folder, not for the list. */
    bool isIdle() const { return current == nullptr && settling.empty() && asked.empty() && askedOut == 0; }

    /** For shutdown: ends the folder watch and the run of the file under analysis, and starts
        nothing more; the list keeps its files and checksums for saving. */
    void stopAnalysis();

    /** Names without extension, by Unicode code point, case-sensitive: −1, 0 or 1. */
    static int compareElements(AnalysisFile::Ptr a, AnalysisFile::Ptr b);

    AnalysisLog& getLog() { return log; }
    /** Watching is on and the folder was there at the last look. */
    bool isWatchingFolder() const { return watchWanted && folderPresent; }
    /** Why the watched folder's last listing could not read it, in the system's words; empty
        once a listing has read it, and while nothing is watched. */
    juce::String getListingFailure() const { return listingFailure; }
    /** Files of the watched folder set aside while another directory stands at its path. */
    int getNumFilesAway() const { return static_cast<int>(awayFiles.size()); }

    juce::Value watchFolder;  // "Folder Watch": the watched folder's full path
    juce::Value watchEnabled; // "Folder Watch Enabled": non-zero to watch

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void valueChanged(juce::Value& value) override;
    void timerCallback() override;

private:
    /** A file waiting to stop changing: its stamp at the last look, and at how many looks of
        the timer in a row since then it has stayed so (−1 until the first tick's look). */
    struct Settling
    {
        AnalysisFile::Ptr file;
        std::optional<FileStamp> stamp; // none until the first look
        int steadyTicks = -1;
        int ticksNeeded = settleTicks;
        int serial = 0; // tells this wait from an earlier one of the same file
    };

    /** Why a file is looked at. */
    enum class LookFor
    {
        settling,  // it waits to stop changing
        scan,      // a file of the watched folder, looked at in turn for a change
        change,    // selected, or its run ended: has it changed since its analysis began?
        wholeFile  // its run found less than its header promises: has it changed since?
    };
    struct Look
    {
        AnalysisFile::Ptr file;
        LookFor purpose;
        FileStamp analysedBefore; // a run begun since the look was asked makes it out of date
        int settlingSerial = 0;   // the wait it was taken for
    };

    /** A file of the watched folder kept while another directory stands at its path. */
    struct AwayFile
    {
        juce::String checksum;
        DirectoryIdentity folder;
    };

    /** The list following one complete listing, a step at a time: first the listed files of the
        folder that the listing no longer holds leave (or are put aside), then the new ones come
        in, then the files put aside that their directory no longer holds are forgotten. */
    struct FolderSync
    {
        FolderSync(const FolderListing& done, std::optional<DirectoryIdentity> before, std::vector<AnalysisFile::Ptr> files)
            : source(done), listedFrom(before), listed(std::move(files)), nextPresent(done.getPaths().begin())
        {
        }
        const FolderListing& source; // a new listing, or none, ends the sync first
        const std::optional<DirectoryIdentity> listedFrom; // where the folder's listed files came from
        const std::vector<AnalysisFile::Ptr> listed;    // as they were when the listing ended
        size_t nextListed = 0;
        std::set<juce::String>::const_iterator nextPresent;
    };

    struct SyncStep final : juce::AsyncUpdater
    {
        explicit SyncStep(AnalysisFileList& l) : list(l) {}
        void handleAsyncUpdate() override { list.continueSync(); }
        AnalysisFileList& list;
    };

    AnalysisFile::Ptr makeFile(const juce::File& file, const juce::String& checksum);
    AnalysisFile::Ptr makeUnlooked(const juce::File& file, const juce::String& checksum);
    void insert(AnalysisFile::Ptr file);
    void insertAndQueue(AnalysisFile::Ptr file);
    void insertWaiting(AnalysisFile::Ptr file);
    void insertAwaiting(AnalysisFile::Ptr file, std::optional<DirectoryIdentity> listedFrom);
    bool isHeldBack(const AnalysisFile* file) const;
    bool mayHaveChanged(const AnalysisFile::Ptr& file) const;
    bool noticeChange(AnalysisFile::Ptr file);
    bool takeChange(AnalysisFile::Ptr file, const FileStamp& now, bool atTick);
    void startSettling(AnalysisFile::Ptr file, std::optional<FileStamp> stamp, bool atTick, int ticksNeeded = settleTicks);
    void waitForWholeFile(AnalysisFile::Ptr file);
    void takeWholeFileLook(AnalysisFile::Ptr file, const FileStamp& now);
    void stopSettling(const AnalysisFile* file);
    void clearSettling();
    bool takeSettlingLook(const Look& look, const FileStamp& now);
    void queueSettled(AnalysisFile::Ptr file, bool awaitWholeFile);
    void jumpQueue(AnalysisFile::Ptr file);
    bool isListed(const AnalysisFile* file) const;
    void enqueue(AnalysisFile* file);
    void dequeue(AnalysisFile* file);
    void updateTimer();

    bool isDropBoxFile(const AnalysisFile& file) const;
    void ask(AnalysisFile::Ptr file, LookFor purpose);
    void postAsked();
    Look lookAt(AnalysisFile::Ptr file, LookFor purpose) const;
    void addLook(FileLooker::Job& job, Look look);
    void takeSettlingLooks(FileLooker::Job& job);
    void takeScanLooks(FileLooker::Job& job);
    void takeAskedLooks(FileLooker::Job& job);
    void lookAnswered(FileLooker::Answer answer);
    bool takeLook(const Look& look, const FileStamp& now);
    void takeFolderLook(const FolderLook& look);

    juce::File namedFolder() const;
    void watchFolderTick(const FolderLook& look);
    void forgetFolder();
    void releaseAwaitingFiles();
    void showAwaitingReason(const juce::String& reason);
    void startCurrent();
    void analyseNext();
    bool rescanFolder();
    void syncWithFolder();
    bool isBareMountPoint(const FolderListing& done) const;
    void continueSync();
    bool syncListedFile(FolderSync& step);
    bool syncPresentPath(FolderSync& step);
    void forgetAwayFilesNotIn(const FolderListing& done);
    void setAside(AnalysisFile::Ptr file, const DirectoryIdentity& listedFrom);
    void cancelSync();
    void dropListing();
    void retire(std::unique_ptr<FolderListing> old);
    void pruneRetiredListings();
    void renewStuckLooker();
    static void stop(juce::TimeSliceThread& thread);
    bool liesInWatchedFolder(const juce::File& file) const;
    void stopSliceThread();

    const std::atomic<float>* referenceOffset;
    juce::Value* loudnessAlarmLevel;
    juce::Value* peakAlarmLevel;
    juce::Value* bs1770IntegrationSeconds;

    juce::AudioFormatManager* formats = nullptr;
    juce::AudioThumbnailCache thumbnailCache{16};
    juce::ReferenceCountedArray<AnalysisFile> files;
    // The full paths of `files`, with the file listed under each, and the files of `pending`: so
    // that a look-up does not walk lists of thousands of files.
    std::map<juce::String, const AnalysisFile*> listedPaths;
    juce::ReferenceCountedArray<AnalysisFile> pending; // the queue; holds the current file until it is done
    std::unordered_set<const AnalysisFile*> queued;    // the files of `pending`
    AnalysisFile::Ptr selected;
    AnalysisFile::Ptr current;

    using SettlingList = std::list<Settling>;
    SettlingList settling; // in the order they began to wait
    std::unordered_map<const AnalysisFile*, SettlingList::iterator> settlingIndex;
    SettlingList::iterator settleCursor = settling.end(); // where the next settle pass begins
    int settleSerial = 0;
    bool watchWanted = false;   // watching is on, with a full path
    bool folderPresent = false; // the watched folder was there at the last look
    bool stopped = false;       // stopAnalysis() was called: nothing more is started
    int scanCursor = 0; // where the next look for changed folder files begins

    std::vector<Look> asked;    // looks asked between ticks, for the next job
    std::vector<Look> lookedAt; // the files of the job out, in its order
    int askedOut = 0;           // the looks of `asked` kind in the job out
    int folderGeneration = 0;   // counts the watched folder's changes
    int lookedGeneration = -1;  // the folder the job out looks at, or −1 for none

    juce::File folder;
    FolderLook lastListedLook; // the folder as it was when last listed; none when it must be listed
    double relistAfter = -1.0; // when the folder is listed once more (millisecond counter), or −1
    juce::String pattern; // the files the formats read, as wildcards: empty until they are known
    /** A listing replaced while it was still reading, with the thread it reads on: it may be
        waiting on a share that does not answer, and is let finish there while the next listing
        reads on a thread of its own. */
    struct Retired
    {
        std::unique_ptr<FolderListing> listing;
        std::unique_ptr<juce::TimeSliceThread> thread;
        ~Retired();
    };
    std::unique_ptr<juce::TimeSliceThread> sliceThread; // "slice thread": made when first needed
    std::unique_ptr<FolderListing> listing;
    std::vector<std::unique_ptr<Retired>> retiredListings;
    bool listingSynced = false;
    std::unique_ptr<FolderSync> sync; // under way, or null
    SyncStep syncStep{*this};
    std::optional<DirectoryIdentity> syncedIdentity; // the directory the folder's listed files came from
    juce::String listingFailure; // why the last listing could not read the folder, or empty
    // Restored files of the watched folder that no listing has held yet, with the directory
    // they were listed from when that was stored.
    std::unordered_map<const AnalysisFile*, std::optional<DirectoryIdentity>> awaitingListing;
    std::map<juce::String, AwayFile> awayFiles; // by full path
    bool stateKnown = false; // restored, or given a file: what the list holds is its state

    AnalysisLog log;
    std::function<void()> finishedHandler;
    // Last: no answer is handed over once the members it reaches have gone.
    std::unique_ptr<FileLooker> looker;

    JUCE_DECLARE_NON_COPYABLE(AnalysisFileList)
};
