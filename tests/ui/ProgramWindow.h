#pragma once
// Waiting for the real program's window to appear on a test's X server.

#include "AppProcess.h"
#include "XClient.h"

#include <optional>
#include <string>

/** Polls the server until the program's window with this title is mapped; nothing when the
    program ends first or the time runs out. */
inline std::optional<Window> waitForProgramWindow(XClient& x, AppProcess& app, const std::string& title, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (auto window = x.findWindow(title))
            return window;
        if (app.waitForExit(50))
            return std::nullopt;
    }
    return std::nullopt;
}
