#pragma once
// The settings tab's button rows: the channel-map editor and the pro-audio driver's control panel.

#include <juce_gui_basics/juce_gui_basics.h>

class AudioInputList;
class Settings;

/** A button row whose button sits at 45 % of the row's width, 40 % wide, and fires on release. */
class TweakedButtonPropertyComponent : public juce::ButtonPropertyComponent
{
public:
    explicit TweakedButtonPropertyComponent(const juce::String& name);

    void resized() override;
};

/** "Channels…": edits the selected device's channel map in the channel-map dialog, run modally
    over the window; after OK the map is stored and applied to the input (which re-opens a
    playing device). Does nothing without a current input. */
class ChannelMapPropertyComponent : public TweakedButtonPropertyComponent
{
public:
    ChannelMapPropertyComponent(AudioInputList& inputs, Settings& settings);

    juce::String getButtonText() const override;
    void buttonClicked() override;

private:
    AudioInputList& inputs;
    Settings& settings;
};

/** Opens the control panel of the current pro-audio driver. The settings tab enables the row
    only while the current input has one; JACK has none, so on this system it stays disabled. */
class ASIOControlPanelPropertyComponent : public TweakedButtonPropertyComponent
{
public:
    explicit ASIOControlPanelPropertyComponent(AudioInputList& inputs);

    juce::String getButtonText() const override;
    void buttonClicked() override;

private:
    AudioInputList& inputs;
};
