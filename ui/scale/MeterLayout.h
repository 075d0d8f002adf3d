#pragma once
// Where the six live meters and their channel bars lie: plain functions of a box's size, the
// channel format and the scale settings, so that a layout is a value that can be built on one
// thread and handed whole to another.

#include "engine/processor/MeterTable.h"
#include "ui/scale/MeterScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** One set of rectangles: a rectangle per meter row, relative to the set's area, and per meter
    one rectangle per displayed channel bar. */
struct MeterRectSet
{
    std::array<juce::Rectangle<int>, numMeters> meters;
    std::array<juce::RectangleList<int>, numMeters> channels;
};

/** The stacked rows of a box width × height for the "Channel count" `channelCount`: the meter
    table's mono rows share what the per-channel rows (round(0.2 × height) each) leave, the stack
    is centred, and each row holds its bars (one for a mono meter, `channelCount` for the others)
    with a pixel row of gap below each. Channel rectangles are relative to their meter's row. A
    bar narrower or lower than one pixel is left out, so a small box has fewer bars. */
MeterRectSet layoutStackedRows(int width, int height, int channelCount);

/** Moves every channel rectangle by its meter row's position: afterwards channel rectangles are
    relative to the set's area, as the display draws them. */
void makeChannelsRelativeToArea(MeterRectSet& set);

/** Number of bars a meter row shows: 1 for a mono row, the channel count for the others. */
int barsOfMeter(int meter, int channelCount);

/** Everything one layout of the display is made of, for both sets of rectangles: the component
    set (logical units of the top-level component, for the page's own controls) and the window
    set (physical pixels of the display's child window, for every drawing operation). */
struct MeterLayout
{
    juce::Rectangle<int> area;       // in the top-level component, logical units
    juce::Rectangle<int> windowArea; // area × the display's scale factor, rounded outward
    int orientation = 0;             // 0: stacked rows (the only layout offered)
    int channelCount = 2;            // the "Channel count" this layout was made for
    int bs1770Mode = 1;              // for the title of the "ITU BS.1770" meter
    MeterRectSet component;
    MeterRectSet window;
    std::array<MeterScale, numMeters> scales;
    juce::Font titleFont;            // bold, for the meter titles, in window pixels
};

/** A whole layout: both sets of stacked rows for the areas' sizes (channel rectangles relative
    to their meter's row), the scales for "Scale range" and "Scale mode", and the title font of
    a box placed with `heightArgument` logical units at `scaleFactor`. */
MeterLayout makeMeterLayout(juce::Rectangle<int> area, juce::Rectangle<int> windowArea, int channelCount,
                            int bs1770Mode, int scaleRange, int scaleMode, int heightArgument, double scaleFactor);

/** The scales of the six meters for "Scale range" and "Scale mode". */
std::array<MeterScale, numMeters> makeMeterScales(int scaleRange, int scaleMode);

/** The bold title font for a box placed with `height` logical units at `scaleFactor`. */
juce::Font makeTitleFont(int height, double scaleFactor);
