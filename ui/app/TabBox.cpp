/*
 * Builds the main window's pages and ties the live engine to the visible page. Showing the meters
 * resumes the Processor and refreshes the meter page's state display. Showing any other page
 * pauses the Processor when it is running. Each page is handed to the tabbed component with
 * deletion on, so the component owns it. The Page enum indices must match the order of the addTab
 * calls.
 */
#include "ui/app/TabBox.h"

#include "analysis/tab/FileAnalysisTab.h"
#include "engine/processor/Processor.h"
#include "ui/meters/MeterTab.h"
#include "ui/settingstab/PropertiesTab.h"
#include "ui/sponsor/KestalTab.h"

TabBox::TabBox(juce::Component& window, Settings& settings, Processor& engine, LogFile& log, AudioInputList& inputs)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), processor(engine)
{
    setTabBarDepth(30);
    setName("Tab bar");

    // Fully transparent, so the tab colour adds nothing of its own to the look and feel's drawing.
    const juce::Colour tabColour(0x00000000);
    addTab("Meters", tabColour, new MeterTab(window, settings, engine, log), true);
    addTab("Analysis", tabColour, new FileAnalysisTab(settings, engine), true);
    addTab("Settings", tabColour, new PropertiesTab(settings, engine, inputs), true);
    addTab("Kestal", tabColour, new KestalTab(), true);
}

void TabBox::currentTabChanged(int newCurrentTabIndex, const juce::String&)
{
    if (newCurrentTabIndex == metersPage)
    {
        processor.resume();
        // A resume that had to restart the device may have failed: the page shows what is true.
        if (auto* meters = dynamic_cast<MeterTab*>(getTabContentComponent(metersPage)))
            meters->showEngineState();
    }
    else if (processor.getState() == Processor::running)
        processor.pause();
}

void TabBox::storeSettingsPageLayout()
{
    if (auto* page = dynamic_cast<PropertiesTab*>(getTabContentComponent(settingsPage)))
        page->storeLayout();
}

juce::TabBarButton* TabBox::createTabButton(const juce::String& tabName, int tabIndex)
{
    auto* button = juce::TabbedComponent::createTabButton(tabName, tabIndex);
    // Takes away any effect the default button was given, and repaints only when one was removed.
    if (button->getComponentEffect() != nullptr)
    {
        button->setComponentEffect(nullptr);
        button->repaint();
    }
    return button;
}
