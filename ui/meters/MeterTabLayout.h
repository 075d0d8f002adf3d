#pragma once
// Where the meters page puts its controls around the meter display: plain arithmetic on the
// page's size, so it can be checked for any size, including those too small for the formulas.

#include "engine/processor/MeterTable.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>

struct MeterTabLayout
{
    // Placed only while the page is visible; otherwise these keep what they were.
    bool metersPlaced = false;
    juce::Rectangle<int> meterArea;                          // where the display lies
    std::array<juce::Rectangle<int>, numMeters> resetButtons; // one beside each meter's bars
    juce::Rectangle<int> longTermReadout;
    juce::Rectangle<int> powerButton;

    // Placed always, on the power button's line.
    juce::Rectangle<int> lraReadout, lraLabel, lraReset, logToggle;
};

/** What the page's layout needs besides its size: the controls' current bounds (kept when the
    page is hidden) and sizes, and the display, which places itself on the meter area and then
    tells where each meter's bars lie (relative to the area). */
struct MeterTabInputs
{
    int width = 0, height = 0;
    bool visible = false;
    juce::Rectangle<int> powerButton{0, 0, 32, 32};
    juce::Rectangle<int> longTermReadout;
    int lraLabelWidth = 0;
    juce::Point<int> logToggleSize;
    std::function<std::array<juce::Rectangle<int>, numMeters>(juce::Rectangle<int> meterArea)> placeMeters;
};

MeterTabLayout layoutMeterTab(const MeterTabInputs& in);
