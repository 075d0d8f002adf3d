// A FUSE file system for the tests: a read-only mirror of a backing folder, mounted as a share
// on a network or a USB disk would be, that the test can make refuse the listing of its top
// folder or stop answering altogether.
//
//   kestal-test-share BACKING MOUNTPOINT
//
// Runs in the foreground, one request at a time, and prints "ready" once the kernel has
// started talking to it. The tests write into BACKING directly and see every change through
// the mount at once: attributes, names and missing names are not cached, each open reads the
// file anew, and a file kept open has its cached pages dropped whenever a read or a stat finds
// its size or modification time changed. (Bytes rewritten in place at the same size and within
// the same tick of the backing file system's clock, under a descriptor kept open, are the one
// change that can go unseen: direct_io would catch it, but would break memory mapping.)
//
// Signals:
//   SIGUSR1   opening or reading the top folder fails with EACCES from now on (a share the
//             user may not list); prints "refusing" once in force
//   SIGUSR2   the top folder lists again; prints "allowing" once in force
//   SIGSTOP   every call into the mount waits in the kernel until SIGCONT (a share that hangs)
//   SIGTERM, SIGINT   unmount and exit
// Unmounted from outside, it exits by itself.

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
std::string backing; // the mirrored folder's absolute path, without a trailing slash

// Set by the signal handlers, read by the request loop.
std::atomic<bool> refusingTopFolder{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

/** Writes a whole line to standard output; only calls what a signal handler may call. */
void say(const char* line)
{
    const int savedErrno = errno;
    const size_t length = std::strlen(line);
    size_t done = 0;
    while (done < length)
    {
        const ssize_t n = ::write(STDOUT_FILENO, line + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // nobody reads us any more: the line is of no use to anyone
        done += static_cast<size_t>(n);
    }
    errno = savedErrno;
}

/** The flag is set before the acknowledgement is written: a test that has read it knows that
    every request it sends from then on sees the new state. */
void onRefuse(int)
{
    refusingTopFolder = true;
    say("refusing\n");
}

void onAllow(int)
{
    refusingTopFolder = false;
    say("allowing\n");
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

std::string backed(const char* path)
{
    return backing + path; // FUSE paths start with "/"
}

bool refused(const char* path)
{
    return refusingTopFolder && std::strcmp(path, "/") == 0;
}

int result(int value)
{
    return value < 0 ? -errno : value;
}

void* start(fuse_conn_info* connection, fuse_config* config)
{
    // Every look at the share goes to the backing folder, as the tests change it directly.
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->kernel_cache = 0;
    config->use_ino = 1; // the backing files' inode numbers, as a program that compares them expects
    // A file's cached pages are dropped when a read or stat finds its size or time changed;
    // unlike direct_io, this keeps memory mapping (MAP_SHARED) working, as on a real share.
    if (connection->capable & FUSE_CAP_AUTO_INVAL_DATA)
        connection->want |= FUSE_CAP_AUTO_INVAL_DATA;
    say("ready\n");
    return nullptr;
}

int getAttributes(const char* path, struct stat* status, fuse_file_info* file)
{
    if (file != nullptr)
        return result(::fstat(static_cast<int>(file->fh), status));
    return result(::lstat(backed(path).c_str(), status));
}

int readLink(const char* path, char* target, size_t size)
{
    if (size == 0)
        return -EINVAL;
    const ssize_t n = ::readlink(backed(path).c_str(), target, size - 1);
    if (n < 0)
        return -errno;
    target[n] = '\0';
    return 0;
}

int openFolder(const char* path, fuse_file_info* file)
{
    if (refused(path))
        return -EACCES;
    DIR* folder = ::opendir(backed(path).c_str());
    if (folder == nullptr)
        return -errno;
    file->fh = reinterpret_cast<uintptr_t>(folder);
    return 0;
}

/** Hands the whole listing over at once (offset 0 for every name): the library keeps it and
    answers the kernel's further reads from it, and reads it again from the start on a rewind. */
int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* file,
            fuse_readdir_flags)
{
    if (refused(path))
        return -EACCES;
    DIR* folder = reinterpret_cast<DIR*>(file->fh);
    if (offset == 0)
        ::rewinddir(folder);
    errno = 0;
    while (const dirent* entry = ::readdir(folder))
    {
        struct stat status{};
        status.st_ino = entry->d_ino;
        status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            return -ENOMEM; // cannot happen with offset 0: the library grows its buffer
    }
    return -errno;
}

int releaseFolder(const char*, fuse_file_info* file)
{
    ::closedir(reinterpret_cast<DIR*>(file->fh));
    return 0;
}

int openFile(const char* path, fuse_file_info* file)
{
    if ((file->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    const int fd = ::open(backed(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    file->fh = static_cast<uint64_t>(fd);
    file->keep_cache = 0; // each open starts from what the backing file holds now
    return 0;
}

/** Reads all that was asked for, short only at the end of the file: the kernel takes a short
    read of a cached file for its end. */
int readFile(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::pread(static_cast<int>(file->fh), buffer + done, size - done,
                                  offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

int releaseFile(const char*, fuse_file_info* file)
{
    ::close(static_cast<int>(file->fh));
    return 0;
}

int fileSystemStatus(const char* path, struct statvfs* status)
{
    return result(::statvfs(backed(path).c_str(), status));
}

fuse_operations operations()
{
    fuse_operations ops{};
    ops.init = start;
    ops.getattr = getAttributes;
    ops.readlink = readLink;
    ops.opendir = openFolder;
    ops.readdir = readFolder;
    ops.releasedir = releaseFolder;
    ops.open = openFile;
    ops.read = readFile;
    ops.release = releaseFile;
    ops.statfs = fileSystemStatus;
    return ops;
}


/** Mounts, answers until stopped or unmounted, and unmounts; 0 when it ended as asked. */
int serve(const char* program, const char* mountPoint)
{
    // auto_unmount: a helper unmounts the share when this process dies, even of SIGKILL, so
    // that a test run cut short leaves no dead mount behind. allow_other: root's mount is open
    // to the programs a test may start under another user.
    std::string options = "ro,fsname=kestal-test-share,subtype=kestal-test-share,auto_unmount";
    if (::geteuid() == 0)
        options += ",allow_other";
    char dashO[] = "-o";
    char* argv[] = {const_cast<char*>(program), dashO, options.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    const fuse_operations ops = operations();
    fuse* share = fuse_new(&args, &ops, sizeof(ops), nullptr);
    if (share == nullptr)
        return 1;
    int status = 1;
    if (fuse_mount(share, mountPoint) == 0)
    {
        fuse_session* session = fuse_get_session(share);
        if (fuse_set_signal_handlers(session) == 0)
        {
            // One request at a time. The loop ends with 0 when the share is unmounted from
            // outside, and with the signal's number on SIGTERM, SIGINT or SIGHUP.
            const int ended = fuse_loop(share);
            status = ended == 0 || ended == SIGTERM || ended == SIGINT || ended == SIGHUP ? 0 : 1;
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(share);
    }
    fuse_destroy(share);
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT\n", argv[0]);
        return 2;
    }
    char resolved[PATH_MAX];
    if (::realpath(argv[1], resolved) == nullptr)
    {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    backing = resolved;
    if (backing == "/")
        backing.clear();

    setHandler(SIGUSR1, onRefuse);
    setHandler(SIGUSR2, onAllow);
    return serve(argv[0], argv[2]);
}
