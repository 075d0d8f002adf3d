// Whatever a path names, opening it to read its audio takes a regular file only and returns at
// once: a named pipe without a writer would otherwise hold the caller until someone writes.
// Each open runs under a watchdog that lets a waiting open go on, so that a regression fails
// instead of hanging.

#include "platform/mediareader/MediaReader.h"
#include "platform/os/RegularFile.h"

#include "common/PipeWatchdog.h"
#include "platform/FfmpegFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>

namespace
{
using kestal::MediaContainer;
using kestal::MediaReader;
using kestal::RegularFile;

/** A folder of its own, with one path of each kind. */
class PathKinds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = fixtures::folder() / ("kinds-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "a folder.m4a");
        std::filesystem::copy_file(fixtures::fixture(fixtures::Fixture::aacM4a), path("audio.m4a"));
        std::filesystem::create_symlink(path("audio.m4a"), path("link.m4a"));
        ASSERT_TRUE(pipetest::makePipe(path("pipe.m4a")));
    }

    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    struct Kind
    {
        const char* name;
        std::string path;
        bool regular;
    };

    std::vector<Kind> kinds() const
    {
        return {
            {"a regular file", path("audio.m4a"), true},
            {"a link to a regular file", path("link.m4a"), true},
            {"a named pipe without a writer", path("pipe.m4a"), false},
            {"a folder", path("a folder.m4a"), false},
            {"a missing file", path("missing.m4a"), false},
            {"a character device", "/dev/null", false},
        };
    }

    /** Runs `open` under a watchdog; false when it waited in an open of the pipe. */
    bool returnsAtOnce(const std::function<void()>& open, const std::string& pipeName = "pipe.m4a") const
    {
        pipetest::PipeWatchdog watchdog(path(pipeName), 2000);
        open();
        return !watchdog.releasedAWaitingReader();
    }

    std::filesystem::path folder;
};

TEST_F(PathKinds, OnlyARegularFileIsOpenedAndNothingWaits)
{
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE(kind.name);
        std::shared_ptr<const RegularFile> opened;
        std::string whyNot;
        ASSERT_TRUE(returnsAtOnce([&] { opened = RegularFile::open(kind.path, whyNot); }));
        if (!kind.regular)
        {
            EXPECT_EQ(opened, nullptr);
            EXPECT_FALSE(whyNot.empty());
            continue;
        }
        ASSERT_NE(opened, nullptr) << whyNot;
        // Whoever reads the descriptor gets ordinary blocking reads, and no child inherits it.
        const int status = ::fcntl(opened->descriptor(), F_GETFL);
        EXPECT_EQ(status & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(opened->descriptor(), F_GETFD) & FD_CLOEXEC, 0);
        const auto bytes = fixtures::readBytes(kind.path);
        ASSERT_EQ(opened->size(), static_cast<std::int64_t>(bytes.size()));
        std::vector<char> read(bytes.size());
        EXPECT_EQ(opened->readAt(read.data(), read.size(), 0), static_cast<std::int64_t>(bytes.size()));
        EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes.begin()));
    }
}

// The pipe and the other kinds are told apart by name on the analysis page.
TEST_F(PathKinds, ARefusalSaysWhatThePathNames)
{
    const std::pair<std::string, const char*> cases[] = {
        {path("pipe.m4a"), "not a regular file: a named pipe"},
        {path("a folder.m4a"), "not a regular file: a folder"},
        {"/dev/null", "not a regular file: a device"},
        {path("missing.m4a"), "cannot be opened"},
    };
    for (const auto& [where, reason] : cases)
    {
        std::string whyNot;
        ASSERT_TRUE(returnsAtOnce([&] { RegularFile::open(where, whyNot); }));
        EXPECT_NE(whyNot.find(reason), std::string::npos) << where << ": " << whyNot;
    }
}

// The media layer opens by name too: every way into it takes the same path.
TEST_F(PathKinds, TheMediaReaderOpensOnlyARegularFileAndNothingWaits)
{
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE(kind.name);
        std::string error;
        std::unique_ptr<MediaReader> reader;
        std::int64_t counted = 0;
        ASSERT_TRUE(returnsAtOnce([&] {
            reader = MediaReader::open(kind.path, error);
            counted = MediaReader::countFrames(kind.path, MediaContainer::mpeg4, [] { return false; });
        }));
        EXPECT_EQ(reader != nullptr, kind.regular) << error;
        EXPECT_EQ(counted > 0, kind.regular) << counted;
    }
}

// Reading goes through the descriptor that was checked: a file put in the path's place
// afterwards is not what is read.
TEST_F(PathKinds, TheFileOpenedIsReadEvenWhenThePathNamesAnotherOneSince)
{
    std::string error;
    const auto byName = MediaReader::open(path("audio.m4a"), error);
    ASSERT_NE(byName, nullptr) << error;
    const auto opened = RegularFile::open(path("audio.m4a"), error);
    ASSERT_NE(opened, nullptr) << error;
    ASSERT_TRUE(pipetest::makePipe(path("audio.m4a")));
    std::unique_ptr<MediaReader> reader;
    ASSERT_TRUE(returnsAtOnce([&] { reader = MediaReader::open(opened, error); }, "audio.m4a"));
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->sampleRate(), byName->sampleRate());
    EXPECT_EQ(reader->duration(), byName->duration());
    EXPECT_EQ(reader->numChannels(), byName->numChannels());
}
} // namespace
