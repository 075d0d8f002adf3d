#pragma once
// What an MP3 file's first frame says of the whole stream: the Xing frame (named "Info" for a
// constant bit rate) that LAME and FFmpeg write, or the VBRI frame of Fraunhofer's encoders.
// Read from the file's own bytes, as untrusted input.

#include "platform/os/RegularFile.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace mp3
{
/** The whole stream, as the tag in its first frame states it. */
struct StreamTag
{
    const char* name = "";       // "Xing", "Info" or "VBRI"
    juce::int64 frameStart = 0;  // where the frame that carries the tag begins in the file
    juce::int64 streamBytes = 0; // the bytes of MPEG frames from that frame on; 0: not stated
};

/** The tag of the file's first frame, looked for where the decoder looks: at the first byte
    after the ID3v2 tags that open the file, in a frame of MPEG audio Layer III; Xing after
    the frame's side information, VBRI 32 bytes after its header. Nothing when that frame
    carries neither, or there is no such frame there. */
std::optional<StreamTag> findStreamTag(const kestal::RegularFile& file);
} // namespace mp3
