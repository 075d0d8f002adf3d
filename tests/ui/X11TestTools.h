#pragma once
// X11 for the tests of the analysis page, behind a header without X11's own (they clash with
// JUCE's names): an error handler, and a drag source speaking XDND as a file manager does.

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <memory>

/** Xlib's own handler ends the process on any X error, and a test runner has no JUCE
    application to install JUCE's. This one drops them: without a window manager JUCE sets a
    property of an atom that nobody made, which X refuses, harmlessly. */
void ignoreXErrors();

/** Creates, on the server of $DISPLAY, the atoms a window manager would have made. JUCE
    reads them once, when it first opens the display, and without them it neither announces
    nor answers the window manager's protocols (WM_TAKE_FOCUS among them). */
void internWindowManagerAtoms();

/** For a test whose own JUCE windows are driven from outside (xdotool): runs the message loop
    until JUCE has handled every event the X server sent this process before the call. The
    focus is taken from everybody, and `topLevelWindow` (the native window of one of this
    process's top-level components, mapped) is asked to take it, as a window manager asks; JUCE
    takes it at once, and its events reach it in order, so once it holds the focus it has
    handled the earlier ones. Afterwards the keyboard's events go to that window. False when
    that does not happen within `timeoutMs`. */
bool handleEventsSentSoFar(unsigned long topLevelWindow, int timeoutMs = 60000);

namespace juce
{
class Component;
}

/** The same for a top-level component of this process, on the desktop. */
bool handleEventsSentSoFar(const juce::Component& topLevel, int timeoutMs = 60000);

/** A drop through JUCE's own X11 drag-and-drop code, from a window of another connection. */
class XdndSource
{
public:
    /** Drags the URIs (one per line of a text/uri-list) from a window of its own connection
        over the window, through points in root coordinates, and drops them at the last. Its
        thread does the talking, so the caller's thread runs its message loop meanwhile. */
    XdndSource(unsigned long targetWindow, const juce::Array<juce::Point<int>>& path, const juce::StringArray& uris);
    ~XdndSource();

    /** True once the target has said it finished with the drop (or the exchange failed). */
    bool isDone() const { return done.load(); }
    /** Empty when the exchange went through: the target asked for the data and finished. */
    juce::String getError() const;

private:
    struct Session;
    std::unique_ptr<Session> session;
    std::atomic<bool> done{false};
};
