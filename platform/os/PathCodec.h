#pragma once
// File names as the program holds them, and as the system knows them. A Linux file name is any
// string of bytes: names written by an old FTP client, unpacked from a zip or copied from a disk
// formatted elsewhere are often Latin-1, which is not UTF-8. The program's strings are Unicode,
// so every name is carried there in a form that gives back its exact bytes. No JUCE here: the
// layers below the program use it too.

#include <string>

namespace kestal::pathcodec
{
/** The first and last code points that stand for a byte that is not part of valid UTF-8:
    U+F700 + the byte, for the bytes 0x80 to 0xFF (private use, so no text means them). */
constexpr char32_t firstEscape = 0xF780;
constexpr char32_t lastEscape = 0xF7FF;

/** The program's form (UTF-8) of a name or path as the system gave it. Valid UTF-8 is taken as
    it is; every byte that is not part of a valid sequence (a stray continuation byte, a lead
    byte without its continuation, an overlong form, an encoded surrogate, anything above
    U+10FFFF) becomes the code point U+F700 + that byte. A valid sequence that itself encodes
    one of those code points has each of its bytes escaped the same way, so that no two byte
    strings have the same form: fromNative(toNative(x)) is x for whatever fromNative gave. */
std::string fromNative(const std::string& bytes);

/** The bytes the system knows a name or path by, from the program's form (UTF-8): each of
    U+F780..U+F7FF becomes its byte, everything else its UTF-8. Exact for every byte string:
    toNative(fromNative(b)) is b. Bytes of the text that are not valid UTF-8 (no program string
    holds them) are passed on as they are. */
std::string toNative(const std::string& text);

/** The program's form of a name or path as people read it: each escaped byte shown as the
    Windows-1252 character of that byte, the guess that reads right most often (names made on
    Windows hold its curly quotes, dashes and euro sign at 0x80..0x9F, which Latin-1 gives to
    invisible control characters; from 0xA0 up the two agree). The five bytes Windows-1252
    leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) show as U+FFFD, the replacement character.
    Everything else stays as it is. Only for showing and for the log: it is no way back to the
    file, and two names that differ only in undefined bytes look alike. */
std::string forDisplay(const std::string& text);
} // namespace kestal::pathcodec
