#pragma once
// Counting the X errors of one connection without touching anyone else's: Xlib's error handler
// is process-wide (JUCE installs one that drops errors, and restores Xlib's, which exits, when
// it shuts down), so a connection is hooked through an extension record of its own. No X
// headers here.

#include <atomic>

struct _XDisplay;

/** From now on every X error on `display` adds one to `*count` and goes no further. */
void countXErrors(_XDisplay* display, std::atomic<int>* count);

/** Before the connection closes. */
void stopCountingXErrors(_XDisplay* display);

/** For programs that are not JUCE applications (test runners, the benchmark): JUCE installs its
    process-wide handler only in applications, and without one Xlib ends the process on the
    first X error of any connection, such as JUCE's harmless BadAtom without a window manager.
    This installs one that drops them, as JUCE's does. */
void dropXErrorsOfOtherConnections();
