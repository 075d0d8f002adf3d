#pragma once
// The one settings store: every setting the program keeps between runs.

#include "analysis/engine/AnalysisFileList.h"
#include "engine/input/ChannelMap.h"
#include "engine/settings/SharedNumberSource.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** Wraps the properties file "Kestal audio loudness meter.properties" in the folder "Kestal" of
    the user's application-data folder. The constructor loads every key with its default and
    corrects values out of range; the destructor writes every key back, so the file holds the
    settings of the last orderly shutdown. Only the analysis list's files and checksums are
    written while the program runs, soon after each file's analysis has finished, so that a
    program that ends without quitting does not log those files again at its next start; the
    message thread only copies their paths and checksums for it, and the file is read and
    written on a thread of its own (see ReportingPropertiesFile). Leftovers of saves cut short
    are removed at the start. Created, changed and destroyed on the message thread.

    Reading from other threads: the plain numbers are atomics, and the numeric Values keep their
    number in an atomic of their source that the get... functions read; so the Processor,
    display, log and analysis threads read settings without a lock and never see a half-written
    value. Controls bind to a Value by referring their own Value to the store's (never the other
    way round, which would detach the store's Value from its source). */
class Settings
{
public:
    Settings();
    virtual ~Settings();

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    /** ~/.config/Kestal/Kestal audio loudness meter.properties (the user's application-data
        folder; JUCE's own default on Linux would be ~/Kestal). */
    static juce::File getSettingsFile();

    /** Where an unreadable settings file was kept before defaults replaced it, or a
        non-existent file when the settings loaded normally. */
    juce::File getSetAsideFile() const { return setAsideFile; }

    /** Where the settings are read from and written to: the settings file, or the file at the
        end of its links when it is a link (the link stays a link). */
    juce::File getStoreFile() const { return storeFile; }

    /** What the user must be told about the settings file, naming it: that it could not be
        read and where it was kept, that the settings at its path were not read and will not
        be saved, or that its folder cannot be written, so that nothing will be saved. Empty
        when the file loaded and can be saved, or when there was none yet. The store writes it
        to standard error too; showing it is the application's business. A save that fails
        later is said on standard error. */
    juce::String getLoadNotice() const { return loadNotice; }

    /** Writes every setting to the file at once, as the destructor does: at quitting, before
        the window goes, and for a program that ends without destroying the store. Waits for a
        write of the analysis list under way first, and drops one not begun: the whole set
        holds the list as it is now. Needs neither the display nor the message loop. */
    void writeNow();

    /** How soon after a file's analysis has finished the analysis list's files and checksums
        are in the settings file, at the latest (plus the write itself, in the background). */
    static constexpr int analysisFilesStoreDelayMs = 1000;

    /** Clamps to -31..-5 LKFS and derives referenceOffset from the scale mode. */
    void setReferenceLevel(float level);

    /** Stores the mode unchecked: 0 (absolute) zeroes referenceOffset, 1 (relative) sets it to
        the reference level, any other mode leaves it. */
    void setScaleMode(int mode);

    /** Clamps to 20..100 Hz and derives refreshIntervalMs. */
    void setRefreshRate(float rate);

    /** Replaces the first stored map with the same device name (compared with case), or
        appends a copy. */
    void setChannelMap(const ChannelMap& map);

    /** A copy of the first stored map of the device, else the stereo identity map named after
        the device (which is not stored). */
    ChannelMap getChannelMap(const juce::String& deviceName) const;

    void setMetersEnabledBit2(bool on);

    // Any thread: the numbers the Values hold.
    double getCbsMeterGain() const noexcept { return numberOf(cbsMeterGain); }
    double getCbsPeakAveragingSeconds() const noexcept { return numberOf(cbsPeakAveragingSeconds); }
    double getVuMeterGain() const noexcept { return numberOf(vuMeterGain); }
    int getPpmAttackTime() const noexcept { return intOf(ppmAttackTime); }
    int getBs1770Mode() const noexcept { return intOf(bs1770Mode); }
    double getBs1770IntegrationSeconds() const noexcept { return numberOf(bs1770IntegrationSeconds); }
    double getLraIntegrationTime() const noexcept { return numberOf(lraIntegrationTime); }
    int getGraphMode() const noexcept { return intOf(graphMode); }
    double getLoudnessAlarmLevel() const noexcept { return numberOf(loudnessAlarmLevel); }
    double getPeakAlarmLevel() const noexcept { return numberOf(peakAlarmLevel); }
    double getLoggingInterval() const noexcept { return numberOf(loggingInterval); }
    int getScaleRange() const noexcept { return intOf(scaleRange); }

    /** Any thread: the live channel format, 2, 6 or 8, whatever the Value was set to, so that
        nothing sized for eight channels is indexed past them. */
    int getChannelCount() const noexcept;

    // The keys each member holds are in quotes. Numeric Values: see the get... functions.
    juce::Value autostart { shared() };                // "Autostart"
    juce::Value waveInDevice;                          // "Wave-in device": the device's name
    juce::Value cbsMeterGain { shared() };             // "CBS meter gain", dB
    juce::Value cbsPeakAveragingSeconds { shared() };  // "CBS meter peak averaging seconds"
    juce::Value vuMeterGain { shared() };              // "VU meter gain", dB
    juce::Value ppmAttackTime { shared() };            // "PPM attack time", ms: 5 or 10
    juce::Value bs1770Mode { shared() };               // "ITU BS.1770 mode": 0 -1, 1 -2+
    juce::Value bs1770IntegrationSeconds { shared() }; // "ITU BS.1770 integration seconds"
    juce::Value lraIntegrationTime { shared() };       // "LRA integration time", s

    // Changed only through setRefreshRate.
    std::atomic<float> refreshRate { 100.0f };      // "Refresh rate", Hz
    std::atomic<float> refreshIntervalMs { 10.0f }; // derived: what a live block counts as

    juce::Value channelCount { shared() };       // "Channel count": 2, 6 or 8
    juce::Value graphMode { shared() };          // "Graph mode": 1 line graph, 2 histogram
    juce::Value loudnessAlarmLevel { shared() }; // "Loudness Alarm Level", LU
    juce::Value peakAlarmLevel { shared() };     // "Peak Alarm Level", dBFS

    /** Other parts keep their own keys in it ("Analysis files", "Properties control layout"). */
    std::unique_ptr<juce::PropertiesFile> propertiesFile;

    juce::Value loggingInterval { shared() };   // "Logging interval", s
    std::atomic<bool> loggingEnabled { false }; // "Logging enabled"
    juce::String windowBoundaries;              // "Window boundaries"
    juce::Value scaleRange { shared() };        // "Scale range": 1 "EBU +9 Scale", 2 "EBU +18 Scale"

    // The analysis file list's two settings, kept here until the list itself joins the store.
    juce::Value folderWatch;                     // "Folder Watch": a folder's full path
    juce::Value folderWatchEnabled { shared() }; // "Folder Watch Enabled"

    juce::Colour integratedGraphColour;    // "Integrated Loudness Graph Color 2"
    juce::Colour cbsGraphColour;           // "CBS Graph Color 2"
    std::atomic<int> metersEnabled { 63 }; // "Meters enabled": one bit per meter

    // Changed only through setReferenceLevel and setScaleMode.
    std::atomic<float> referenceOffset { 0.0f }; // derived: subtracted from loudness values
    std::atomic<float> referenceLevel { -20.0f }; // "Reference level", LKFS
    std::atomic<int> scaleMode { 0 };             // "Scale mode": 0 absolute, 1 relative

    std::vector<ChannelMap> channelMaps; // "Channel maps", in load-then-append order

    // The analysis file list. Its folder Values refer to the two above; it stores itself under
    // "Analysis files" when the store is destroyed, and that key alone soon after each file's
    // analysis has finished: the other keys in the file stay those of the last orderly
    // shutdown.
    AnalysisFileList analysisFiles { &referenceOffset, &loudnessAlarmLevel, &peakAlarmLevel, &bs1770IntegrationSeconds };

private:
    /** A one-shot on the message thread, never pushed back while it runs. */
    struct OneShot final : juce::Timer
    {
        explicit OneShot(std::function<void()> f) : action(std::move(f)) {}
        void timerCallback() override { action(); }
        std::function<void()> action;
    };

    juce::File storeFile;
    juce::File setAsideFile;
    juce::String loadNotice;
    bool willBeSaved = true; // false when the start said the settings will not be saved
    OneShot listStore { [this] { storeAnalysisFiles(); } };

    static juce::Value shared();
    static const SharedNumberSource& sourceOf(const juce::Value& value) noexcept;
    static double numberOf(const juce::Value& value) noexcept { return sourceOf(value).getNumber(); }
    static int intOf(const juce::Value& value) noexcept { return sourceOf(value).getInt(); }

    void setAsideUnreadableFile();
    void tell(const juce::String& text);
    void load();
    void save();
    void loadChannelMaps();
    void saveChannelMaps();
    void storeAnalysisFilesSoon();
    void storeAnalysisFiles();
};
