#pragma once
// Checks on the settings file made before JUCE's XML parser sees it. That parser recurses once
// per level of nesting (a few thousand levels overflow the stack) and follows a document type's
// external entities to any file, FIFOs and devices included: a damaged or planted settings
// file could otherwise stop the program from ever starting.

#include <juce_core/juce_core.h>

namespace settingsfile
{
enum class State
{
    absent,     // nothing there yet: defaults, and the file is created at the first save
    readable,   // a regular file whose XML is safe to parse
    notRegular, // a FIFO, a device, a folder, or a link to one: never opened
    unreadable  // too deeply nested, or declaring a document type
};

/** Elements nest at most this deep. The store's own files nest five deep. */
constexpr int deepestNesting = 64;

/** What is at the path; a regular file is read once to check its XML. */
State inspect(const juce::File& file);

/** True when the text, read as XML, nests its elements at most `deepestNesting` deep and
    declares no document type. Counts tags without parsing, so any text can be given. */
bool isSafeXml(const juce::String& text);
} // namespace settingsfile
