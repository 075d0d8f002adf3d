#pragma once
// A hyperlink that opens its address through the desktop's opener, never through a shell.

#include "platform/os/OpenDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

class LinkButton : public juce::HyperlinkButton
{
public:
    /** Shows `text` and opens `address` (an http, https or mailto address) when clicked. */
    LinkButton(const juce::String& text, const juce::String& address)
        : juce::HyperlinkButton(text, juce::URL(address)), target(address)
    {
    }

    const juce::String& getAddress() const { return target; }

protected:
    void clicked() override { openDocument(target); }

private:
    juce::String target;
};
