#pragma once
// The xdotool arguments of a click as a hand makes it, for tests that drive a window from
// outside.

#include <juce_graphics/juce_graphics.h>

/** The pointer first goes to the far corner of the test servers' 1280×1024 screen, outside every
    test window (a window mapped under a pointer that has not moved misses a click, and a slow
    build now and then misses a quick click where the pointer already was); then it comes to the
    point, and the button stays down a moment (a popup menu reads the button's state on a timer,
    which a slow build may run too rarely to see a quick click). A modifier key, if given, is
    held around the click. */
inline juce::StringArray handClickArguments(juce::Point<int> screen, const juce::String& modifier = {})
{
    juce::StringArray args{"mousemove", "--sync", "1279", "1023",
                           "mousemove", "--sync", juce::String(screen.x), juce::String(screen.y)};
    if (modifier.isNotEmpty())
        args.addArray(juce::StringArray{"keydown", modifier});
    args.addArray(juce::StringArray{"mousedown", "1", "sleep", "0.15", "mouseup", "1"});
    if (modifier.isNotEmpty())
        args.addArray(juce::StringArray{"keyup", modifier});
    return args;
}
