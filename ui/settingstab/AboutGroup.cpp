/*
 * Builds the About group's fixed layout once, in the constructor: a bold centred title, a label
 * holding the version line followed by the notice, and two link buttons stacked beneath it. Each
 * child's y position comes from the bottom of the child above it, so changing any one height moves
 * everything below it. The links' font depends on their height, so the links' bounds are set
 * before their font.
 */
#include "ui/settingstab/AboutGroup.h"

#include "platform/version/Version.h"

namespace
{
const juce::Colour linkColour{0xcc1111eeu};

// The program is GPL-3 because the JUCE it is built on is; the libraries are named with the
// licences of the Debian packages it links.
const char* const noticeText =
    "Loudness and levels of audio programme, live and from files: ITU-R BS.1770, "
    "EBU R 128 scales, CBS loudness, VU, PPM and true peak.\n"
    "\n"
    "Copyright \xc2\xa9 Kestal Audio. This program is free software under the GNU General Public "
    "License, version 3, and comes with no warranty.\n"
    "\n"
    "Built with JUCE 7 (GPL-3), libsoxr (LGPL-2.1+), PulseAudio's libpulse (LGPL-2.1+), the JACK "
    "library (LGPL-2.1+), FFmpeg's libavformat, libavcodec, libswresample and libavutil "
    "(GPL-2+ as Debian builds them), libFLAC, libvorbis and libogg (BSD-3-Clause). "
    "Thanks to their authors.";
} // namespace

void makeLabelBold(juce::Label& label)
{
    // Only the weight changes; the label's height and typeface stay as they were.
    label.setFont(label.getFont().boldened());
}

void setBoldHyperlinkFont(juce::HyperlinkButton& button)
{
    // Uses the height the button has at call time, so it must be called after setBounds. A 20 px
    // button gives a 14-unit font.
    const float fontHeight = juce::jlimit(0.1f, 10000.0f, (float) button.getHeight() * 0.7f);
    button.setFont(juce::Font(fontHeight, juce::Font::bold | juce::Font::underlined), false,
                   juce::Justification::horizontallyCentred);
}

juce::String AboutGroup::aboutText(const juce::String& version)
{
    // The notice holds UTF-8 bytes outside ASCII, so it is decoded explicitly rather than
    // converted as plain char data.
    return "Version " + version + "\n\n" + juce::String::fromUTF8(noticeText);
}

AboutGroup::AboutGroup()
    : juce::GroupComponent("mAboutGrp", {}),
      webLink("kestal.example.org", webAddress),
      mailLink("support@kestal.example.org", mailAddress)
{
    setSize(width, height);

    title.setText("Kestal Loudness Meter", juce::dontSendNotification);
    makeLabelBold(title);
    title.setColour(juce::Label::textColourId, juce::Colours::black);
    title.setJustificationType(juce::Justification::centred);
    title.setBounds(20, 20, 250, 15);
    addAndMakeVisible(title);

    text.setText(aboutText(getVersionString()), juce::dontSendNotification);
    text.setColour(juce::Label::textColourId, juce::Colours::black);
    text.setFont(juce::Font(13.0f));
    text.setJustificationType(juce::Justification::topLeft);
    // A scale of 1.0 stops the label from squeezing its text horizontally to make it fit.
    text.setMinimumHorizontalScale(1.0f);
    // The text spans y 55..355, which places the links at 365..385 and 385..405, inside the
    // group's height of 450.
    text.setBounds(10, title.getBottom() + 20, width - 20, 300);
    addAndMakeVisible(text);

    webLink.setBounds(20, text.getBottom() + 10, width - 20, 20);
    mailLink.setBounds(20, webLink.getBottom(), width - 20, 20);
    for (auto* link : {&webLink, &mailLink})
    {
        setBoldHyperlinkFont(*link);
        link->setColour(juce::HyperlinkButton::textColourId, linkColour);
        addAndMakeVisible(link);
    }
}
