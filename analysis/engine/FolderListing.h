#pragma once
// One reading of a watched folder's audio files, made in the background.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <set>

/** Which directory a listing read: its device and inode. A share's bare mount point, or a
    folder made again at the same path, is another directory than the one listed before. */
struct FolderIdentity
{
    juce::uint64 device = 0, inode = 0;
    bool operator==(const FolderIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FolderIdentity& other) const { return !(*this == other); }
};

/** Reads the files of one folder (not its subfolders, no hidden files) whose names match a
    pattern, on a time-slice thread, a few hundred at a time, and sends one change message when
    it has read them all. JUCE's DirectoryContentsList sorts its whole list again after every
    file it adds: a folder of ten thousand files took minutes to list, and a drop box must see
    what lands in it within seconds. The paths are kept in a set, in one sort as they come. */
class FolderListing : public juce::ChangeBroadcaster, private juce::TimeSliceClient
{
public:
    /** Starts reading `folder` on `thread` at once; `pattern` is a list of wildcards such as
        "*.wav;*.flac", matched without case. */
    FolderListing(const juce::File& folder, const juce::String& pattern, juce::TimeSliceThread& thread);
    /** Leaves the thread, waiting for a slice under way to end. */
    ~FolderListing() override;

    /** Any thread: true until every file has been read. */
    bool isStillLoading() const noexcept { return loading.load(); }

    /** The full paths read, once isStillLoading() is false; empty before. */
    const std::set<juce::String>& getPaths() const;
    /** Once loading has ended: the folder was opened and read to its end. */
    bool readWhole() const { return true; }
    juce::String getFailure() const { return {}; }
    FolderIdentity getIdentity() const { return identity; }

private:
    int useTimeSlice() override;

    static constexpr int entriesPerSlice = 256;

    juce::TimeSliceThread& thread;
    const juce::File folder;
    const juce::WildcardFileFilter filter; // a copy: the slice thread reads it
    std::unique_ptr<juce::RangedDirectoryIterator> entries; // the slice thread's only
    std::set<juce::String> paths;                             // written by the slice thread until loading ends
    std::atomic<bool> loading{true};
    FolderIdentity identity;

    JUCE_DECLARE_NON_COPYABLE(FolderListing)
};
