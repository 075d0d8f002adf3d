#pragma once
// One reading of a watched folder's audio files, made in the background.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dirent.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sys/stat.h>

/** The system's words for an errno, from any thread. */
juce::String systemErrorText(int error);

/** Which directory a listing read: its device and inode, from the open directory. */
struct FolderIdentity
{
    juce::uint64 device = 0, inode = 0;

    bool operator==(const FolderIdentity& other) const;
    bool operator!=(const FolderIdentity& other) const { return !(*this == other); }
};

/** A directory as the drop box tells directories apart: the directory, and the volume that
    holds it. A device and the inode of a disk's top folder are the same for every disk plugged
    in at one port, or every image mounted through one loop device, one after the other (the
    top folder of every ext4 disk is inode 2); the volume tells them apart. It is made from the
    file system's own id (ext2/3/4, XFS and Btrfs give one from their UUID) and the volume's
    name where the system keeps one: a loop device's image, a disk's UUID as udev links it. */
struct DirectoryIdentity
{
    FolderIdentity folder;
    juce::uint64 volume = 0;

    /** Of a directory whose status is `info`, lying at `path` (the system's bytes; a path, or
        an open directory's /proc/self/fd entry). Reads /sys and /dev besides. */
    static DirectoryIdentity of(const struct stat& info, const std::string& path);

    bool operator==(const DirectoryIdentity& other) const;
    bool operator!=(const DirectoryIdentity& other) const { return !(*this == other); }

    /** As kept in the settings: the three numbers in hexadecimal, "device:inode:volume". */
    juce::String toText() const;
    /** What toText() made; nothing for any other text. */
    static std::optional<DirectoryIdentity> fromText(const juce::String& text);
};

/** Reads the files of one folder (not its subfolders, no hidden files) whose names match a
    pattern, on a time-slice thread, a few hundred at a time, and sends one change message when
    it has read them all, or has failed to. JUCE's DirectoryContentsList sorts its whole list
    again after every file it adds: a folder of ten thousand files took minutes to list, and a
    drop box must see what lands in it within seconds. The paths are kept in a set, in one sort
    as they come.

    The folder is read with the system's own calls: a name is taken as the bytes it is
    (filenames::fromNative), so that a name that is not UTF-8 is listed by a path that opens it,
    and a listing that fails says so rather than reading as an empty folder. */
class FolderListing : public juce::ChangeBroadcaster, private juce::TimeSliceClient
{
public:
    /** Starts reading `folder` on `thread` at once; `pattern` is a list of wildcards such as
        "*.wav;*.flac", matched without case. */
    FolderListing(const juce::File& folder, const juce::String& pattern, juce::TimeSliceThread& thread);
    /** Leaves the thread, waiting for a slice under way to end. */
    ~FolderListing() override;

    /** Any thread: true until every file has been read, or the reading has failed. */
    bool isStillLoading() const noexcept { return loading.load(); }

    /** The full paths read, once isStillLoading() is false; empty before, and after a failure. */
    const std::set<juce::String>& getPaths() const;
    /** Whether a path read names a regular file, or a link to one, as the listing found it:
        anything else (a pipe, a link to nothing) is listed but cannot be analysed. */
    bool namesRegularFile(const juce::String& path) const;

    // Valid once isStillLoading() is false.
    /** The folder was opened and read to its end. */
    bool readWhole() const;
    /** Why not, in the system's words; empty when it was. */
    juce::String getFailure() const;
    /** Of the directory opened (from the open directory itself); zeros when it could not be
        opened. */
    FolderIdentity getIdentity() const;
    /** The same, with the volume that holds it. */
    DirectoryIdentity getDirectory() const;

private:
    struct DirCloser
    {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };

    /** Listens from the start. JUCE drops a change message sent while a broadcaster has no
        listener at all, and a folder that cannot be opened is done at the slice thread's first
        call, before whoever made the listing has added a listener: its one message would be
        lost. Once sent, the message reaches the listeners there when it is delivered. */
    struct FirstListener : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override {}
    };

    int useTimeSlice() override;
    bool openFolder();
    void take(const dirent& entry);
    enum class EntryType
    {
        folder,
        regularFile,
        other
    };
    EntryType typeOf(const dirent& entry) const;
    void finish(int error);

    static constexpr int entriesPerSlice = 256;

    juce::TimeSliceThread& thread;
    const juce::File folder;
    const juce::WildcardFileFilter filter; // a copy: the slice thread reads it
    FirstListener firstListener;
    // Written by the slice thread until loading ends, and only read after that.
    std::unique_ptr<DIR, DirCloser> directory;
    std::set<juce::String> paths;
    std::set<juce::String> regularPaths; // those of `paths` that name regular files
    juce::String failure;
    DirectoryIdentity identity;
    std::atomic<bool> loading{true};

    JUCE_DECLARE_NON_COPYABLE(FolderListing)
};
