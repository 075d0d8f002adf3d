/*
 * Stamps a file from one stat call (device, inode, size and modification time in nanoseconds) and
 * puts into words how two stamps of the same path differ. changeBetween checks in order: no change
 * or gone, then identity, then size, and last the time alone.
 */
#include "analysis/engine/FileStamp.h"

#include "analysis/engine/FileNames.h"

#include <sys/stat.h>

namespace
{
juce::int64 nanoseconds(const timespec& t)
{
    // The seconds are widened to 64 bits before the multiply, so a 32-bit time_t cannot overflow;
    // 2 s and 5 ns give 2000000005.
    return static_cast<juce::int64>(t.tv_sec) * 1000000000 + static_cast<juce::int64>(t.tv_nsec);
}
} // namespace

FileStamp FileStamp::of(const juce::File& file)
{
    return ofNative(filenames::native(file));
}

FileStamp FileStamp::ofNative(const std::string& path)
{
    FileStamp stamp;
    struct stat info{};
    // Any failure, missing or unreadable, gives the stamp as default-constructed, with exists not
    // set.
    if (::stat(path.c_str(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = static_cast<juce::uint64>(info.st_dev);
    stamp.inode = static_cast<juce::uint64>(info.st_ino);
    stamp.size = static_cast<juce::int64>(info.st_size);
    stamp.modifiedNs = nanoseconds(info.st_mtim);
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
           && modifiedNs == other.modifiedNs;
}

juce::String changeBetween(const FileStamp& before, const FileStamp& now)
{
    // A file removed or moved away is still read whole through the reader that opened it; the
    // file system keeps its content until the last reader lets go.
    if (before == now || !now.exists)
        return {};
    // A file that was absent before, or another device and inode pair, counts as a replacement
    // even at the same size.
    if (!before.exists || now.device != before.device || now.inode != before.inode)
        return "it was replaced by another file while it was analysed";
    if (now.size < before.size)
        return "it was cut short while it was analysed";
    if (now.size > before.size)
        return "it grew while it was analysed, as a file still being written does";
    // Here both exist with the same identity and size, so only the modification time differs.
    return "it changed while it was analysed";
}
