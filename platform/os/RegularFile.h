#pragma once
// Opening a file that the program is asked to read: a path from the list, a drop or a watched
// folder. Only a regular file is opened, and the open never waits: a named pipe without a
// writer would hold whoever opens it until someone writes, and a device or a folder is no
// audio. No JUCE here: the media layer uses it too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestal
{
/** A regular file open for reading. The check is made on the open descriptor, and every read
    goes through it: whatever the path names later, this is the file that was checked. */
class RegularFile
{
public:
    /** Opens the file at `path` (links followed) without waiting for anything; null, with the
        reason in `whyNot`, when it cannot be opened or is not a regular file. The path is the
        program's form of it (pathcodec): the file opened is the one its bytes name, whatever
        their encoding. Any thread. */
    static std::shared_ptr<const RegularFile> open(const std::string& path, std::string& whyNot);

    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    /** The path it was opened by, in the program's form (what it is called; the file may
        have moved since). */
    const std::string& path() const noexcept { return name; }
    /** The descriptor, for a library that takes one; it stays owned here. */
    int descriptor() const noexcept { return fd; }
    /** The size the file has now, in bytes; -1 when it cannot be told. */
    std::int64_t size() const noexcept;
    /** Reads up to `count` bytes from `offset` without moving any shared position, so that
        several readers, on any threads, can read the one descriptor. The bytes read; 0 at the
        end of the file; -1 on an error. */
    std::int64_t readAt(void* buffer, std::size_t count, std::int64_t offset) const noexcept;
    /** A name that opens this very file again, whatever its path names now ("/proc/self/fd/N"),
        for a library that only opens by name; valid while this object lives. */
    std::string sameFileName() const;

private:
    RegularFile(int descriptor, std::string path);

    const int fd;
    const std::string name;
};
} // namespace kestal
