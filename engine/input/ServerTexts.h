#pragma once
// What the user is told of a sound server that cannot be reached or does not answer. Each text
// names the server, so that the user starts (or wakes) the right one.

#include <juce_core/juce_core.h>

/** The servers the inputs stand on, by the names their users know them by. */
constexpr const char* pulseAudioServer = "PulseAudio";
constexpr const char* jackServer = "JACK";

/** No server runs (or none lets the program in). */
juce::String serverUnreachableText(const char* server);

/** The server runs but gave no answer within the few seconds the program waits: it is
    stopped, or hung. */
juce::String serverNotAnsweringText(const char* server);
