#pragma once
// What the tests of the real program share: a home folder and a private X server for it, its
// settings file there, written as a run of the program leaves it, and its window, waited for as
// it starts.

#include "AppProcess.h"
#include "PrivateXServer.h"
#include "engine/TemporaryHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// Last: X11's headers define names (None, Status) that JUCE's and GoogleTest's use.
#include "XClient.h"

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

/** The program's window, once it shows; nothing when the program ends or the time runs out. */
inline std::optional<Window> waitForWindow(AppProcess& app, XClient& x)
{
    std::optional<Window> window;
    for (int i = 0; i < 600 && !window && !app.waitForExit(50); ++i)
        window = x.findWindow("Kestal Loudness Meter");
    return window;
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
