#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// A file that takes text at its end whole or not at all, each piece on the disk before append
// returns. A log line is either there or not: when the disk fills in the middle of a piece, what
// went in is cut off again, so the next piece never starts inside a broken one. A failed append
// leaves the file usable; the next one is tried afresh, so writing resumes once there is room.
// Not thread-safe: one thread at a time.
class AppendFile
{
public:
    // Opens the file for writing at its end, creating it when it does not exist.
    explicit AppendFile (const juce::File& file);
    ~AppendFile();

    bool isOpen() const noexcept    { return fd >= 0; }

    // Appends the bytes and flushes them through the system's buffers. False when any part
    // could not be written; the file then ends where it ended before.
    bool append (const char* data, size_t numBytes);

    // The file's length as far as whole pieces go.
    juce::int64 getLength() const noexcept { return end; }

private:
    bool cutBack();

    int fd = -1;
    juce::int64 end = 0;
    bool tailToCut = false; // a failed piece is still on the disk: cut it off before the next

    JUCE_DECLARE_NON_COPYABLE (AppendFile)
};
