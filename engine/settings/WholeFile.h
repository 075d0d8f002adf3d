#pragma once
// Replacing a file with new contents only once they are on the disk whole.

#include <juce_core/juce_core.h>

namespace settingsfile
{
/** Writes `bytes` to a new file beside `file` and renames it over `file`, or leaves `file`
    exactly as it was. The new file is named as JUCE's TemporaryFile names it (the name
    without extension, "_temp", a random number in lower-case hex, the extension), so that
    removeLeftoverSaves finds one that a kill or a power loss left behind. Every write is
    checked and a short one continued, and the file is flushed to the disk and closed without
    an error before it takes the old one's place: on a full disk, or past the process's file
    size limit, the write ends short or fails and JUCE's own save would rename the part that
    fit over the settings. A file that is there keeps its permissions; a new one gets 0644
    less the umask. Links are not followed: `file` is where the new file goes. The folder is
    synchronised after the rename, so that the new name survives a power loss too.

    On failure the new file is removed, and the result holds the system's reason ("No space
    left on device", "File too large", "Permission denied", "Not a directory"). */
juce::Result writeWhole(const juce::File& file, const juce::MemoryBlock& bytes);

/** A name writeWhole may give its new file beside `file`, drawn at random. */
juce::File temporaryFileBeside(const juce::File& file);
} // namespace settingsfile
