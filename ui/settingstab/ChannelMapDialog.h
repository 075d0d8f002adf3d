#pragma once
// The dialog that chooses which input channel of the current device feeds each measured
// channel: one row per destination, each offering the device's channel names or "None".

#include "engine/input/ChannelMap.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/** Edits a copy of one device's map. Picking a channel for one row clears every other row that
    had it; OK ends the modal state with 1 only when no input channel is used twice, Cancel ends
    it with 0. Return and Escape are the two buttons' shortcuts. After OK the caller reads the
    map. Message thread only. */
class ChannelMapDialog : public juce::Component,
                         private juce::Button::Listener,
                         private juce::Value::Listener
{
public:
    static constexpr int maxDestinations = 8;

    /** The map must already have the device's channel count as its source count. */
    ChannelMapDialog(const ChannelMap& mapToEdit, const juce::StringArray& channelNames);
    ~ChannelMapDialog() override;

    /** The working copy: after OK, the map to store. */
    const ChannelMap& getMap() const { return map; }

    /** A destination row's choice: an input channel 1..n, or -1 for "None". */
    juce::Value& getChoice(int destination) { return choices[(size_t) destination]; }
    juce::Button& getOkButton() { return okButton; }
    juce::Button& getCancelButton() { return cancelButton; }

    /** Sets a destination row to "None". */
    void resolveDuplicate(int destination);

    /** The label of destination 0..7: "Left", "Right", "Center", "LFE", … */
    static juce::String destinationName(int destination);

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void buttonClicked(juce::Button* button) override;
    void valueChanged(juce::Value& value) override;
    void acceptIfUnique();

    ChannelMap map;
    juce::TextButton okButton{"OK"};
    juce::TextButton cancelButton{"Cancel"};
    std::array<juce::Value, maxDestinations> choices;
    std::array<std::unique_ptr<juce::ChoicePropertyComponent>, maxDestinations> rows;
    juce::StringArray names;
    juce::Array<juce::var> values;
    int numRows = 0;

    JUCE_DECLARE_NON_COPYABLE(ChannelMapDialog)
};
