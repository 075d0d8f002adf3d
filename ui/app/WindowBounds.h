#pragma once
// Where the main window opens when it has stored bounds: on a display, whatever the stored text
// says. Stored bounds far larger than any screen would otherwise open a window of that size,
// whose pages allocate images to match (gigabytes, then a crash, at every start).

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** JUCE's window-state text ("fs " when full screen, then x y width height, and on Linux
    "frame" with the frame's top, left, bottom and right) with its bounds, frame included,
    brought into the user area of the display they fall on: the area they overlap most or,
    when they overlap none, the nearest one. They become no larger than that area, at least
    `minimumSize` square where the area is that large, and lie within it. Text that JUCE does
    not restore (fewer than four numbers, or an empty rectangle) comes back unchanged, and so
    does any text when there is no display: the window then keeps its centred bounds, as it
    always did. The numbers are read as JUCE reads them; any int values may be given. */
juce::String fitWindowState(const juce::String& state, const std::vector<juce::Rectangle<int>>& userAreas,
                            int minimumSize);
