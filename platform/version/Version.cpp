/*
 * Turns the KESTAL_VERSION macro, when the build defines one, into a FileVersion and formats that
 * as text. parseVersion accepts one to four dot-separated decimal parts, each fitting 16 bits, and
 * leaves missing parts at zero, so "2.9.6" gives {2, 9, 6, 0}. Anything malformed gives no
 * version, and getVersionString then returns an empty string.
 */
#include "platform/version/Version.h"

#include <cstdlib>

namespace
{
// KESTAL_VERSION is the project's version as the build system knows it, "major.minor[.patch[.tweak]]".
std::optional<FileVersion> parseVersion(const char* text)
{
    const auto parts = juce::StringArray::fromTokens(juce::String(text), ".", "");
    if (parts.isEmpty() || parts.size() > 4)
        return std::nullopt;
    std::uint16_t numbers[4] = {};
    for (int i = 0; i < parts.size(); ++i)
    {
        // An empty part, as in "1..2", fails here. The five-digit limit keeps getIntValue from
        // overflowing, so "99999" reaches the check below and "123456" never does; 65535 is the
        // largest part accepted.
        if (!parts[i].containsOnly("0123456789") || parts[i].isEmpty() || parts[i].length() > 5)
            return std::nullopt;
        const int n = parts[i].getIntValue();
        if (n > 0xffff)
            return std::nullopt;
        numbers[i] = (std::uint16_t) n;
    }
    return FileVersion{numbers[0], numbers[1], numbers[2], numbers[3]};
}
} // namespace

std::optional<FileVersion> readFileVersion()
{
#ifdef KESTAL_VERSION
    return parseVersion(KESTAL_VERSION);
#else
    return std::nullopt;
#endif
}

juce::String formatFileVersion(const FileVersion& v)
{
    juce::String text = juce::String(v.major) + "." + juce::String(v.minor);
    if (v.build != 0)
        text << "." << juce::String(v.build);
    if (v.revision != 0)
        text << "." << juce::String(v.revision);
    return text;
}

juce::String getVersionString()
{
    const auto version = readFileVersion();
    return version ? formatFileVersion(*version) : juce::String();
}
