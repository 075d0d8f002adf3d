#pragma once
// The dark look of every window of the meter: light grey text on dark backgrounds, white and
// black accents, goldenrod for what is on or active, bold tab titles and round glass tick boxes.

#include <juce_gui_basics/juce_gui_basics.h>

class MeterLookAndFeel : public juce::LookAndFeel_V2
{
public:
    static constexpr juce::uint32 goldenrod = 0xffdaa520;
    static constexpr juce::uint32 lightGrey = 0xffe6e6e6;

    MeterLookAndFeel();

    int getTabButtonBestWidth(juce::TabBarButton& button, int tabDepth) override;
    void fillTabButtonShape(juce::TabBarButton& button, juce::Graphics& g, const juce::Path& path,
                            bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar& bar, juce::Graphics& g, int w, int h) override;
    void drawTabButtonText(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;

    juce::Label* createSliderTextBox(juce::Slider& slider) override;

    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOver, bool isButtonDown) override;

    /** A row of a file browser (the "+" button's dialog) with the name as the analysis page
        shows it. JUCE hands a name that is not UTF-8 over as its bytes, which its text drawing
        makes into control characters (boxes) and drops letters of. */
    void drawFileBrowserRow(juce::Graphics& g, int width, int height, const juce::File& file, const juce::String& filename,
                            juce::Image* icon, const juce::String& fileSizeDescription,
                            const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected, int itemIndex,
                            juce::DirectoryContentsDisplayComponent& display) override;

    /** A glass sphere, goldenrod when ticked and enabled (else white), with a dot when ticked. */
    virtual void drawRoundTickBox(juce::Graphics& g, juce::Component& component, int x, int y, int w, int h,
                                  bool ticked, bool isEnabled, bool isMouseOver, bool isButtonDown);
};
