#include "ui/settingstab/SliderWithUnitsPropertyComponent.h"

SliderWithUnitsPropertyComponent::SliderWithUnitsPropertyComponent(const juce::String& units,
                                                                   const juce::Value& valueToControl,
                                                                   const juce::String& name, double minimum,
                                                                   double maximum, double interval,
                                                                   double skewFactor, double doubleClickValue)
    : juce::SliderPropertyComponent(valueToControl, name, minimum, maximum, interval, skewFactor, false)
{
    slider.setTextValueSuffix(units);
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, slider.getTextBoxWidth(), slider.getTextBoxHeight());
    slider.setDoubleClickReturnValue(true, doubleClickValue);
    // The wheel scrolls the settings page: a slider that took it would change a setting when
    // the user only meant to scroll past it.
    slider.setScrollWheelEnabled(false);
}

void SliderWithUnitsPropertyComponent::enablementChanged()
{
    // The base repaints the row, whose label is drawn greyed while it is disabled: without it
    // the label keeps its old shade until something else repaints the row.
    juce::SliderPropertyComponent::enablementChanged();
    // isEnabled() is false while any parent is disabled, too.
    slider.setTextBoxIsEditable(isEnabled());
}
