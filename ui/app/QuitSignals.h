#pragma once
// Turns the system's requests to end the program (SIGTERM from a logout, systemctl or kill;
// SIGHUP from a closed terminal) into an orderly quit on the message thread, as JUCE already
// does for SIGINT, so that shutdown runs and the settings are written.

#include <functional>

class QuitSignals
{
public:
    /** Installs the handlers; `onQuitRequest` runs on the message thread for each request.
        One instance at a time. */
    explicit QuitSignals(std::function<void()> onQuitRequest);
    /** Restores the default handlers. */
    ~QuitSignals();

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void drain();

    std::function<void()> onQuit;
    int pipeEnds[2] = {-1, -1};
};
