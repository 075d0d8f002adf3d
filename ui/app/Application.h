#pragma once
// The program's root: the start-up checks, the top-level objects in their fixed order, and
// an orderly shutdown.

#include "ui/app/QuitSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class AppWindow;
class AudioInputList;
class DisplayLoss;
class LogFile;
class MeterLookAndFeel;
class Processor;
class Settings;

class Application : public juce::JUCEApplication
{
public:
    Application();
    /** Deletes window, log, Processor, input list, settings and look and feel, in this order. */
    ~Application() override;

    const juce::String getApplicationName() override { return "Kestal Loudness Meter"; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;

    /** True when no screen has fewer than 16 bits per pixel. */
    static bool isColourDepthSufficient(const std::vector<int>& screenDepths);

    AppWindow* getWindow() const { return window.get(); }

private:
    /** Says why the program cannot run (standard error, and a blocking box when a window can
        be opened at all) and asks to quit; nothing has been created yet. */
    void showFatalError(const juce::String& text, bool canShowBox);
    bool checkMachine();
    void createObjects();
    /** What the destructor writes, written at once: first thing at quitting, and for a program
        that ends without a quit because the X server went away under it. Uses neither the
        server nor the message loop. */
    void writeSettingsNow();

    QuitSignals quitSignals;

    // Deleted in reverse order: the look and feel outlives every component, the settings
    // outlive everything that reads them.
    std::unique_ptr<MeterLookAndFeel> lookAndFeel;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AudioInputList> inputList;
    std::unique_ptr<Processor> processor;
    std::unique_ptr<LogFile> log;
    std::unique_ptr<AppWindow> window;

    // Until the quit has written the settings, a lost X server writes them first.
    std::unique_ptr<DisplayLoss> displayLoss;
};
