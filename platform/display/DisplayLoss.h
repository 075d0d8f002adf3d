#pragma once
// When the X server goes away under the program (a desktop session that ends before a quit
// request reaches it), Xlib calls the process's I/O error handler and then ends the process
// from inside the call that noticed: no shutdown runs, and nothing the program writes on
// quitting is written. This lets the program write what it must first.

#include <functional>

class DisplayLoss
{
public:
    /** Takes over the process's X I/O error handler from JUCE, for every connection (JUCE's
        and the meter display's own). When one breaks, `writeBeforeEnding` runs on the message
        thread and the process then ends with code 1, as Xlib would end it, but without running
        static destructors under threads that still run. It runs in the middle of whatever the
        message thread was doing: it must not use the X server, whose connections are gone, nor
        wait for the message loop, which no longer turns. A connection that breaks on another
        thread asks the message thread to do this, and that thread waits there (Xlib would end
        the process if it returned) until the writing is done, by that call or by the quit.
        One instance at a time, made on the message thread. */
    explicit DisplayLoss(std::function<void()> writeBeforeEnding);

    /** Any thread: what had to be written has been (the quit writes the settings before it
        takes the window down). From now on a broken connection ends the process at once,
        writing nothing, and a thread that waits for the message thread to write stops waiting:
        the message loop may have stopped already. */
    void doneWriting();

    /** Gives the handler back to JUCE. */
    ~DisplayLoss();

    DisplayLoss(const DisplayLoss&) = delete;
    DisplayLoss& operator=(const DisplayLoss&) = delete;
};
