#include "engine/input/ServerTexts.h"

juce::String serverUnreachableText(const char* server)
{
    return "The sound server cannot be reached (" + juce::String(server) + "). Please start it and try again.";
}

juce::String serverNotAnsweringText(const char* server)
{
    return "The sound server does not answer (" + juce::String(server) + ").";
}
