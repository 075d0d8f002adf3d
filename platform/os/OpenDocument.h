#pragma once
// Opening a web page or a new e-mail in the desktop's own program.

#include <juce_core/juce_core.h>

/** Hands an http, https or mailto address to the desktop's opener (xdg-open), as one argument
    with no shell in between, and reaps the child in the background. False, with nothing
    started, for any other kind of address or when the opener cannot be started. */
bool openDocument(const juce::String& address);
