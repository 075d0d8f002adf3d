#pragma once
// Looks at a folder and at files (stat calls) on a thread of their own, for the message thread.
// A drop box on a share or a USB disk can stop answering for seconds or for good (a NAS that
// reboots under a hard mount, a disk whose driver hangs): a stat call then waits as long, and
// on the message thread it would freeze the window and everything the message thread runs.

#include "analysis/engine/FileStamp.h"
#include "analysis/engine/FolderListing.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/** What one look at a folder's path tells. */
struct FolderLook
{
    enum class Kind
    {
        missing,     // nothing there
        unreachable, // the path cannot be looked at: a folder on the way is not readable, or the disk fails
        notAFolder,  // a file, or anything else that is not a directory
        folder
    };
    Kind kind = Kind::missing;
    DirectoryIdentity identity; // of the directory there
    juce::int64 modifiedNs = 0; // when its entries last changed
    int error = 0;              // why it is unreachable, or why a folder cannot be opened for reading (an errno)

    bool isFolder() const { return kind == Kind::folder; }
    /** A folder that opens for reading. */
    bool isReadableFolder() const { return isFolder() && error == 0; }
    /** The system's words for `error`. */
    juce::String whyNot() const;

    bool operator==(const FolderLook& other) const
    {
        return kind == other.kind && identity == other.identity && modifiedNs == other.modifiedNs && error == other.error;
    }
    bool operator!=(const FolderLook& other) const { return !(*this == other); }

    /** Looks now, on the calling thread: one stat call, and for a folder one open. */
    static FolderLook of(const std::string& nativePath);
};

/** One worker thread that makes the stat calls it is given, one job at a time, and hands the
    answers to the message thread. The message thread never waits for it, but in lookNow(), for
    a bounded time, and not at all while a look has been out longer than that: a look that does
    not come back (a share that stopped answering) holds up only this thread.

    Made, used and destroyed on the message thread. Destroying it does not wait for a look under
    way either: the thread then ends on its own once its call returns, touching nothing but its
    own state. */
class FileLooker
{
public:
    struct Job
    {
        std::string folder;             // the system's bytes of a folder to look at, or empty
        std::vector<std::string> files; // the system's bytes of files to stamp, in order
    };
    struct Answer
    {
        std::optional<FolderLook> folder; // when the job named one
        std::vector<FileStamp> stamps;    // one per file of the job, in its order
    };
    using Handler = std::function<void(Answer)>;

    /** `onAnswer` is called on the message thread with each answer to post(). */
    explicit FileLooker(Handler onAnswer, const char* threadName = "file looker");
    ~FileLooker();

    /** Gives the thread a job, unless one is out already (posted and not yet handed back):
        then false, and nothing is posted. */
    bool post(Job job);

    /** The answer to a job looked at at once, waiting at most `maxWaitMs` for the job out to
        end and for this one; nothing when that is not enough, or when the job out has been out
        for longer than `maxWaitMs` already (its call is not coming back soon). An answer that
        comes too late is dropped. */
    std::optional<Answer> lookNow(Job job, int maxWaitMs);

    /** A job is out: posted, and not yet answered. */
    bool isLooking() const;
    /** How long the job out has been out, in milliseconds; 0 when none is. */
    double msOut() const;
    /** How long the thread has been making the calls of its job, posted or looked at now, in
        milliseconds; 0 while it has none. A look that a share does not answer keeps it busy. */
    double msBusy() const;

private:
    struct Shared;
    struct Delivery final : juce::AsyncUpdater
    {
        explicit Delivery(FileLooker& l) : looker(l) {}
        void handleAsyncUpdate() override;
        FileLooker& looker;
    };

    static void work(std::shared_ptr<Shared> shared);
    static Answer perform(const Job& job);

    Handler handler;
    Delivery delivery{*this};
    std::shared_ptr<Shared> shared;

    JUCE_DECLARE_NON_COPYABLE(FileLooker)
};
