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

/** Where the settings at `file` really lie: `file` itself unless it is a symbolic link, else the
    file at the end of its chain of links (people keep their configuration in one folder under
    version control and link to it from here). A relative link is read from the folder that
    holds it, as the system reads it. The end may not exist yet: the settings are created
    there. A chain that does not end (a loop, or more links than the system follows) gives its
    last link, which inspect() finds no regular file. */
juce::File followLinks(const juce::File& file);

/** Empty when a file can be made beside `file`, as a save makes its temporary file there (the
    folder is created first when missing, as a save creates it); else why not, in the system's
    words ("Permission denied", "Not a directory", "Read-only file system"). Made and removed at
    once: a real write, so that it answers for every user, root included. */
juce::String whyNotWritable(const juce::File& file);

/** How long a save's temporary file stays unchanged at the most while the save goes on: a save
    writes the whole file at once and renames it over the settings within the same call, in
    milliseconds. One older than this belongs to a save that was cut short. */
constexpr int leftoverAgeSeconds = 60;

/** Removes, beside `file`, what a save of it that was cut short (the program killed, the power
    gone) leaves there for good, once nothing has changed it for `leftoverAgeSeconds`: the
    temporary file of a save (the name without extension, "_temp", a random number in
    lower-case hex, the extension; JUCE's own save, which earlier versions used, adds a count
    from 2 when that name was taken) and the probe of whyNotWritable.
    Only regular files with exactly those names; nothing else in the folder is touched. A
    younger one may be another instance's save under way. Gives the number removed. */
int removeLeftoverSaves(const juce::File& file);

/** Renames `file` to a name beside it that nothing has yet: `file` + ".unreadable", else
    ".unreadable-2", "-3" and so on, never replacing a file kept before. The file it now is, or
    File() when it could not be moved. */
juce::File moveAside(const juce::File& file);

/** True when the text, read as XML, nests its elements at most `deepestNesting` deep and
    declares no document type. Counts tags without parsing, so any text can be given. */
bool isSafeXml(const juce::String& text);
} // namespace settingsfile
