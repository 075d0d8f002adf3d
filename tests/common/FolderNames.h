#pragma once
// What a test finds in a folder: every name, hidden ones too, sorted, in a form that a failed
// check prints readably.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <string>
#include <vector>

inline std::vector<std::string> namesIn(const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        names.push_back(entry.getFileName().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

/** The names of a folder that holds `file` and nothing else. */
inline std::vector<std::string> onlyTheName(const juce::File& file)
{
    return { file.getFileName().toStdString() };
}
