#include "analysis/engine/FolderListing.h"

#include "analysis/engine/FileNames.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

// GNU's strerror_r: it returns the text, which need not be in the buffer; strerror may share one
// buffer between threads.
juce::String systemErrorText(int error)
{
    char buffer[256] = {};
    return juce::String::fromUTF8(::strerror_r(error, buffer, sizeof buffer));
}

bool FolderIdentity::operator==(const FolderIdentity& other) const
{
    return device == other.device && inode == other.inode;
}

juce::String FolderIdentity::toText() const
{
    return juce::String::toHexString(static_cast<juce::int64>(device)) + ":"
           + juce::String::toHexString(static_cast<juce::int64>(inode));
}

std::optional<FolderIdentity> FolderIdentity::fromText(const juce::String& text)
{
    const auto isHex = [](const juce::String& part) {
        return part.isNotEmpty() && part.length() <= 16 && part.containsOnly("0123456789abcdef");
    };
    const auto device = text.upToFirstOccurrenceOf(":", false, false);
    const auto inode = text.fromFirstOccurrenceOf(":", false, false);
    if (!text.containsChar(':') || !isHex(device) || !isHex(inode))
        return std::nullopt;
    return FolderIdentity{static_cast<juce::uint64>(device.getHexValue64()), static_cast<juce::uint64>(inode.getHexValue64())};
}

FolderListing::FolderListing(const juce::File& folderToRead, const juce::String& pattern, juce::TimeSliceThread& sliceThread)
    : thread(sliceThread), folder(folderToRead), filter(pattern, "*", "listing")
{
    addChangeListener(&firstListener);
    thread.addTimeSliceClient(this);
}

FolderListing::~FolderListing()
{
    thread.removeTimeSliceClient(this);
    removeChangeListener(&firstListener);
}

const std::set<juce::String>& FolderListing::getPaths() const
{
    static const std::set<juce::String> none;
    return isStillLoading() ? none : paths;
}

bool FolderListing::namesRegularFile(const juce::String& path) const
{
    return !isStillLoading() && regularPaths.count(path) != 0;
}

bool FolderListing::readWhole() const
{
    return !isStillLoading() && failure.isEmpty();
}

juce::String FolderListing::getFailure() const
{
    return isStillLoading() ? juce::String() : failure;
}

FolderIdentity FolderListing::getIdentity() const
{
    return isStillLoading() ? FolderIdentity() : identity;
}

int FolderListing::useTimeSlice()
{
    if (!loading.load())
        return -1;
    // Opened here: even the folder's first entry can be a round trip to a share.
    if (directory == nullptr && !openFolder())
        return -1;
    for (int n = 0; n < entriesPerSlice; ++n)
    {
        // Only errno tells the end of the folder from a failure to read on.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr)
        {
            finish(errno);
            return -1; // done: the thread drops this client
        }
        take(*entry);
    }
    return 0;
}

bool FolderListing::openFolder()
{
    directory.reset(::opendir(filenames::native(folder).c_str()));
    if (directory == nullptr)
    {
        finish(errno);
        return false;
    }
    // The directory opened, not what the path names by the time anyone looks: a mount point
    // whose disk has gone is another directory than the disk's top folder was.
    struct stat info{};
    if (::fstat(::dirfd(directory.get()), &info) != 0)
    {
        finish(errno);
        return false;
    }
    identity = {static_cast<juce::uint64>(info.st_dev), static_cast<juce::uint64>(info.st_ino)};
    return true;
}

void FolderListing::take(const dirent& entry)
{
    const auto name = filenames::fromNative(entry.d_name);
    if (name.startsWithChar('.')) // hidden, and "." and ".."
        return;
    const juce::File file(juce::File::addTrailingSeparator(folder.getFullPathName()) + name);
    // The name first: most of a drop box matches, but a look at the type can be a stat call.
    if (!filter.isFileSuitable(file))
        return;
    const auto type = typeOf(entry);
    if (type == EntryType::folder)
        return;
    const auto path = file.getFullPathName();
    paths.insert(path);
    if (type == EntryType::regularFile)
        regularPaths.insert(path);
}

/** A link is what it leads to: a link to a folder is a folder. Whatever else the entry names (a
    file, a link to one, a link to nothing, a pipe) is taken, as JUCE's listing took it; only a
    regular file can be analysed. */
FolderListing::EntryType FolderListing::typeOf(const dirent& entry) const
{
    if (entry.d_type == DT_DIR)
        return EntryType::folder;
    if (entry.d_type == DT_REG)
        return EntryType::regularFile;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return EntryType::other;
    struct stat info{};
    if (::fstatat(::dirfd(directory.get()), entry.d_name, &info, 0) != 0)
        return EntryType::other;
    return S_ISDIR(info.st_mode) ? EntryType::folder : S_ISREG(info.st_mode) ? EntryType::regularFile : EntryType::other;
}

void FolderListing::finish(int error)
{
    directory.reset();
    if (error != 0)
    {
        // A part of a folder is no listing of it: what was not read would count as gone.
        failure = systemErrorText(error);
        paths.clear();
        regularPaths.clear();
    }
    loading = false;
    sendChangeMessage();
}
