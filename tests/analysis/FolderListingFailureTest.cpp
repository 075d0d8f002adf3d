// The watched folder's listing, where reading the folder goes wrong or the folder is another one:
// a listing that could not read its folder says so and lists nothing, and it names the directory
// it read, so that a folder made again, or a mount point left bare, is told from the one before.

#include "AnalysisTestKit.h"
#include "FileNamesKit.h"

#include "analysis/engine/FolderListing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace analysistest;

namespace
{
/** Counts a listing's change messages. */
struct MessageCount : juce::ChangeListener
{
    std::atomic<int> count{0};
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
};

class FolderListingFailure : public AnalysisTest
{
protected:
    FolderListingFailure() { thread.startThread(); }

    ~FolderListingFailure() override
    {
        thread.signalThreadShouldExit();
        thread.notify();
        thread.waitForThreadToExit(-1);
    }

    /** A listing of the folder, once it has ended and sent its message; how many messages it
        sent goes to `numMessages`. */
    std::unique_ptr<FolderListing> listed(const juce::File& folder, int* numMessages = nullptr)
    {
        MessageCount messages;
        auto listing = std::make_unique<FolderListing>(folder, "*.wav", thread);
        listing->addChangeListener(&messages);
        EXPECT_TRUE(runUntil([&] { return !listing->isStillLoading() && messages.count > 0; }, 10000));
        pump(100); // a second message would have come by now
        listing->removeChangeListener(&messages);
        if (numMessages != nullptr)
            *numMessages = messages.count;
        return listing;
    }

    static FolderIdentity identityOf(const juce::File& folder)
    {
        struct stat info{};
        EXPECT_EQ(::stat(folder.getFullPathName().toRawUTF8(), &info), 0);
        return {static_cast<juce::uint64>(info.st_dev), static_cast<juce::uint64>(info.st_ino)};
    }

    juce::TimeSliceThread thread{"listing test"};
};
} // namespace

TEST_F(FolderListingFailure, AFolderThatCannotBeReadIsNoListingAndSaysWhy)
{
    const auto missing = audioFile("never made");
    const auto aFile = audioFile("a file.wav");
    ASSERT_TRUE(aFile.replaceWithText("x"));
    const auto locked = audioFile("locked");
    ASSERT_TRUE(locked.createDirectory());
    ASSERT_TRUE(locked.getChildFile("inside.wav").replaceWithText("x"));
    ASSERT_EQ(::chmod(locked.getFullPathName().toRawUTF8(), 0), 0);

    const struct
    {
        const char* what;
        juce::File folder;
        int error;
    } cases[] = {
        {"no folder at the path", missing, ENOENT},
        {"a file in the folder's place", aFile, ENOTDIR},
        {"a folder that may not be read", locked, EACCES},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.error == EACCES && ::geteuid() == 0)
        {
            // Mode 000 does not keep root out: there is no failure to see.
            std::printf("[   NOTE   ] %s: not checked as root\n", c.what);
            continue;
        }
        int numMessages = 0;
        const auto listing = listed(c.folder, &numMessages);
        EXPECT_FALSE(listing->readWhole());
        EXPECT_EQ(listing->getFailure(), juce::String(std::strerror(c.error)));
        EXPECT_TRUE(listing->getPaths().empty());
        EXPECT_EQ(listing->getIdentity(), FolderIdentity());
        EXPECT_EQ(numMessages, 1);
    }
    ::chmod(locked.getFullPathName().toRawUTF8(), 0755);
}

TEST_F(FolderListingFailure, AListingNamesTheDirectoryItRead)
{
    const auto folder = audioFile("drop box");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.getChildFile("a.wav").replaceWithText("x"));

    const auto first = listed(folder);
    EXPECT_TRUE(first->readWhole());
    EXPECT_EQ(first->getFailure(), juce::String());
    EXPECT_EQ(first->getPaths().size(), 1u);
    EXPECT_EQ(first->getIdentity(), identityOf(folder));
    EXPECT_NE(first->getIdentity(), FolderIdentity());
    EXPECT_EQ(listed(folder)->getIdentity(), first->getIdentity()) << "the same folder read again";

    // Made again at the same path while the old one still exists elsewhere, so that the two
    // cannot share an inode number: a folder replaced under the watch.
    ASSERT_TRUE(folder.moveFileTo(audioFile("old drop box")));
    ASSERT_TRUE(folder.createDirectory());
    const auto again = listed(folder);
    EXPECT_TRUE(again->readWhole());
    EXPECT_TRUE(again->getPaths().empty());
    EXPECT_NE(again->getIdentity(), first->getIdentity());
    EXPECT_EQ(again->getIdentity(), identityOf(folder));
}

// Each name is listed by a path whose bytes are the name's: a name that is not UTF-8 is listed
// like any other, and a path the list is given opens the very file. What JUCE's listing took
// stays: a link to a file and a named pipe are listed, a link to a folder is not.
TEST_F(FolderListingFailure, EveryNameIsListedByItsBytes)
{
    using namespace filenamestest;
    const auto folder = audioFile("drop box");
    ASSERT_TRUE(folder.createDirectory());
    RemovedAtEnd made;
    std::set<std::string> expected;
    for (const auto& name : awkwardNames())
    {
        ASSERT_TRUE(writeBytes(made.add(childPath(folder, name.bytes)), juce::MemoryBlock("x", 1)));
        expected.insert(childPath(folder, name.bytes));
    }
    ASSERT_TRUE(folder.getChildFile("elsewhere").createDirectory());
    ASSERT_EQ(::symlink("elsewhere", childPath(folder, "folder link.wav").c_str()), 0);
    ASSERT_EQ(::symlink("plain.wav", childPath(folder, "file link.wav").c_str()), 0);
    ASSERT_EQ(::mkfifo(childPath(folder, "pipe.WAV").c_str(), 0600), 0);
    for (const auto* name : {"file link.wav", "pipe.WAV"})
        expected.insert(childPath(folder, name));

    const auto listing = listed(folder);
    ASSERT_TRUE(listing->readWhole()) << listing->getFailure();
    std::set<std::string> found;
    for (const auto& path : listing->getPaths())
        found.insert(filenames::native(path));
    EXPECT_EQ(found, expected);
}
