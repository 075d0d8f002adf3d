#include "platform/os/RegularFile.h"

#include "platform/os/PathCodec.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestal
{
namespace
{
/** What a path that is not a regular file names, in the words the analysis page shows. */
std::string kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "something else";
}
} // namespace

std::shared_ptr<const RegularFile> RegularFile::open(const std::string& path, std::string& whyNot)
{
    // O_NONBLOCK: opening a named pipe for reading returns at once even without a writer (a
    // blocking open waits for one). O_NOCTTY: a terminal opened here never becomes ours.
    const int fd = ::open(pathcodec::toNative(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        whyNot = std::string("it cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0)
    {
        whyNot = std::string("it cannot be opened: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode))
    {
        whyNot = "not a regular file: " + kindOf(info.st_mode);
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file never wait on the flag, but whoever reads the descriptor gets
    // the ordinary, blocking kind.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        whyNot = std::string("it cannot be opened: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const RegularFile>(new RegularFile(fd, path));
}

RegularFile::RegularFile(int descriptor, std::string path) : fd(descriptor), name(std::move(path)) {}

RegularFile::~RegularFile()
{
    ::close(fd);
}

std::int64_t RegularFile::size() const noexcept
{
    struct stat info{};
    return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

std::int64_t RegularFile::readAt(void* buffer, std::size_t count, std::int64_t offset) const noexcept
{
    for (;;)
    {
        const auto got = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return static_cast<std::int64_t>(got);
    }
}

std::string RegularFile::sameFileName() const
{
    return "/proc/self/fd/" + std::to_string(fd);
}
} // namespace kestal
