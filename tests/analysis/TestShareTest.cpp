// The share that the drop-box tests mount (tests/common/TestShare.h): what they rely on when
// they change its backing folder, refuse its listing or stop it.

#include "common/Poll.h"
#include "common/TestShare.h"
#include "engine/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

/** 0 when the folder opens, else the error. */
int openFolderError(const juce::File& folder)
{
    DIR* opened = ::opendir(pathOf(folder).c_str());
    if (opened == nullptr)
        return errno;
    ::closedir(opened);
    return 0;
}

/** The names in a folder, sorted; empty when it cannot be read. */
std::vector<std::string> namesIn(const juce::File& folder)
{
    std::vector<std::string> names;
    if (DIR* opened = ::opendir(pathOf(folder).c_str()))
    {
        while (const dirent* entry = ::readdir(opened))
            names.emplace_back(entry->d_name);
        ::closedir(opened);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/** The bytes from `offset` to the end of an open file. */
std::string readFrom(int fd, off_t offset = 0)
{
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof(buffer), offset)) > 0; offset += n)
        bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

std::string bytesOf(const juce::File& file)
{
    const int fd = ::open(pathOf(file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(cannot open: " + std::string(std::strerror(errno)) + ")";
    std::string bytes = readFrom(fd);
    ::close(fd);
    return bytes;
}

/** Writes the bytes into the file in place (the same file, not one renamed over it). */
void writeInPlace(const juce::File& file, const std::string& bytes, int flags = O_TRUNC)
{
    const int fd = ::open(pathOf(file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

/** Bytes that differ from one call to the next, with every byte value in them. */
std::string someBytes(size_t size)
{
    static unsigned seed = 1;
    std::string bytes(size, '\0');
    ++seed;
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7919 + i / 256) & 0xff);
    return bytes;
}

/** A call into the mount on a thread of its own, which says when it has returned. */
class CallInThread
{
public:
    explicit CallInThread(std::function<int()> call)
        : thread([this, call] {
              result = call();
              returned = true;
          })
    {
    }

    ~CallInThread() { thread.join(); }

    bool hasReturned() const { return returned; }
    /** What the call gave (0 or an error), once it has returned. */
    int error() const { return result; }

private:
    std::atomic<bool> returned{false};
    std::atomic<int> result{-1};
    std::thread thread;
};

int statError(const juce::File& file)
{
    struct stat info{};
    return ::stat(pathOf(file).c_str(), &info) == 0 ? 0 : errno;
}

int readError(const juce::File& file)
{
    const int fd = ::open(pathOf(file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char byte = 0;
    const int error = ::pread(fd, &byte, 1, 0) == 1 ? 0 : errno;
    ::close(fd);
    return error;
}

class TestShareTest : public ::testing::Test
{
protected:
    juce::File backed(const juce::String& name) const { return share.backing().getChildFile(name); }
    juce::File shared(const juce::String& name) const { return share.mountPoint().getChildFile(name); }

    /** Every name, type, size, time, inode and byte under the backing folder shows the same
        through the mount, and a name missing from the one is missing from the other. */
    void expectSameThroughTheMount(const juce::String& folder = {})
    {
        const auto names = namesIn(folder.isEmpty() ? share.backing() : backed(folder));
        ASSERT_GT(names.size(), 2u); // more than "." and ".."
        EXPECT_EQ(namesIn(folder.isEmpty() ? share.mountPoint() : shared(folder)), names) << folder;
        for (const auto& name : names)
        {
            if (name == "." || name == "..")
                continue;
            const auto relative = folder.isEmpty() ? juce::String(name) : folder + "/" + name;
            struct stat original{}, seen{};
            ASSERT_EQ(::lstat(pathOf(backed(relative)).c_str(), &original), 0);
            ASSERT_EQ(::lstat(pathOf(shared(relative)).c_str(), &seen), 0) << relative;
            EXPECT_EQ(seen.st_mode, original.st_mode) << relative;
            EXPECT_EQ(seen.st_ino, original.st_ino) << relative;
            EXPECT_EQ(seen.st_size, original.st_size) << relative;
            EXPECT_EQ(seen.st_mtim.tv_sec, original.st_mtim.tv_sec) << relative;
            EXPECT_EQ(seen.st_mtim.tv_nsec, original.st_mtim.tv_nsec) << relative;
            if (S_ISDIR(original.st_mode))
                expectSameThroughTheMount(relative);
            else
                EXPECT_TRUE(bytesOf(shared(relative)) == bytesOf(backed(relative))) << relative;
        }
        EXPECT_EQ(statError(shared("late.wav")), statError(backed("late.wav")));
    }

    TemporaryHome home;
    TestShare share{home.getFolder().getChildFile("backing"), home.getFolder().getChildFile("share")};
};
} // namespace

TEST_F(TestShareTest, EachChangeToTheBackingFolderShowsThroughTheMountAtOnce)
{
    KESTAL_REQUIRE_TEST_SHARE(share);
    const struct
    {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"a file written", [&] { writeInPlace(backed("a.wav"), someBytes(3000)); }},
        {"a second file written", [&] { writeInPlace(backed("b.wav"), someBytes(70000)); }},
        {"a file grown", [&] { writeInPlace(backed("a.wav"), someBytes(5000), O_APPEND); }},
        {"a file cut short", [&] { writeInPlace(backed("b.wav"), someBytes(100)); }},
        {"a file's bytes changed, not its size", [&] { writeInPlace(backed("b.wav"), someBytes(100)); }},
        {"a file's time set",
         [&] { EXPECT_TRUE(backed("a.wav").setLastModificationTime(juce::Time(2001, 0, 2, 3, 4))); }},
        {"a name looked up while missing made", [&] { writeInPlace(backed("late.wav"), someBytes(10)); }},
        {"a file removed", [&] { EXPECT_TRUE(backed("late.wav").deleteFile()); }},
        {"a file renamed over another", [&] { EXPECT_TRUE(backed("b.wav").replaceWithData("new", 3)); }},
        {"a folder with a file made", [&] {
             EXPECT_TRUE(backed("sub").createDirectory());
             writeInPlace(backed("sub/c.wav"), someBytes(1234));
         }},
        {"a file in the folder grown", [&] { writeInPlace(backed("sub/c.wav"), someBytes(1), O_APPEND); }},
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE(c.change);
        c.make();
        expectSameThroughTheMount();
    }
}

// A file still being copied into the drop box, read through a descriptor kept open: every read
// reaches the end the file has now, not the end it had when it was opened.
TEST_F(TestShareTest, AGrowingFileIsReadToItsNewEndThroughADescriptorKeptOpen)
{
    KESTAL_REQUIRE_TEST_SHARE(share);
    std::string written = someBytes(4096);
    writeInPlace(backed("copying.wav"), written);
    const int fd = ::open(pathOf(shared("copying.wav")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_TRUE(readFrom(fd) == written);
    for (size_t chunk : {1u, 4095u, 65536u, 3u})
    {
        const std::string more = someBytes(chunk);
        writeInPlace(backed("copying.wav"), more, O_APPEND);
        written += more;
        struct stat seen{};
        ASSERT_EQ(::fstat(fd, &seen), 0);
        EXPECT_EQ(seen.st_size, static_cast<off_t>(written.size()));
        EXPECT_TRUE(readFrom(fd) == written) << "after " << chunk << " more bytes";
    }
    ::close(fd);
}

TEST_F(TestShareTest, ARefusedListingFailsOpeningAndReadingTheTopFolderOnlyEvenForRoot)
{
    KESTAL_REQUIRE_TEST_SHARE(share);
    writeInPlace(backed("top.wav"), someBytes(10));
    ASSERT_TRUE(backed("sub").createDirectory());
    writeInPlace(backed("sub/inner.wav"), someBytes(10));
    const auto listed = namesIn(share.backing());
    EXPECT_EQ(namesIn(share.mountPoint()), listed);
    // Opened before the refusal, read after it.
    DIR* openedBefore = ::opendir(pathOf(share.mountPoint()).c_str());
    ASSERT_NE(openedBefore, nullptr);

    ASSERT_TRUE(share.refuseListing());
    EXPECT_EQ(openFolderError(share.mountPoint()), EACCES) << "as user " << ::geteuid();
    errno = 0;
    EXPECT_EQ(::readdir(openedBefore), nullptr);
    EXPECT_EQ(errno, EACCES);
    ::closedir(openedBefore);
    EXPECT_EQ(statError(share.mountPoint()), 0);
    EXPECT_EQ(openFolderError(shared("sub")), 0);
    EXPECT_EQ(readError(shared("top.wav")), 0);
    EXPECT_EQ(readError(shared("sub/inner.wav")), 0);
    // Asked twice, it still refuses.
    ASSERT_TRUE(share.refuseListing());
    EXPECT_EQ(openFolderError(share.mountPoint()), EACCES);

    ASSERT_TRUE(share.allowListing());
    EXPECT_EQ(openFolderError(share.mountPoint()), 0);
    EXPECT_EQ(namesIn(share.mountPoint()), listed);
}

// Every kind of call the list makes into a share (a look at a file, a listing, a read) waits
// while the share does not answer, and goes on, successfully, once it answers again.
TEST_F(TestShareTest, AStoppedShareHoldsEveryCallUntilItAnswersAgain)
{
    KESTAL_REQUIRE_TEST_SHARE(share);
    writeInPlace(backed("a.wav"), someBytes(10));
    ASSERT_TRUE(share.stopAnswering());
    const auto file = shared("a.wav");
    const auto folder = share.mountPoint();
    std::vector<std::unique_ptr<CallInThread>> calls;
    calls.push_back(std::make_unique<CallInThread>([file] { return statError(file); }));
    calls.push_back(std::make_unique<CallInThread>([folder] { return openFolderError(folder); }));
    calls.push_back(std::make_unique<CallInThread>([file] { return readError(file); }));
    const auto anyReturned = [&] {
        return std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c->hasReturned(); });
    };
    EXPECT_FALSE(testwait::pollUntil(anyReturned, 300)) << "a call returned within 300 ms while the share was stopped";

    ASSERT_TRUE(share.answerAgain());
    EXPECT_TRUE(testwait::pollUntil([&] {
        return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c->hasReturned(); });
    }));
    for (const auto& call : calls)
        EXPECT_EQ(call->error(), 0);
    EXPECT_FALSE(share.guardFired());
}

TEST_F(TestShareTest, AShareLeftStoppedAnswersAgainByItsGuardAndSaysSo)
{
    KESTAL_REQUIRE_TEST_SHARE(share);
    writeInPlace(backed("a.wav"), someBytes(10));
    ASSERT_TRUE(share.stopAnswering(200));
    const auto file = shared("a.wav");
    CallInThread call([file] { return statError(file); });
    EXPECT_TRUE(testwait::pollUntil([&] { return call.hasReturned(); }));
    EXPECT_EQ(call.error(), 0);
    EXPECT_TRUE(share.guardFired());
    EXPECT_EQ(statError(file), 0);
}

// A test that fails while its share is stopped ends it all the same: the calls waiting in the
// mount go on, the mount is gone and the daemon reaped.
TEST_F(TestShareTest, AShareEndedWhileStoppedLetsItsCallsGoAndUnmounts)
{
    auto stopped = std::make_unique<TestShare>(home.getFolder().getChildFile("backing 2"),
                                               home.getFolder().getChildFile("share 2"));
    KESTAL_REQUIRE_TEST_SHARE(*stopped);
    const auto mountPoint = stopped->mountPoint();
    writeInPlace(stopped->backing().getChildFile("a.wav"), someBytes(10));
    const pid_t daemon = stopped->daemonId();
    ASSERT_TRUE(stopped->stopAnswering());
    CallInThread call([file = mountPoint.getChildFile("a.wav")] { return statError(file); });
    EXPECT_FALSE(testwait::pollUntil([&] { return call.hasReturned(); }, 100));

    stopped.reset();
    EXPECT_TRUE(testwait::pollUntil([&] { return call.hasReturned(); }));
    struct stat folder{}, parent{};
    ASSERT_EQ(::stat(pathOf(mountPoint).c_str(), &folder), 0);
    ASSERT_EQ(::stat(pathOf(mountPoint.getParentDirectory()).c_str(), &parent), 0);
    EXPECT_EQ(folder.st_dev, parent.st_dev) << "still mounted";
    EXPECT_EQ(::waitpid(daemon, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "the daemon was not reaped";
}

// The daemon ends cleanly, its mount gone, however it is told to.
TEST_F(TestShareTest, TheDaemonEndsCleanlyWhenUnmountedFromOutsideOrAskedTo)
{
    const struct
    {
        const char* how;
        std::function<void(TestShare&)> end;
    } ends[] = {
        {"unmounted from outside",
         [](TestShare& s) { EXPECT_EQ(::umount2(pathOf(s.mountPoint()).c_str(), MNT_DETACH), 0); }},
        {"SIGTERM", [](TestShare& s) { EXPECT_EQ(::kill(s.daemonId(), SIGTERM), 0); }},
        {"SIGINT", [](TestShare& s) { EXPECT_EQ(::kill(s.daemonId(), SIGINT), 0); }},
    };
    for (const auto& e : ends)
    {
        SCOPED_TRACE(e.how);
        TestShare ending(home.getFolder().getChildFile(juce::String("backing ") + e.how),
                         home.getFolder().getChildFile(juce::String("share ") + e.how));
        KESTAL_REQUIRE_TEST_SHARE(ending);
        writeInPlace(ending.backing().getChildFile("a.wav"), someBytes(10));
        ASSERT_EQ(statError(ending.mountPoint().getChildFile("a.wav")), 0);
        e.end(ending);
        ASSERT_TRUE(ending.waitForEnd());
        EXPECT_EQ(ending.exitStatus(), 0);
        EXPECT_FALSE(ending.isMounted());
        EXPECT_EQ(statError(ending.mountPoint().getChildFile("a.wav")), ENOENT) << "still mounted";
    }
}
