// The thread for calls that wait for a sound server: its caller waits only so long, a call the
// server leaves hanging is undone when it ends, and a thread caught in one answers at once.

#include "common/Poll.h"
#include "engine/input/ServerCallThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

/** A server that answers only when the test lets it. */
struct Gate
{
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

/** What the calls did, in order, from whichever thread. */
struct Journal
{
    std::mutex mutex;
    std::vector<std::string> entries;

    void add(const std::string& entry)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> read()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    bool waitFor(size_t count)
    {
        return testwait::pollUntil([&] { return read().size() >= count; });
    }
};

long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}
} // namespace

TEST(ServerCallThread, RunsCallsInOrderAndWaitsForThem)
{
    ServerCallThread calls("test calls");
    auto journal = std::make_shared<Journal>();
    calls.post([journal] { journal->add("posted"); });
    EXPECT_TRUE(calls.run([journal] { journal->add("run"); }, [journal] { journal->add("undone"); }, 2000));
    EXPECT_EQ(journal->read(), (std::vector<std::string>{"posted", "run"}));
}

TEST(ServerCallThread, ACallLeftHangingIsUndoneWhenItEnds)
{
    auto gate = std::make_shared<Gate>();
    auto journal = std::make_shared<Journal>();
    ServerCallThread calls("test calls");

    const auto start = Clock::now();
    EXPECT_FALSE(calls.run([gate, journal] { gate->pass(); journal->add("opened"); },
                           [journal] { journal->add("closed"); }, 200));
    EXPECT_GE(msSince(start), 200);
    EXPECT_LT(msSince(start), 1500);

    // Caught in that call: the next caller is told after a brief look, and its call never runs.
    const auto again = Clock::now();
    EXPECT_FALSE(calls.run([journal] { journal->add("second"); }, {}, 2000));
    EXPECT_GE(msSince(again), ServerCallThread::recheckMs);
    EXPECT_LT(msSince(again), ServerCallThread::recheckMs + 500);

    // The server answers: the hanging call ends and is undone; the thread serves again.
    gate->release();
    ASSERT_TRUE(journal->waitFor(2));
    EXPECT_TRUE(calls.run([journal] { journal->add("third"); }, {}, 2000));
    EXPECT_EQ(journal->read(), (std::vector<std::string>{"opened", "closed", "third"}));
}

TEST(ServerCallThread, ACallQueuedBehindAHangingOneIsDroppedWhenItsCallerGivesUp)
{
    auto gate = std::make_shared<Gate>();
    auto journal = std::make_shared<Journal>();
    ServerCallThread calls("test calls");
    calls.post([gate, journal] { gate->pass(); journal->add("closed"); }); // a close the server holds up

    EXPECT_FALSE(calls.run([journal] { journal->add("opened"); }, [journal] { journal->add("undone"); }, 200));
    gate->release();
    ASSERT_TRUE(journal->waitFor(1));
    EXPECT_TRUE(calls.run([journal] { journal->add("listed"); }, {}, 2000));
    EXPECT_EQ(journal->read(), (std::vector<std::string>{"closed", "listed"}));
}

TEST(ServerCallThread, GoingAwayWaitsForQueuedCallsButNotForAServerThatDoesNotAnswer)
{
    auto journal = std::make_shared<Journal>();
    {
        ServerCallThread calls("test calls");
        calls.post([journal] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); journal->add("closed"); });
    }
    EXPECT_EQ(journal->read(), std::vector<std::string>{"closed"});

    auto gate = std::make_shared<Gate>();
    const int quitWaitMs = 200;
    const auto start = Clock::now();
    {
        ServerCallThread calls("test calls", quitWaitMs);
        calls.post([gate, journal] { gate->pass(); journal->add("late"); });
    }
    EXPECT_GE(msSince(start), quitWaitMs);
    EXPECT_LT(msSince(start), quitWaitMs + 1000);

    // The thread finishes whenever the server answers, on its own.
    gate->release();
    ASSERT_TRUE(journal->waitFor(2));
    EXPECT_EQ(journal->read().back(), "late");
}
