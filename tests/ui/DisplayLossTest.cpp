// An X connection that breaks on another thread than the message thread, while the program
// quits: its message loop has stopped, and nothing may wait for it. Each case ends a process,
// so it runs in a process of its own.

#include "engine/TemporaryHome.h"
#include "platform/display/DisplayLoss.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "PrivateXServer.h"

namespace
{
// Far less than the ten seconds a broken connection would wait for a message loop, and far
// more than ending the process takes.
constexpr auto patience = std::chrono::seconds(3);
constexpr int outOfPatience = 2;

/** A connection of another thread breaks (its server goes) while no message loop runs, as after
    a quit; the quit writes the settings before the break or just after it. The process should
    end from that thread with code 1 at once, without waiting for the loop; it ends with
    `outOfPatience` when it is still there later. */
[[noreturn]] void breakAConnectionWhileQuitting(bool writtenBeforeTheBreak)
{
    PrivateXServer server;
    MessageThreadScope messages; // a message thread whose loop never runs
    DisplayLoss loss([] {}); // the loop that would run it never turns
    if (writtenBeforeTheBreak)
        loss.doneWriting();

    std::atomic<int> connected{0}; // 1 connected, -1 could not connect
    std::thread meterDisplay([&] {
        Display* display = XOpenDisplay(server.displayName().c_str());
        connected = display != nullptr ? 1 : -1;
        while (display != nullptr)
        {
            XSync(display, False); // notices the break, and never returns from it
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    meterDisplay.detach();
    while (connected == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (connected < 0)
        ::_exit(outOfPatience + 1);
    server.stop();
    if (!writtenBeforeTheBreak)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        loss.doneWriting();
    }
    std::this_thread::sleep_for(patience);
    ::_exit(outOfPatience);
}

TEST(DisplayLossDeathTest, ABreakOnAnotherThreadWhileQuittingEndsOnceTheSettingsAreWritten)
{
    KESTAL_REQUIRE_XVFB();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool before : {true, false})
    {
        SCOPED_TRACE(before ? "written before the break" : "written just after the break");
        EXPECT_EXIT(breakAConnectionWhileQuitting(before), testing::ExitedWithCode(1),
                    "Kestal Loudness Meter: the connection to the X display was lost; the settings are written "
                    "and the program ends.\n");
    }
}
} // namespace
