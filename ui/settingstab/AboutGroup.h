#pragma once
// The About group of the settings tab: the product's title, its version, the licence and the
// acknowledgements, and two links.

#include "ui/lookandfeel/LinkButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A group named "mAboutGrp" without a caption, 290 × 450 px. Its children keep the bounds they
    are given here when the tab later resizes the group: a narrow group clips them. */
class AboutGroup : public juce::GroupComponent
{
public:
    static constexpr int width = 290;
    static constexpr int height = 450;
    static constexpr const char* webAddress = "https://kestal.example.org/";
    static constexpr const char* mailAddress = "mailto:support@kestal.example.org";

    AboutGroup();

    /** "Version " and the running program's version, two line breaks, then the notice and the
        acknowledgements. */
    static juce::String aboutText(const juce::String& version);

    juce::Label& getTitle() { return title; }
    juce::Label& getText() { return text; }
    LinkButton& getWebLink() { return webLink; }
    LinkButton& getMailLink() { return mailLink; }

private:
    juce::Label title{"about1"};
    juce::Label text{"about2"};
    LinkButton webLink;
    LinkButton mailLink;
};

/** The label's own font, made bold. */
void makeLabelBold(juce::Label& label);

/** Bold and underlined at 0.7 × the button's present height (within JUCE's 0.1 … 10000), centred
    across, and not rescaled when the button is resized later. */
void setBoldHyperlinkFont(juce::HyperlinkButton& button);
