/*
 * Button rows for the settings tab's property panel, all placed by
 * TweakedButtonPropertyComponent's resized. The channel row copies the stored map for the current
 * device and fits it to the device's channel count and the channel format. It then runs the dialog
 * modally over the top-level window, and after OK it writes the result to the settings and then to
 * the input list. The control-panel row only forwards its click to the input list when an input
 * exists.
 */
#include "ui/settingstab/ButtonPropertyComponents.h"

#include "engine/input/AudioInputList.h"
#include "engine/settings/Settings.h"
#include "ui/settingstab/ChannelMapDialog.h"

namespace
{
const juce::String ellipsis = juce::String::charToString((juce::juce_wchar) 0x2026);
}

TweakedButtonPropertyComponent::TweakedButtonPropertyComponent(const juce::String& name)
    : juce::ButtonPropertyComponent(name, false)
{
}

void TweakedButtonPropertyComponent::resized()
{
    // Child 0 is the button the base class creates. In a 400 px wide row it gets x 180 and width
    // 160.
    if (auto* button = getChildComponent(0))
        button->setBoundsRelative(0.45f, 0.05f, 0.4f, 0.9f);
}

ChannelMapPropertyComponent::ChannelMapPropertyComponent(AudioInputList& inputList, Settings& store)
    : TweakedButtonPropertyComponent("Channels"), inputs(inputList), settings(store)
{
}

juce::String ChannelMapPropertyComponent::getButtonText() const
{
    return "Channels" + ellipsis;
}

void ChannelMapPropertyComponent::buttonClicked()
{
    AudioInput* input = inputs.getCurrentInput();
    if (input == nullptr)
        return;

    const juce::String deviceName = inputs.getDeviceName();
    // The dialog's rows offer these names, so the map's source count is set from the same list.
    const juce::StringArray channelNames = input->getChannelNames(deviceName);
    // The stored map, rebuilt as the identity map only when the device's channel count or the
    // channel format no longer fit it.
    ChannelMap map = settings.getChannelMap(deviceName);
    map.setup(channelNames.size(), settings.getChannelCount());

    ChannelMapDialog dialog(map, channelNames);
    // The dialog is a local added to the top-level window. It stays there only while the modal
    // loop runs and is destroyed when this method returns.
    auto* window = getTopLevelComponent();
    window->addAndMakeVisible(dialog);
    dialog.setCentrePosition(juce::roundToInt((float) window->getWidth() * 0.35f),
                             juce::roundToInt((float) window->getHeight() * 0.4f));

    // The loop runs the program's messages: this row may be gone when it returns.
    juce::Component::SafePointer<ChannelMapPropertyComponent> self(this);
    // The result is 1 after OK with no channel used twice, and 0 after Cancel.
    const int result = dialog.runModalLoop();
    // A deleted row's references to the settings and input list are not touched.
    if (self == nullptr || result == 0)
        return;
    // The settings store the map first; the input then gets the same map.
    settings.setChannelMap(dialog.getMap());
    inputs.setChannelMap(dialog.getMap());
}

ASIOControlPanelPropertyComponent::ASIOControlPanelPropertyComponent(AudioInputList& inputList)
    : TweakedButtonPropertyComponent("JACK"), inputs(inputList)
{
}

juce::String ASIOControlPanelPropertyComponent::getButtonText() const
{
    return "JACK Control Panel" + ellipsis;
}

void ASIOControlPanelPropertyComponent::buttonClicked()
{
    // Without a current input there is no driver to ask, so the click does nothing.
    if (inputs.getCurrentInput() != nullptr)
        inputs.showControlPanel();
}
