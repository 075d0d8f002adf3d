#pragma once
// A numeric setting as a horizontal slider with its value and units in an editable box.

#include <juce_gui_basics/juce_gui_basics.h>

/** The slider writes the given Value directly as it moves. The box shows the number with as
    many decimals as the step has, then the units (which carry their leading blank). A double
    click sets the double-click value. The mouse wheel is left to the page, which it scrolls. */
class SliderWithUnitsPropertyComponent : public juce::SliderPropertyComponent
{
public:
    SliderWithUnitsPropertyComponent(const juce::String& units, const juce::Value& valueToControl,
                                     const juce::String& name, double minimum, double maximum, double interval,
                                     double skewFactor, double doubleClickValue);

    juce::Slider& getSlider() { return slider; }

    /** A disabled row shows its value, greyed with its label, but its box cannot be typed
        into. */
    void enablementChanged() override;
};
