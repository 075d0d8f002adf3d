#pragma once
// The analysis page's place in the program's window, for tests that lay the page out alone.

#include <juce_graphics/juce_graphics.h>

/** The page under the tab bar of a window of this size: the window's content less the sponsor
    strips (20 above, 24 below), the tab bar (30) and the tab's outline (1 each side). */
inline juce::Rectangle<int> pageOfWindow(int width, int height)
{
    return {0, 0, width - 2, height - 44 - 30 - 2};
}
