#pragma once
// The tab bar of the main window with its four pages, and the pause of the live engine while
// the meters are not shown.

#include <juce_gui_basics/juce_gui_basics.h>

class AudioInputList;
class LogFile;
class Processor;
class Settings;

class TabBox : public juce::TabbedComponent
{
public:
    enum Page
    {
        metersPage = 0,
        analysisPage = 1,
        settingsPage = 2,
        sponsorPage = 3
    };

    /** Builds the four pages; the first, "Meters", becomes the current one. `window` is the
        top-level component whose native window the meter display draws in. None of the
        objects is owned; all must outlive the tab box. */
    TabBox(juce::Component& window, Settings& settings, Processor& processor, LogFile& log, AudioInputList& inputs);

    /** "Meters" resumes the engine (a paused one, or one with a restart pending); any other
        page pauses it when it is running: the device stays open, the Processor thread stops. */
    void currentTabChanged(int newCurrentTabIndex, const juce::String& newCurrentTabName) override;

    /** Has the settings page put its layout into the settings, as it does when destroyed. */
    void storeSettingsPageLayout();

protected:
    juce::TabBarButton* createTabButton(const juce::String& tabName, int tabIndex) override;

private:
    Processor& processor;
};
