// JUCE's X headers and its X lock: XWindowSystem is JUCE's own way to its connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/display/XEventWake.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
::Display* juceDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}
} // namespace

/** An unmapped input-only window of this client on JUCE's connection: an event sent to it with
    an empty mask comes back to this client alone, and JUCE ignores events for windows it does
    not know. */
struct XEventWake::Connection
{
    explicit Connection(::Display* d) : display(d)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSetWindowAttributes attributes{};
        window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                               &attributes);
        wakeAtom = XInternAtom(display, "KESTAL_EVENT_WAKE", False);
    }

    ~Connection()
    {
        // The connection may have closed before this: JUCE closes it when its GUI shuts down.
        if (juceDisplay() != display)
            return;
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XDestroyWindow(display, window);
        XFlush(display);
    }

    void wakeIfEventsWait() const
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (XEventsQueued(display, QueuedAlready) == 0)
            return;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = wakeAtom;
        event.xclient.format = 32;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

    ::Display* display;
    ::Window window = 0;
    ::Atom wakeAtom = 0;
};

XEventWake::XEventWake()
{
    startTimer(intervalMs);
}

XEventWake::~XEventWake()
{
    stopTimer();
}

bool XEventWake::eventsWaiting()
{
    auto* display = juceDisplay();
    if (display == nullptr)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return XEventsQueued(display, QueuedAlready) > 0;
}

void XEventWake::timerCallback()
{
    // JUCE opens its connection when the first window needs it.
    if (connection == nullptr)
    {
        auto* display = juceDisplay();
        if (display == nullptr)
            return;
        connection = std::make_unique<Connection>(display);
    }
    connection->wakeIfEventsWait();
}
