#pragma once
// The colour depth of every screen of the X server the program runs on.

#include <optional>
#include <string>
#include <vector>

struct ScreenDepths
{
    std::vector<int> depths; // bits per pixel of each screen's root window, in screen order
    int defaultScreen = 0;   // the screen new windows open on
};

/** Asks the X server named by DISPLAY for every screen's depth on a connection of its own, or
    says why no server could be reached (`whyNot`) and returns nothing. */
std::optional<ScreenDepths> readScreenDepths(std::string& whyNot);

/** True when no screen has fewer than 16 bits per pixel; no screen at all passes. */
bool isColourDepthSufficient(const std::vector<int>& depths);

/** True when windows can be opened on the default screen (it has at least 16 bits). */
bool canOpenWindows(const ScreenDepths& screens);
