#pragma once
// The "Settings" page: every setting the user can change, as rows in collapsible sections, with
// the About group beside them.

#include "ui/settingstab/AboutGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class AudioInputList;
class Processor;
class Settings;

/** Most rows bind a Value of the settings store directly. For the settings whose change must
    reach the live engine, or that the store keeps as plain numbers, the page listens and
    reacts: it re-selects the device (stopping the engine for it), resets meters and the CBS peak
    average, hands the PPM attack time to the engine and calls the store's setters. Which
    sections are open, and how far the panel is scrolled, is kept under "Properties control
    layout". Message thread only; the store, the engine and the input list outlive the page. */
class PropertiesTab : public juce::Component, private juce::Value::Listener
{
public:
    static constexpr const char* layoutKey = "Properties control layout";

    PropertiesTab(Settings& settings, Processor& processor, AudioInputList& inputs);
    ~PropertiesTab() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Enables the rows that depend on the current input. */
    void updateInputDependentItems();

    /** Puts which sections are open, and the scroll position, under "Properties control
        layout" in the settings' properties file (the page does so when it is destroyed). */
    void storeLayout();

    juce::PropertyPanel& getPanel() { return panel; }
    AboutGroup& getAboutGroup() { return *aboutGroup; }

    // The page's own copies of settings that the store keeps as plain members (or that need a
    // check before they are stored), bound to their rows.
    juce::Value refreshRateValue;    // "Refresh rate", Hz
    juce::Value scaleModeValue;      // "Scale mode": 0 absolute, 1 relative
    juce::Value referenceLevelValue; // "Reference level", LKFS
    juce::Value deviceValue;         // "Wave-in device", or "invalid" when none is stored

    /** Whether the system asks for the "Refresh Rate" row: only systems older than the ones the
        program runs on (the inputs here take no refresh rate), so never. */
    static bool wantsRefreshRateRow();

private:
    void createAboutGroup();
    void buildSections();
    void restoreLayout();
    void valueChanged(juce::Value& value) override;
    void reselectDevice();
    void watch(juce::Value& value);

    Settings& settings;
    Processor& processor;
    AudioInputList& inputs;

    juce::PropertyPanel panel;
    std::unique_ptr<AboutGroup> aboutGroup;

    // Rows that the panel owns.
    juce::PropertyComponent* refreshRateItem = nullptr;
    juce::PropertyComponent* referenceLevelItem = nullptr;
    juce::PropertyComponent* asioItem = nullptr;

    juce::Array<juce::Value*> watched; // every Value this page listens to

    JUCE_DECLARE_NON_COPYABLE(PropertiesTab)
};

/** Hands a mirror's number to the store: `store` gets it only when it is finite, and the mirror
    then shows what the store holds (`stored`), so a number out of range shows as clamped and
    one that is not finite as the value before it. */
void storeMirroredNumber(juce::Value& mirror, const std::function<void(float)>& store,
                         const std::function<float()>& stored);
