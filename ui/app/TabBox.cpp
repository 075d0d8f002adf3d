#include "ui/app/TabBox.h"

#include "engine/processor/Processor.h"
#include "ui/app/PlaceholderPage.h"
#include "ui/settingstab/PropertiesTab.h"
#include "ui/sponsor/KestalTab.h"

TabBox::TabBox(juce::Component&, Settings& settings, Processor& engine, LogFile&, AudioInputList& inputs)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), processor(engine)
{
    setTabBarDepth(30);
    setName("Tab bar");

    const juce::Colour tabColour(0x00000000);
    addTab("Meters", tabColour, new PlaceholderPage(), true);
    addTab("Analysis", tabColour, new PlaceholderPage(), true);
    addTab("Settings", tabColour, new PropertiesTab(settings, engine, inputs), true);
    addTab("Kestal", tabColour, new KestalTab(), true);
}

void TabBox::currentTabChanged(int newCurrentTabIndex, const juce::String&)
{
    if (newCurrentTabIndex == metersPage)
        processor.resume();
    else if (processor.getState() == Processor::running)
        processor.pause();
}

juce::TabBarButton* TabBox::createTabButton(const juce::String& tabName, int tabIndex)
{
    auto* button = juce::TabbedComponent::createTabButton(tabName, tabIndex);
    if (button->getComponentEffect() != nullptr)
    {
        button->setComponentEffect(nullptr);
        button->repaint();
    }
    return button;
}
