#pragma once
// Keeps the window's input from waiting unread in Xlib's queue.

#include <juce_events/juce_events.h>

#include <memory>

/** JUCE reads its X connection when the connection's socket turns readable. A call on that
    connection that reads the socket for something else (a paint looking for its shared-memory
    completion, a pointer query) takes any input that came with it into Xlib's queue, where it
    stays, unread, until the server next sends something: a click made without moving the
    pointer on a page that is not repainting could wait for seconds. On a short timer this looks
    at the queue and, when events wait there, sends the connection an event of its own, so that
    the socket turns readable and JUCE reads the queue to its end.

    Lives on the message thread, inside JUCE's lifetime; does nothing where JUCE has no X
    connection. */
class XEventWake : private juce::Timer
{
public:
    XEventWake();
    ~XEventWake() override;

    /** True when events wait in the queue of JUCE's connection (for tests). */
    static bool eventsWaiting();

private:
    void timerCallback() override;

    struct Connection;
    std::unique_ptr<Connection> connection;

    static constexpr int intervalMs = 10;
};
