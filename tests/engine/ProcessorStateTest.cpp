// The Processor's run states: every operation from every state, with what it leaves running,
// attached and open; failed starts; the thread's hand-over of blocks.

#include "ProcessorSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
enum Operation
{
    start,
    stop,
    pause,
    resume,
    reconfigure
};

const char* operationName(Operation op)
{
    static const char* const names[] = {"startProcessing", "stopProcessing", "pause", "resume", "stopForReconfigure"};
    return names[op];
}

struct Fixture : ProcessorFixture
{
    Fixture()
    {
        settings.bs1770IntegrationSeconds = 1.0; // every start resets the filters: keep it light
    }

    void apply(Operation op)
    {
        switch (op)
        {
        case start: processor->startProcessing(); break;
        case stop: processor->stopProcessing(); break;
        case pause: processor->pause(); break;
        case resume: processor->resume(); break;
        case reconfigure: processor->stopForReconfigure(); break;
        }
    }

    // The shortest way into each state from a new Processor.
    void enter(int state)
    {
        static const std::vector<Operation> paths[] = {{}, {start}, {start, pause}, {start, pause, reconfigure}};
        for (Operation op : paths[state])
            apply(op);
        ASSERT_EQ(processor->getState(), state);
    }
};

struct Row
{
    int from;
    Operation op;
    int state;
    bool threadRunning;
    bool attached;
    bool deviceOpen;
};

// Paused keeps the device open with nothing queued; every way out of running or paused other
// than resume and start stops the device.
const Row table[] = {
    {0, start, 1, true, true, true},          {0, stop, 0, false, false, false},
    {0, pause, 0, false, false, false},       {0, resume, 0, false, false, false},
    {0, reconfigure, 0, false, false, false},

    {1, start, 1, true, true, true},          {1, stop, 0, false, false, false},
    {1, pause, 2, false, false, true},        {1, resume, 1, true, true, true},
    {1, reconfigure, 0, false, false, false},

    {2, start, 1, true, true, true},          {2, stop, 0, false, false, false},
    {2, pause, 2, false, false, true},        {2, resume, 1, true, true, true},
    {2, reconfigure, 3, false, false, false},

    {3, start, 1, true, true, true},          {3, stop, 0, false, false, false},
    {3, pause, 3, false, false, false},       {3, resume, 1, true, true, true},
    {3, reconfigure, 3, false, false, false},
};
} // namespace

TEST(ProcessorStates, EveryOperationFromEveryState)
{
    Fixture f;
    for (const Row& row : table)
    {
        SCOPED_TRACE(std::string("from state ") + std::to_string(row.from) + ", " + operationName(row.op));
        f.processor->stopProcessing(); // from any state back to a stopped device and thread
        f.enter(row.from);
        f.apply(row.op);
        EXPECT_EQ(f.processor->getState(), row.state);
        EXPECT_EQ(f.processor->isThreadRunning(), row.threadRunning);
        EXPECT_EQ(f.input.isAttached(), row.attached);
        EXPECT_EQ(f.input.isOpen(), row.deviceOpen);
        EXPECT_TRUE(f.notices.empty());
    }
}

TEST(ProcessorStates, StartWhileRunningFailsQuietly)
{
    Fixture f;
    ASSERT_TRUE(f.processor->startProcessing().wasOk());
    const juce::Result second = f.processor->startProcessing();
    EXPECT_TRUE(second.failed());
    EXPECT_EQ(second.getErrorMessage(), "Could not start audio input");
    EXPECT_TRUE(f.notices.empty());
    EXPECT_EQ(f.processor->getState(), Processor::running);
}

TEST(ProcessorStates, FailedOpenIsShownAndLeavesEverythingStopped)
{
    // Paused, the device was left open for the resume; a start opens it afresh, so a failed
    // one leaves nothing to resume.
    for (int from : {0, 2, 3})
    {
        SCOPED_TRACE(from);
        Fixture f;
        f.enter(from);
        f.inputs.failure = "Could not open the device.";
        const juce::Result result = f.processor->startProcessing();
        EXPECT_TRUE(result.failed());
        ASSERT_EQ(f.notices.size(), 1u);
        EXPECT_EQ(f.notices[0], "Could not open the device.");
        EXPECT_EQ(f.processor->getState(), Processor::stopped);
        EXPECT_FALSE(f.processor->isThreadRunning());
        EXPECT_FALSE(f.input.isAttached());
        EXPECT_FALSE(f.input.isOpen());

        f.processor->resume(); // the tab box, after the meters page's start
        EXPECT_EQ(f.processor->getState(), Processor::stopped);
        EXPECT_FALSE(f.processor->isThreadRunning());
    }
}

TEST(ProcessorStates, AnInputThatStoppedByItselfStopsTheEngine)
{
    const struct
    {
        int from;
        bool lost;
        int state; // after the check, and after a resume
        bool threadRunning;
    } cases[] = {
        // Metering or paused on a device that has gone: stopped, the device closed.
        {1, true, 0, false},
        {2, true, 0, false},
        // Nothing runs that could have stopped: a stopped engine, and one whose device the
        // settings page closed for a restart, stay as they are.
        {0, true, 0, false},
        {3, true, 3, false},
        // A device that still runs keeps running.
        {1, false, 1, true},
        {2, false, 2, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "from " << c.from << (c.lost ? ", device gone" : ", device running"));
        Fixture f;
        f.enter(c.from);
        if (c.lost)
            f.input.stopByItself();
        EXPECT_EQ(f.processor->stopIfInputStopped(), c.state != c.from);
        EXPECT_EQ(f.processor->getState(), c.state);
        EXPECT_EQ(f.processor->isThreadRunning(), c.threadRunning);
        if (c.state == Processor::stopped)
        {
            EXPECT_FALSE(f.input.isAttached());
            EXPECT_FALSE(f.input.isOpen());
        }
    }

    // Coming back to the meters while paused on a device that has gone: nothing resumes.
    Fixture f;
    f.enter(Processor::paused);
    f.input.stopByItself();
    f.processor->resume();
    EXPECT_EQ(f.processor->getState(), Processor::stopped);
    EXPECT_FALSE(f.processor->isThreadRunning());
    EXPECT_FALSE(f.input.isOpen());
    EXPECT_TRUE(f.notices.empty()) << "the input has told the user already";
}

TEST(ProcessorStates, NoDeviceSelected)
{
    Fixture f;
    f.inputs.input = nullptr;
    EXPECT_TRUE(f.processor->startProcessing().failed());
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0], "Audio device not selected.  Please select an audio device from the settings page.");
    EXPECT_EQ(f.processor->getState(), Processor::stopped);

    // Nor does a Processor that was never given the input list start.
    f.processor->setInputList(nullptr);
    EXPECT_TRUE(f.processor->startProcessing().failed());
    EXPECT_EQ(f.notices.size(), 2u);
}

TEST(ProcessorStates, ReconfiguredWhilePausedRestartsWithTheNewChannelCount)
{
    Fixture f;
    f.enter(2);
    f.processor->stopForReconfigure();
    f.settings.channelCount = 6;
    f.processor->resume();
    EXPECT_EQ(f.processor->getState(), Processor::running);

    std::vector<float> channel(480, 0.25f);
    std::vector<const float*> channels(6, channel.data());
    f.input.setChannelMap(ChannelMap("Test device", 6, 6));
    f.input.deliver(channels.data(), 6, 480);
    ASSERT_TRUE(f.display.waitFor(1));
    f.processor->stopProcessing();
    // The sample peaks of all six channels reached the PPM meter's second row.
    for (int c = 0; c < 6; ++c)
        EXPECT_NEAR(f.processor->getMeter(4)->getPeak2(c), -12.04f, 0.01f) << c;
}

TEST(ProcessorStates, LeavingAndComingBackKeepsMetering)
{
    Fixture f;
    ASSERT_TRUE(f.processor->startProcessing().wasOk());
    std::vector<float> channel(480, 0.1f);
    const float* channels[] = {channel.data(), channel.data()};

    int delivered = 0;
    for (int round = 0; round < 3; ++round)
    {
        f.input.deliver(channels, 2, 480);
        ASSERT_TRUE(f.display.waitFor(++delivered));
        f.processor->pause();
        f.input.deliver(channels, 2, 480); // dropped: nothing is attached
        f.processor->resume();
        EXPECT_EQ(f.processor->getState(), Processor::running);
    }
    f.input.deliver(channels, 2, 480);
    ASSERT_TRUE(f.display.waitFor(++delivered));
    f.processor->stopProcessing();
    EXPECT_EQ(f.display.count.load(), delivered);
}

TEST(ProcessorResetRequests, EachRequestIsTakenOnce)
{
    Fixture f;
    EXPECT_FALSE(f.processor->testAndClearReset(3));
    f.processor->requestReset(3);
    f.processor->requestReset(3);
    EXPECT_TRUE(f.processor->testAndClearReset(3));
    EXPECT_FALSE(f.processor->testAndClearReset(3));
    EXPECT_FALSE(f.processor->testAndClearReset(2));
    f.processor->requestReset(6); // no such meter: ignored
    f.processor->requestReset(-1);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace
{
long addressSpaceInUse()
{
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * sysconf(_SC_PAGESIZE);
}
} // namespace
#endif

TEST(ProcessorStart, WindowWithoutMemoryFailsTheStart)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves address space that a limit would take from it";
#else
    // A 60 s sample-by-sample window needs 184 MB, more than the earlier tests can have left
    // free in the heap. In a child process with less address space left, the start must report
    // the missing memory rather than measure with the old window.
    Fixture f;
    f.settings.bs1770IntegrationSeconds = 60.0;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        const rlimit limit{static_cast<rlim_t>(addressSpaceInUse() + (32L << 20)), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        const juce::Result result = f.processor->startProcessing();
        const bool reported = result.failed() && f.notices.size() == 1 && f.notices[0] == result.getErrorMessage()
                              && f.processor->getState() == Processor::stopped && !f.input.isOpen();
        _exit(reported ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}
