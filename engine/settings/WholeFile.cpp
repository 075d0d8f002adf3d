#include "engine/settings/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace settingsfile
{
namespace
{
juce::Result failedWith(int error)
{
    return juce::Result::fail(juce::String(std::strerror(error)));
}

/** The permissions of the regular file at `file`, or -1 when there is none. */
int permissionsOf(const juce::File& file)
{
    struct stat old {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG(old.st_mode) ? int(old.st_mode & 07777) : -1;
}

/** A new, empty file beside `file`, opened for writing; its path goes to `made`. -1 with errno
    set when none can be made. O_EXCL: another instance's save under way keeps its own file.
    The new file takes the old one's permissions, so that a user who made the settings private
    keeps them private: it is made readable by its owner alone until it has them (where that
    fails, it stays so). Without an old file it is made as JUCE's save made it, 0644 less the
    umask. */
int createBeside(const juce::File& file, std::string& made)
{
    const int oldPermissions = permissionsOf(file);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        made = temporaryFileBeside(file).getFullPathName().toStdString();
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, oldPermissions < 0 ? 0644 : 0600);
        if (fd >= 0 && oldPermissions >= 0)
            (void) ::fchmod(fd, mode_t(oldPermissions));
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

/** 0, or the errno of the write that failed. A short write (the disk filled, or the file size
    limit was reached, within it) is continued: the next one says why it cannot go on. */
int writeAll(int fd, const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*>(bytes.getData());
    for (std::size_t done = 0; done < bytes.getSize();)
    {
        const auto n = ::write(fd, data + done, bytes.getSize() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO; // no progress and no reason: never seen on a regular file
        done += std::size_t(n);
    }
    return 0;
}

/** 0, or the errno of the flush. A write into the page cache can succeed on a full disk and
    fail only when it is written back; fsync reports that. A file system that cannot
    synchronise at all (EINVAL) takes the writes as they come. */
int flushToDisk(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

/** The rename is in the folder's own data: without this a power loss could still bring the
    old name back. Nothing is lost when it fails (the new file is in place either way), so it
    is not a failed save. */
void syncFolder(const juce::File& file)
{
    const int folder = ::open(file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    (void) ::fsync(folder);
    ::close(folder);
}
} // namespace

juce::File temporaryFileBeside(const juce::File& file)
{
    std::random_device random;
    const auto number = juce::String::toHexString((juce::int64) std::uint32_t(random()));
    return file.getSiblingFile(file.getFileNameWithoutExtension() + "_temp" + number + file.getFileExtension());
}

juce::Result writeWhole(const juce::File& file, const juce::MemoryBlock& bytes)
{
    std::string temporary;
    const int fd = createBeside(file, temporary);
    if (fd < 0)
        return failedWith(errno);
    int error = writeAll(fd, bytes);
    if (error == 0)
        error = flushToDisk(fd);
    // close reports what the file system could only find out at the end (NFS, a quota).
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), file.getFullPathName().toRawUTF8()) != 0)
        error = errno;
    if (error != 0)
    {
        ::unlink(temporary.c_str());
        return failedWith(error);
    }
    syncFolder(file);
    return juce::Result::ok();
}
} // namespace settingsfile
