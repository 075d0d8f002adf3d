#pragma once
// The "Meters" page: the live meter display with a reset button beside each meter, the
// long-term and loudness-range readouts, the power button and the log toggle.

#include "ui/meters/DirectDrawMeterBox.h"
#include "ui/meters/MeterButtons.h"
#include "ui/meters/MeterTabLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class LogFile;
class Processor;
class Settings;

class MeterTab : public juce::Component, public juce::Button::Listener, public juce::MultiTimer
{
public:
    static constexpr int readoutTimer = 2;
    static constexpr int readoutIntervalMs = 20;

    /** `window` is the top-level component whose native window the display draws in. None of
        the objects is owned. */
    MeterTab(juce::Component& window, Settings& settings, Processor& processor, LogFile& log);
    ~MeterTab() override;

    /** Starts audio, and the live log when the toggle is on; true when audio runs. */
    bool startAudio();
    /** Stops audio and the live log, and clears the meters and readouts. */
    void stopAudio();
    /** Every meter, the CBS peak average and the filters, while the Processor thread is stopped. */
    void resetMeters();
    void resetLraReadout();
    /** The readout timer's work: a label's text is set only when its value changed. */
    void updateReadouts();
    void updateLayout();

    /** Makes the page show what the engine does: when audio is not running (a start or resume
        that failed, a device that stopped by itself), the power button is off, and the meters,
        the readouts, the readout timer and the log are stopped as by the power button. */
    void showEngineState();

    void paint(juce::Graphics& g) override;
    void resized() override { updateLayout(); }
    void visibilityChanged() override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback(int timerId) override;

    // For tests and the tab box.
    bool isAudioRunning() const;
    PowerButton& getPowerButton() { return powerButton; }
    juce::ToggleButton& getLogToggle() { return logToggle; }
    ResetButton& getResetButton(int meter) { return *resetButtons[(size_t) meter]; }
    ResetButton& getLraResetButton() { return lraReset; }
    juce::Label& getLongTermReadout() { return longTermReadout; }
    juce::Label& getLraReadout() { return lraReadout; }
    juce::Label& getLraLabel() { return lraLabel; }
    DirectDrawMeterBox& getDisplay() { return *display; }
    juce::Rectangle<int> getMeterArea() const { return meterArea; }

    /** The readout texts: one decimal, or empty below the readout's floor. */
    static juce::String longTermText(float value);
    static juce::String lraText(float value);

private:
    void startLog();
    void stopLog();
    float longTermValue() const;

    Processor& processor;
    juce::Component& window;
    Settings& settings;
    PowerButton powerButton;
    std::unique_ptr<DirectDrawMeterBox> display;
    juce::Rectangle<int> meterArea;
    std::array<std::unique_ptr<ResetButton>, numMeters> resetButtons;
    ResetButton lraReset;
    juce::ToggleButton logToggle{"Write to log file"};
    LogFile& log;
    juce::Label longTermReadout{"mLongTermReadout"};
    float lastLongTerm = 0.0f;
    juce::Label lraReadout{"mLRAReadout", "0"};
    juce::Label lraLabel{"mLRALabel", "LRA"};
    float lastLra = 0.0f;
};
