#pragma once
// The program's main window: a framed desktop window holding the tab box, the logo and the
// sponsor line.

#include "platform/display/XEventWake.h"
#include "ui/app/TabBox.h"
#include "ui/lookandfeel/LinkButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class AudioInputList;
class LogFile;
class Processor;
class Settings;

/** Where the sponsor line's label and link go in a content of the given size: centred side by
    side on the strip below the tab box, or the link alone, centred, when the two do not fit. */
struct SponsorStrip
{
    juce::Rectangle<int> label, link;
    bool labelVisible = true;
};
SponsorStrip layoutSponsorStrip(int width, int height, int tabBottom, int labelWidth, int linkWidth);

/** The black content of the window: the tab box, the logo at the right end of the tab bar,
    and the sponsor line centred below the tabs. */
class AppWindowContent : public juce::Component
{
public:
    static constexpr const char* sponsorText = "Kestal Loudness Meter is made by Kestal Audio:";
    static constexpr const char* sponsorAddress = "https://kestal.example.org/";

    AppWindowContent(juce::Component& window, Settings& settings, Processor& processor, LogFile& log,
                     AudioInputList& inputs);

    void paint(juce::Graphics& g) override;
    void resized() override;

    TabBox& getTabBox() { return tabBox; }
    juce::Label& getSponsorLabel() { return sponsorLabel; }
    juce::HyperlinkButton& getSponsorLink() { return sponsorLink; }

private:
    TabBox tabBox;
    juce::Image logo;
    juce::Label sponsorLabel{"mKestalTelevisionLabel", sponsorText};
    LinkButton sponsorLink{sponsorAddress, sponsorAddress};
};

class AppWindow : public juce::DocumentWindow
{
public:
    static constexpr int defaultWidth = 720;
    static constexpr int defaultHeight = 700;
    static constexpr int minimumSize = 500;    // whatever sets the bounds
    static constexpr int minimumDragSize = 600; // what the user can drag it down to

    /** Built hidden, with its pages, at its stored bounds brought onto a display (see
        fitWindowState), or centred; the application shows it. None of the objects is owned. */
    AppWindow(Processor& processor, LogFile& log, Settings& settings, AudioInputList& inputs);

    /** Stores the bounds under "Window boundaries"; the settings write them when deleted. */
    ~AppWindow() override;

    /** Both keep "Window boundaries" current while the window lives, so that settings written
        without a shutdown (the X server gone) hold them too. */
    void moved() override;
    void resized() override;
    void closeButtonPressed() override;

    TabBox& getTabBox();

private:
    void centreOnMainDisplay();
    void restoreStoredBounds();
    void rememberBounds();

    Settings& settings;
    bool remembering = false; // from the end of construction to the start of destruction
    std::unique_ptr<juce::ComponentBoundsConstrainer> constrainer;
    XEventWake eventWake; // a click on a still pointer is read when it comes, not at the next event
};
