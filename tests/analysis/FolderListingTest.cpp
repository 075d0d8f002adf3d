// The watched folder's listing: what it takes from a folder, and that it says when it is done.

#include "AnalysisTestKit.h"

#include "analysis/engine/FolderListing.h"

using namespace analysistest;

namespace
{
class FolderListingTest : public AnalysisTest
{
};
} // namespace

TEST_F(FolderListingTest, TakesTheFilesThatMatchAndNothingElse)
{
    // The formats' patterns match names without case. Hidden files, subfolders and their files,
    // and other files are left out.
    const auto folder = audioFile("drop box");
    ASSERT_TRUE(folder.createDirectory());
    for (const auto* name : {"a.wav", "B.WAV", "c.flac", "notes.txt", ".hidden.wav", "no extension"})
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("x"));
    ASSERT_TRUE(folder.getChildFile("sub.wav").createDirectory());
    ASSERT_TRUE(folder.getChildFile("sub.wav").getChildFile("inner.wav").replaceWithText("x"));

    juce::TimeSliceThread thread("listing test");
    thread.startThread();
    FolderListing listing(folder, "*.wav;*.flac", thread);
    std::atomic<int> messages{0};
    struct Counter : juce::ChangeListener
    {
        std::atomic<int>& count;
        explicit Counter(std::atomic<int>& c) : count(c) {}
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    } counter(messages);
    listing.addChangeListener(&counter);
    EXPECT_TRUE(runUntil([&] { return !listing.isStillLoading() && messages > 0; }, 60000));

    std::set<juce::String> expected;
    for (const auto* name : {"B.WAV", "a.wav", "c.flac"})
        expected.insert(folder.getChildFile(name).getFullPathName());
    EXPECT_EQ(listing.getPaths(), expected);
    pump(100);
    EXPECT_EQ(messages.load(), 1); // one message, when it is done
    listing.removeChangeListener(&counter);
    thread.signalThreadShouldExit();
    thread.notify();
    thread.waitForThreadToExit(-1);
}
