#pragma once
// A private home folder for the duration of a test, so that the settings store reads and
// writes its file there and never touches the user's own.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <optional>
#include <string>

class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        // mkdtemp creates the folder atomically: test processes run side by side, and a
        // check-then-create name could hand two of them the same home.
        auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("kestal-home-XXXXXX").getFullPathName().toStdString();
        folder = juce::File(juce::String(::mkdtemp(pattern.data()) != nullptr ? pattern.c_str() : ""));
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        if (previous)
            ::setenv("HOME", previous->c_str(), 1);
        else
            ::unsetenv("HOME");
        folder.deleteRecursively();
    }

    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    juce::File getFolder() const { return folder; }

private:
    juce::File folder;
    std::optional<std::string> previous;
};

/** The message machinery that JUCE's Values and properties file post their change messages to;
    the test's thread is the message thread. */
struct MessageThreadScope
{
    juce::ScopedJuceInitialiser_GUI juce;
};
