#pragma once

#include <juce_core/juce_core.h>

/** Tells the user something went wrong: a native box with an OK button, titled with the
    application's name. Boxes belong to the message thread, so it is posted there from any
    thread, which also keeps the caller out of a modal loop. */
void showUserNotice(const juce::String& text);
