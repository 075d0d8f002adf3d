#pragma once
// The two buttons of the meters page: the round power button that starts and stops audio, and
// the circular double arrow beside each meter that resets it.

#include <juce_gui_basics/juce_gui_basics.h>

/** A toggling button showing the power symbol on a white (off) or goldenrod (on) background. */
class PowerButton : public juce::DrawableButton
{
public:
    PowerButton();
};

/** White circling arrows on no background, scaled up under the mouse and down while pressed. */
class ResetButton : public juce::Button
{
public:
    ResetButton();

    /** The symbol's path in a unit square, before it is scaled onto the button. */
    static juce::Path makeSymbol();

protected:
    void paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;
};
