/*
 * Reads the shared file through readAt at this stream's own position, so several streams on one
 * descriptor never move each other; a failed or empty read returns 0 and leaves the position
 * unchanged.
 */
#include "analysis/readers/RegularFileStream.h"

RegularFileStream::RegularFileStream(std::shared_ptr<const kestal::RegularFile> opened) : file(std::move(opened))
{
    jassert(file != nullptr);
}

juce::int64 RegularFileStream::getTotalLength()
{
    // A negative size counts as an empty file.
    return juce::jmax(juce::int64(0), static_cast<juce::int64>(file->size()));
}

bool RegularFileStream::isExhausted()
{
    return position >= getTotalLength();
}

int RegularFileStream::read(void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0)
        return 0;
    const auto got = file->readAt(destBuffer, static_cast<size_t>(maxBytesToRead), position);
    if (got <= 0)
        return 0;
    position += got;
    return static_cast<int>(got);
}

bool RegularFileStream::setPosition(juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;
    // A position past the end is kept; isExhausted then says yes.
    position = newPosition;
    return true;
}
