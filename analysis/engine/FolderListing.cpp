#include "analysis/engine/FolderListing.h"

#include "analysis/engine/FileNames.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fstream>

#include <cerrno>
#include <cstring>

// GNU's strerror_r: it returns the text, which need not be in the buffer; strerror may share one
// buffer between threads.
juce::String systemErrorText(int error)
{
    char buffer[256] = {};
    return juce::String::fromUTF8(::strerror_r(error, buffer, sizeof buffer));
}

namespace
{
/** FNV-1a: the same number for the same bytes in every build, as the settings keep it. */
juce::uint64 mixedIn(juce::uint64 hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

std::string firstLineOf(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

/** The name of the volume a block device holds now, where the system keeps one: the image of a
    loop device, or the UUID that udev links to the device. Empty for a device that is no
    block device (a share, tmpfs, FUSE) and where nothing is kept. Reads only /sys and /dev. */
std::string volumeNameOf(dev_t device)
{
    if (major(device) == 0)
        return {};
    const auto numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (auto image = firstLineOf("/sys/dev/block/" + numbers + "/loop/backing_file"); !image.empty())
        return "loop " + image;
    const std::string links = "/dev/disk/by-uuid";
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(links.c_str()), ::closedir);
    if (folder == nullptr)
        return {};
    while (const dirent* entry = ::readdir(folder.get()))
    {
        struct stat target{};
        if (entry->d_name[0] != '.' && ::stat((links + "/" + entry->d_name).c_str(), &target) == 0
            && S_ISBLK(target.st_mode) && target.st_rdev == device)
            return std::string("uuid ") + entry->d_name;
    }
    return {};
}
} // namespace

bool FolderIdentity::operator==(const FolderIdentity& other) const
{
    return device == other.device && inode == other.inode;
}

DirectoryIdentity DirectoryIdentity::of(const struct stat& info, const std::string& path)
{
    DirectoryIdentity identity{{static_cast<juce::uint64>(info.st_dev), static_cast<juce::uint64>(info.st_ino)}};
    juce::uint64 hash = 0xcbf29ce484222325ull;
    struct statfs fileSystem{};
    if (::statfs(path.c_str(), &fileSystem) == 0)
        hash = mixedIn(hash, &fileSystem.f_fsid, sizeof fileSystem.f_fsid);
    const auto name = volumeNameOf(info.st_dev);
    identity.volume = mixedIn(hash, name.data(), name.size());
    return identity;
}

bool DirectoryIdentity::operator==(const DirectoryIdentity& other) const
{
    return folder == other.folder && volume == other.volume;
}

juce::String DirectoryIdentity::toText() const
{
    const auto hex = [](juce::uint64 n) { return juce::String::toHexString(static_cast<juce::int64>(n)); };
    return hex(folder.device) + ":" + hex(folder.inode) + ":" + hex(volume);
}

std::optional<DirectoryIdentity> DirectoryIdentity::fromText(const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens(text, ":", "");
    const auto isHex = [](const juce::String& part) {
        return part.isNotEmpty() && part.length() <= 16 && part.containsOnly("0123456789abcdef");
    };
    if (parts.size() != 3 || !isHex(parts[0]) || !isHex(parts[1]) || !isHex(parts[2]))
        return std::nullopt;
    const auto number = [](const juce::String& part) { return static_cast<juce::uint64>(part.getHexValue64()); };
    return DirectoryIdentity{{number(parts[0]), number(parts[1])}, number(parts[2])};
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
    return getDirectory().folder;
}

DirectoryIdentity FolderListing::getDirectory() const
{
    return isStillLoading() ? DirectoryIdentity() : identity;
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
    identity = DirectoryIdentity::of(info, "/proc/self/fd/" + std::to_string(::dirfd(directory.get())));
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
