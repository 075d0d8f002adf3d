#pragma once

#include <juce_core/juce_core.h>

class AudioInput;

// What the Processor needs of the list of audio inputs: the input of the selected device, and
// opening it with its stored channel map. The input list implements it; the Processor reaches
// the current input through it to attach itself and to reset and clear the input's queue.
class CurrentInputSource
{
public:
    virtual ~CurrentInputSource() = default;

    // The input that lists the selected device, or null when no device is selected.
    virtual AudioInput* getCurrentInput() = 0;

    // Applies the stored channel map and opens the selected device; a failure carries the
    // text to show the user.
    virtual juce::Result openCurrentInput() = 0;
};

