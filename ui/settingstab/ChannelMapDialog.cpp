#include "ui/settingstab/ChannelMapDialog.h"

#include <algorithm>

namespace
{
const char* const destinationNames[ChannelMapDialog::maxDestinations] = {
    "Left", "Right", "Center", "LFE", "Left Surround", "Right Surround", "Left Back", "Right Back",
};

constexpr int none = -1;
constexpr int rowHeight = 25;
constexpr int rowPitch = 30;
constexpr int firstRowY = 45; // where the title band ends
constexpr int buttonWidth = 80;
constexpr int buttonHeight = 30;
constexpr int buttonBottomMargin = 15;
constexpr float goldenRatio = 1.618034f;
} // namespace

juce::String ChannelMapDialog::destinationName(int destination)
{
    return juce::isPositiveAndBelow(destination, maxDestinations) ? destinationNames[destination] : "";
}

ChannelMapDialog::ChannelMapDialog(const ChannelMap& mapToEdit, const juce::StringArray& channelNames)
    : map(mapToEdit), names(channelNames)
{
    for (auto* button : {&okButton, &cancelButton})
    {
        addAndMakeVisible(button);
        button->addListener(this);
    }
    okButton.addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
    cancelButton.addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));

    for (int i = 1; i <= channelNames.size(); ++i)
        values.add(i);
    names.add("None");
    values.add(none);

    numRows = std::min(map.getNumDests(), maxDestinations);
    for (int d = 0; d < numRows; ++d)
    {
        const int source = map.getSource(d);
        auto& choice = choices[(size_t) d];
        choice = source >= 0 ? source + 1 : none;
        choice.addListener(this);

        auto row = std::make_unique<juce::ChoicePropertyComponent>(choice, destinationName(d), names, values);
        // The dialog keeps the keyboard focus, so that Return and Escape reach its buttons
        // after a pick instead of opening the picked row's menu again.
        if (auto* combo = dynamic_cast<juce::ComboBox*>(row->getChildComponent(0)))
            combo->setMouseClickGrabsKeyboardFocus(false);
        addAndMakeVisible(row.get());
        rows[(size_t) d] = std::move(row);
    }

    setWantsKeyboardFocus(true);
    const int height = 100 + rowPitch * numRows;
    setSize(juce::roundToInt(goldenRatio * (float) height), height);
}

ChannelMapDialog::~ChannelMapDialog()
{
    for (int d = 0; d < numRows; ++d)
        choices[(size_t) d].removeListener(this);
    okButton.removeListener(this);
    cancelButton.removeListener(this);
}

void ChannelMapDialog::paint(juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0.0f, 0.0f, juce::Colour::greyLevel(0.6f),
                                           w / 2.0f, h, false));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 10.0f);

    g.setColour(juce::Colours::black);
    g.setFont(g.getCurrentFont().boldened().withHeight(16.0f));
    g.drawText("Select channels", 0, 5, getWidth(), firstRowY - 5, juce::Justification::centred, false);
}

void ChannelMapDialog::resized()
{
    const float w = (float) getWidth();
    const int buttonY = getHeight() - buttonBottomMargin - buttonHeight;
    okButton.setBounds(juce::roundToInt(w * 0.3f) - buttonWidth / 2, buttonY, buttonWidth, buttonHeight);
    cancelButton.setBounds(juce::roundToInt(w * 0.7f) - buttonWidth / 2, buttonY, buttonWidth, buttonHeight);

    for (int d = 0; d < numRows; ++d)
        rows[(size_t) d]->setBounds(juce::roundToInt(w * 0.05f), firstRowY + rowPitch * d, juce::roundToInt(w * 0.9f),
                                    rowHeight);
}

void ChannelMapDialog::buttonClicked(juce::Button* button)
{
    if (button == &okButton)
        acceptIfUnique();
    else if (button == &cancelButton)
        exitModalState(0);
}

// The rows' choices go into the map; a choice past the device's channels never does. The
// dialog stays open, saying nothing, while an input channel is still used twice.
void ChannelMapDialog::acceptIfUnique()
{
    for (int d = 0; d < numRows; ++d)
    {
        const int v = (int) choices[(size_t) d].getValue();
        const int source = v > 0 ? v - 1 : v;
        if (source < map.getNumSources())
            map.setSource(d, source);
    }
    if (!map.hasDuplicates())
        exitModalState(1);
}

void ChannelMapDialog::resolveDuplicate(int destination)
{
    if (juce::isPositiveAndBelow(destination, numRows))
        choices[(size_t) destination] = none;
}

// A pick moves the channel to its row: every other row that had it becomes "None" (not some
// other free channel). Picking "None" leaves the other rows alone.
void ChannelMapDialog::valueChanged(juce::Value& changed)
{
    if (names.size() <= 1)
        return; // the device has no channels: nothing can be used twice

    for (int j = 0; j < numRows; ++j)
    {
        if (!choices[(size_t) j].refersToSameSourceAs(changed))
            continue;
        const juce::var picked = choices[(size_t) j].getValue();
        if ((int) picked == none)
            return;
        for (int i = 0; i < numRows; ++i)
            if (i != j && choices[(size_t) i].getValue() == picked)
                resolveDuplicate(i);
        return;
    }
}
