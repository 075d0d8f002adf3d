#pragma once
// Whether a file on disk is still the one whose analysis began. A file can be rewritten in
// place, cut short, appended to, or replaced by a rename (a save that writes a new file and
// moves it over the old one) while it is read: its readers then deliver silence past a new end,
// a mix of two contents, or a content that the path no longer names.

#include <juce_core/juce_core.h>

#include <string>

/** What a path names on disk at one moment: which file (device and inode), its size, and when
    its content was last written. These are what a change of the audio moves. The status-change
    time is left out on purpose: a chmod, a hard link (snapshot backups make them) or a reset
    access time moves it without touching a byte of the content. Two equal stamps taken around a
    read mean that the read saw one content (to the file system's clock tick), unless a program
    rewrote it at the same size and set its modification time back. */
struct FileStamp
{
    /** The stamp of the file the path names now; one that does not exist when there is none. */
    static FileStamp of(const juce::File& file);
    /** The same for a path given as the system's bytes. */
    static FileStamp ofNative(const std::string& path);

    bool exists = false;
    juce::uint64 device = 0;
    juce::uint64 inode = 0;
    juce::int64 size = 0;
    juce::int64 modifiedNs = 0; // content last written

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

/** Why the file stamped `now` is not the one stamped `before`, worded as the reason that a file
    is not analysed; empty when it is the same file with the same content, and when the path
    names nothing now: a file removed or moved away is still read whole through the reader that
    opened it, while a file put in its place is another content. */
juce::String changeBetween(const FileStamp& before, const FileStamp& now);
