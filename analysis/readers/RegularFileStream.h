#pragma once
// A JUCE input stream over a file opened as a regular file (kestal::RegularFile), so that the
// formats' readers, the checksum and the checks all read the file that was checked, whatever
// its path names meanwhile.

#include "platform/os/RegularFile.h"

#include <juce_core/juce_core.h>

#include <memory>

/** Reads as juce::FileInputStream does, at a position of its own: several streams may read
    the one descriptor, each on its own thread. */
class RegularFileStream : public juce::InputStream
{
public:
    explicit RegularFileStream(std::shared_ptr<const kestal::RegularFile> file);

    const std::shared_ptr<const kestal::RegularFile>& getFile() const noexcept { return file; }

    /** The file's size now, as juce::FileInputStream gives it. */
    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    /** The bytes read; 0 at the end of the file and after a failed read. */
    int read(void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;

private:
    const std::shared_ptr<const kestal::RegularFile> file;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE(RegularFileStream)
};
