#pragma once
// What the tests of the real program share: a home folder and a private X server for it, its
// settings file there, written as a run of the program leaves it, and its window, waited for as
// it starts.

#include "analysis/engine/AnalysisFileList.h"
#include "analysis/engine/FileNames.h"
#include "engine/TemporaryHome.h"

#include "AppProcess.h"
#include "PrivateXServer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Last: X11's headers define names (None, Status) that JUCE's and GoogleTest's use.
#include "ProgramWindow.h"

constexpr int startTimeoutMs = 60000; // a sanitizer build on a loaded machine starts slowly
constexpr int analysisTimeoutMs = 120000; // a few files analysed under a sanitizer, the machine loaded

inline juce::File settingsFileOf(const juce::File& home)
{
    return home.getChildFile(".config/Kestal/Kestal audio loudness meter.properties");
}

/** The settings file of a run that left these values, as the program writes it. */
inline bool writeSettings(const juce::File& home, const std::vector<std::pair<juce::String, juce::String>>& values)
{
    const auto settingsFile = settingsFileOf(home);
    juce::XmlElement properties("PROPERTIES");
    for (const auto& [name, text] : values)
    {
        auto* value = properties.createNewChildElement("VALUE");
        value->setAttribute("name", name);
        value->setAttribute("val", text);
    }
    return settingsFile.getParentDirectory().createDirectory() && properties.writeTo(settingsFile);
}

/** The program's window, once it shows drawn; nothing when the program ends or the time runs out. */
inline std::optional<Window> waitForWindow(AppProcess& app, XClient& x)
{
    return waitForProgramWindow(x, app, "Kestal Loudness Meter", startTimeoutMs);
}

/** The stored list of the settings file on disk: each path, by its bytes, with its checksum
    ("" when it has none). */
inline std::map<std::string, juce::String> storedList(const juce::File& home)
{
    std::map<std::string, juce::String> files;
    const auto stored = juce::parseXML(settingsFileOf(home));
    if (stored == nullptr)
        return files;
    // JUCE keeps a value that is XML as the element itself.
    for (auto* value : stored->getChildIterator())
        if (value->getStringAttribute("name") == AnalysisFileList::stateKey && value->getFirstChildElement() != nullptr)
            for (auto* file : value->getFirstChildElement()->getChildIterator())
                files[filenames::native(filenames::storedPath(*file))] = file->getStringAttribute("checksum");
    return files;
}

/** The real program's home folder and a private X server with a client on it. */
class ProgramUnderX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KESTAL_REQUIRE_XVFB();
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(x.isOpen());
    }

    TemporaryHome home;
    PrivateXServer server;
    XClient x{server.displayName()};
};
