#pragma once
// The analysed files' paths at the program's edges: the system's bytes for every call that
// touches the disk, the program's form of the names the system gives, the readable form for
// what people see, and the stored form in the settings. A path inside the program is always
// its reversible form (kestal::pathcodec): a name that is not UTF-8 keeps its bytes there as
// escapes.

#include <juce_core/juce_core.h>

#include <string>

namespace filenames
{
/** The bytes the system knows a path by, for any call that takes a path. */
std::string native(const juce::String& path);
inline std::string native(const juce::File& file)
{
    return native(file.getFullPathName());
}

/** The program's form of a name or path as the system gave it. */
juce::String fromNative(const std::string& bytes);

/** A path that JUCE handed over holding the system's bytes as they were, in the program's
    form. A drop's URI is decoded to the bytes of its path, which JUCE keeps as they are, UTF-8
    or not: such a path opens the file, but it is not the path by which the watched folder or
    the stored list knows that file, and it does not show as its name. A path in the program's
    form already comes back as it is. */
juce::String programPath(const juce::String& path);

/** A name or path as people read it: on the analysis page and in the log, the same way every
    time. A byte that is not part of UTF-8 shows as its Windows-1252 character (Latin-1's from
    0xA0 up; U+FFFD for the five bytes Windows-1252 leaves undefined). */
juce::String forDisplay(const juce::String& text);

/** Puts a path into a stored list's element as its text, so that the list reads as it always
    did. XML reads a carriage return in text as a line feed: a path with one is also kept in an
    attribute, which keeps it exactly. */
void storePath(juce::XmlElement& element, const juce::String& path);
/** The path an element of a stored list holds, whichever way it was stored. */
juce::String storedPath(const juce::XmlElement& element);
} // namespace filenames
