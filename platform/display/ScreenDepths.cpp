/*
 * Opens a connection of its own to the X server named by DISPLAY, records every screen's default
 * depth and which screen is the default, and closes it again; the two checks only inspect that
 * record.
 */
#include "platform/display/ScreenDepths.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>

std::optional<ScreenDepths> readScreenDepths(std::string& whyNot)
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
    {
        whyNot = "no X display: DISPLAY is not set";
        return std::nullopt;
    }
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
    {
        whyNot = std::string("cannot connect to the X display \"") + name + "\"";
        return std::nullopt;
    }

    ScreenDepths screens;
    for (int s = 0; s < ScreenCount(display); ++s)
        screens.depths.push_back(DefaultDepth(display, s));
    screens.defaultScreen = DefaultScreen(display);
    XCloseDisplay(display);
    return screens;
}

bool isColourDepthSufficient(const std::vector<int>& depths)
{
    return std::none_of(depths.begin(), depths.end(), [](int depth) { return depth < 16; });
}

bool canOpenWindows(const ScreenDepths& screens)
{
    // Cast to size_t so that a negative default screen wraps to a huge index and fails the bound
    // check.
    const auto s = (size_t) screens.defaultScreen;
    return s < screens.depths.size() && screens.depths[s] >= 16;
}
