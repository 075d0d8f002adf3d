#pragma once
// libjack prints its errors and notes to standard error itself: five lines for every device
// scan made while no JACK server runs. They go through handlers of ours instead.

/** Installs the handlers in the libjack that JUCE loads (libjack.so.0, looked up at run time as
    JUCE does, so the program still starts without JACK). Idempotent; safe from any thread.
    A missing server is thus quiet; what the user must know still reaches them through the
    input's own messages. */
void routeJackMessages();
