#include "engine/livelog/AppendFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

AppendFile::AppendFile (const juce::File& file)
{
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        return;

    const auto length = ::lseek (fd, 0, SEEK_END);

    if (length < 0)
    {
        ::close (fd);
        fd = -1;
        return;
    }

    end = length;
}

AppendFile::~AppendFile()
{
    if (fd >= 0)
        ::close (fd);
}

bool AppendFile::append (const char* data, size_t numBytes)
{
    if (fd < 0 || (tailToCut && ! cutBack()))
        return false;

    // Each piece goes at the end of the last whole one, by position: a short write (the disk
    // filled within it) leaves no file offset of its own behind.
    size_t done = 0;

    while (done < numBytes)
    {
        const auto n = ::pwrite (fd, data + done, numBytes - done, (off_t) (end + (juce::int64) done));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        done += (size_t) n;
    }

    // A piece counts once it is on the disk: a flush that fails loses it as a write would.
    if (done == numBytes && ::fsync (fd) == 0)
    {
        end += (juce::int64) numBytes;
        return true;
    }

    tailToCut = true;
    cutBack();
    return false;
}

bool AppendFile::cutBack()
{
    // Shortening a file needs no room, so this fails only on a broken disk; it is tried again
    // before the next piece, which is written only once the file ends at a whole piece again.
    if (::ftruncate (fd, (off_t) end) != 0)
        return false;

    tailToCut = false;
    return true;
}
