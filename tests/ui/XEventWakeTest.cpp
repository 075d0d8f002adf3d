// A click whose events another call on JUCE's X connection has read off the socket (into Xlib's
// queue, where JUCE does not look until the socket turns readable again) still reaches the
// window while the pointer stays still.

#include "common/Poll.h"
#include "HandClick.h"
#include "PrivateXServer.h"
#include "X11TestTools.h"
#include "engine/MessageLoop.h"
#include "platform/display/XEventWake.h"

#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 // after gtest: Xlib's macros
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct ClickTarget : juce::Component
{
    int presses = 0;
    void mouseDown(const juce::MouseEvent&) override { ++presses; }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::grey); }
};

/** What a paint's wait for its shared-memory completion does: the socket is read to its end. */
void readTheSocketForSomethingElse()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XSync(display, False);
}

bool clickWithoutTheMessageLoop(juce::Point<int> screen)
{
    juce::StringArray command("xdotool");
    command.addArray(handClickArguments(screen));
    juce::ChildProcess tool;
    return tool.start(command, 0) && tool.waitForProcessToFinish(20000) && tool.getExitCode() == 0;
}
} // namespace

TEST(XEventWake, AClickReadOffTheSocketByAnotherCallReachesTheWindow)
{
    PrivateXServer server;
    ASSERT_TRUE(server.ok());
    ScopedDisplayVariable displayName(server.displayName());
    juce::ScopedJuceInitialiser_GUI gui;

    ClickTarget target;
    target.setBounds(0, 0, 200, 100);
    ignoreXErrors();
    internWindowManagerAtoms(); // before JUCE opens the display: handleEventsSentSoFar needs them
    target.addToDesktop(0);
    target.setVisible(true);
    ASSERT_TRUE(runMessageLoopUntil([&] { return target.isShowing(); }, testwait::guardMs));
    ASSERT_TRUE(handleEventsSentSoFar(target)) << "mapped";

    XEventWake wake;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        const int before = target.presses;
        ASSERT_TRUE(clickWithoutTheMessageLoop({100, 50}));
        readTheSocketForSomethingElse();
        ASSERT_TRUE(XEventWake::eventsWaiting());
        EXPECT_TRUE(runMessageLoopUntil([&] { return target.presses > before; }, testwait::guardMs));
        EXPECT_FALSE(XEventWake::eventsWaiting());
    }
    target.removeFromDesktop();
}
