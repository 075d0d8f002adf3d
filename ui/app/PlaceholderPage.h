#pragma once
// A page whose controls are not built yet: the dark page background alone.

#include <juce_gui_basics/juce_gui_basics.h>

class PlaceholderPage : public juce::Component
{
public:
    PlaceholderPage() { setOpaque(true); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff404040)); }
};
