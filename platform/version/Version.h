#pragma once
// The program's own file version, as the About box and the application report it.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** The four parts of a file version. */
struct FileVersion
{
    std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

/** The version this executable was built as (the project's version), or nothing when the
    build carries none. */
std::optional<FileVersion> readFileVersion();

/** "major.minor", then ".build" when the build is not 0 and ".revision" when the revision is
    not 0, each independently: 2.9.6.0 → "2.9.6", 3.0.0.0 → "3.0", 1.2.0.7 → "1.2.7". */
juce::String formatFileVersion(const FileVersion& version);

/** The running executable's version text, or "" when it cannot be read. */
juce::String getVersionString();
