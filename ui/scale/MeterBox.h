#pragma once
// The live meter display as the meters page sees it: where each meter and its bars lie, and
// which dB scale each meter shows. It draws nothing itself; the display derived from it does.

#include "ui/scale/MeterLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Processor;
class Settings;

/** Holds the current layout of the display for the message thread. Every setBounds builds a
    whole new layout from the box's size and the settings ("Channel count", "Scale range",
    "Scale mode", "ITU BS.1770 mode"); a change of those settings shows at the next setBounds. */
class MeterBox
{
public:
    /** Neither is owned. Both areas start empty, with no rectangles. */
    MeterBox(Processor* processor, Settings* settings);
    virtual ~MeterBox();

    MeterBox(const MeterBox&) = delete;
    MeterBox& operator=(const MeterBox&) = delete;

    /** Places the box on (x, y, width, height) of `component`. */
    virtual void setBounds(juce::Component& component, int x, int y, int width, int height, int orientation) = 0;

    /** Message thread. The meter's row and the bounding box of its bars, relative to the box
        (component set); empty for a meter outside 0..5 or a row without bars. */
    juce::Rectangle<int> getMeterArea(int meter) const;
    juce::Rectangle<int> getChannelArea(int meter) const;

    /** The layout the box was last placed with (message thread). */
    const MeterLayout& getLayout() const { return laidOut; }

protected:
    /** A complete layout for the two areas, with the settings as they are now. Channel
        rectangles come relative to their meter's row; a display may move them. */
    virtual MeterLayout layout(juce::Rectangle<int> area, juce::Rectangle<int> windowArea, int orientation,
                               int heightArgument, double scaleFactor) const;

    Processor* const processor;
    Settings* const settings;
    MeterLayout laidOut;
};
