#pragma once
// A real small file system (tmpfs) mounted over a folder for the length of a test, so that a
// full disk is the kernel's own ENOSPC, not an imitation: files can still be created on it (an
// inode costs no data block) while every write of data fails. fill() takes the room that is
// left, makeRoom() gives it back. Mounting needs root (the test script runs as root in CI);
// elsewhere the test is skipped with the reason.

#include <juce_core/juce_core.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

class SmallDisk
{
public:
    /** Mounts a tmpfs of `kilobytes` over `folder`, which is created when missing. */
    SmallDisk(const juce::File& folder, int kilobytes = 256) : mountPoint(folder)
    {
        mountPoint.createDirectory();
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
        if (::mount("kestal-small-disk", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            failure = std::string("cannot mount a small file system: ") + std::strerror(errno);
    }

    ~SmallDisk()
    {
        if (mounted)
            ::umount2(mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return mounted; }
    /** Why it is not mounted. */
    const std::string& whyNot() const { return failure; }

    /** Writes a filler file until the disk has no room left for a single block. */
    void fill()
    {
        const std::vector<char> block(4096, 'x');
        juce::FileOutputStream out(filler());
        // Each flush goes to the disk, so the stream's status tells when the disk is full.
        while (out.openedOk() && out.write(block.data(), block.size()))
        {
            out.flush();
            if (out.getStatus().failed())
                break;
        }
    }

    /** Fills the disk, then gives back `bytes` of the room (whole 4 KB pages on tmpfs): a
        write of more than that ends short, and the next one fails with ENOSPC. */
    void leaveRoom(juce::int64 bytes)
    {
        fill();
        ::truncate(filler().getFullPathName().toRawUTF8(), (off_t) juce::jmax((juce::int64) 0, filler().getSize() - bytes));
    }

    /** Gives the filler's room back. */
    void makeRoom() { filler().deleteFile(); }

private:
    juce::File filler() const { return mountPoint.getChildFile(".filler"); }

    juce::File mountPoint;
    bool mounted = false;
    std::string failure;
};

/** Skips the test when the small disk could not be mounted (not root). */
#define KESTAL_REQUIRE_SMALL_DISK(disk)                                                                \
    do                                                                                                 \
    {                                                                                                  \
        if (!(disk).isMounted())                                                                       \
            GTEST_SKIP() << (disk).whyNot();                                                           \
    } while (false)
