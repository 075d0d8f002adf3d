#pragma once
// The live metering engine: the "Processor" thread that measures the blocks of the current
// audio input, and the run states in which it meters, pauses or waits for a restart.

#include "engine/processor/CurrentInputSource.h"
#include "engine/processor/MeterDisplay.h"
#include "engine/processor/MeterTable.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

struct AudioBlock;
class AudioBlockQueue;
class AudioInput;
class BS17702FilterSSE;
class BS1770Filter;
class CBSLoudnessFilter;
class ChannelMap;
class Meter;
class OversampledPeaks;
class PPM8xFilter;
class Settings;
class VUFilter;
class LogFile;

/** Owns the seven live filters, the six meters, the per-meter reset requests and the input
    peaks. The message thread calls every operation except `run`, `processBlock` and
    `testAndClearReset` (the Processor thread) and `updateInputPeaks` (the audio device thread). */
class Processor : public juce::Thread
{
public:
    enum State
    {
        stopped = 0,
        running = 1,
        paused = 2,        // another tab is shown: thread stopped, device left open
        restartPending = 3 // stopped by a settings change while paused
    };

    static constexpr int maxChannels = 8;
    // The pass's largest block: frames × channels of one interleaved block.
    static constexpr int interleavedCapacity = 19200;

    using NoticeHandler = std::function<void(const juce::String& message)>;

    /** Neither is owned; both must outlive the Processor. The log may be null (no live log).
        Every metering run (a start, or a resume) first has the log move on to a new file when
        the open one's header names other settings than the run meters with. */
    Processor(LogFile* log, Settings* settings);
    ~Processor() override;

    /** The input list; set once the application has built it. Not owned. */
    void setInputList(CurrentInputSource* inputList) { inputs = inputList; }
    CurrentInputSource* getInputList() const { return inputs; }

    /** The live display registers itself here (null unregisters); it is woken after every block.
        Returns once no wake-up of the display it replaces is still running. */
    void setMeterDisplay(MeterDisplay* display);
    /** Unregisters `display` if it is the one registered; either way it returns once no
        wake-up of it is still running, so that it may then be deleted. */
    void removeMeterDisplay(MeterDisplay* display);

    /** What the user is told when a start fails. By default a message box on the message
        thread; tests capture the text instead. */
    void setNoticeHandler(NoticeHandler handler) { notice = std::move(handler); }

    juce::Result startProcessing();
    void stopProcessing();
    void pause();
    void resume();
    void stopForReconfigure();
    int getState() const { return state; }

    /** While running or paused: when the current input stopped by itself (its device removed,
        its server gone), stops as stopProcessing does, and returns true. The meters page asks
        this on every tick of its readout timer; resume asks it first, so that a paused device
        that has gone never resumes. */
    bool stopIfInputStopped();

    /** Only while the thread is stopped: every filter back to its state after construction,
        with the window lengths and the PPM attack time of the settings. False when a window's
        memory could not be had (the filter keeps its previous window). */
    bool resetFilters();

    /** Any thread: asks the Processor thread to reset one meter (and its filter) before it
        next writes that meter. */
    void requestReset(int meter);
    /** Processor thread: true, once, for each request. */
    bool testAndClearReset(int meter);

    /** Message thread: a new "PPM attack time" (5 or 10 ms) for the running PPM filter. The
        Processor thread applies it before its next block, so it never races the pass. */
    void setPpmAttackTime(int ms);

    /** Audio device thread, before each block is queued: follows each destination channel's
        sample peak through the map, decaying per sample of the device's rate. */
    void updateInputPeaks(const float* const* inputChannelData, int numInputChannels, int numSamples,
                          const ChannelMap& map);

    /** Processor thread: measures numFrames interleaved 48 kHz frames of numChannels channels
        and publishes the results. Blocks longer than the filters take are measured in chunks. */
    void processBlock(const float* samples, int numFrames, int numChannels);

    /** The meters in meter-table order, and how many of them have one bar or one per channel. */
    Meter* getMeter(int index) const;
    int getNumMonoMeters() const { return numMonoMeters; }
    int getNumPerChannelMeters() const { return numPerChannelMeters; }

    /** Any thread: the loudness range in LU that the last pass of the BS.1770-2+ measurement
        left (0 after a reset until one is measured). */
    float getLoudnessRange() const noexcept { return loudnessRange.load(std::memory_order_relaxed); }

    /** The readers of audio files, shared by everything that opens one. Empty until the
        program registers its formats (the analysis readers) at start-up. */
    juce::AudioFormatManager& getFormats() { return formats; }

    /** The frames of one pass for a channel count: what every filter accepts in one call. */
    static int framesPerPass(int numChannels);

private:
    void run() override;
    bool measureQueuedBlock(std::unique_ptr<AudioBlock> block, AudioBlockQueue& queue, juce::Random& random);
    void interleave(const AudioBlock& block, int start, int numFrames, juce::Random& random);
    bool filtersAllocated() const;
    void stopThreadAndWait();
    void startThreadForInput(AudioInput* input);
    AudioInput* currentInput() const;
    // The pass, one chunk of a block at a time, in the order the meters are written.
    struct PassSettings;
    struct CbsValues
    {
        float min, max, average;
    };
    struct Bs1770Values
    {
        float min, max, longTerm, lra;
    };
    PassSettings readPassSettings() const;
    void measureChunk(const float* samples, int numFrames, int numChannels);
    CbsValues measureCbs(const float* samples, int numFrames, int numChannels, const PassSettings& pass);
    Bs1770Values measureLoudness(const float* samples, int numFrames, int numChannels, const PassSettings& pass);
    void measureLevels(const float* samples, const float* oversampled, int numFrames, int numChannels,
                       const PassSettings& pass, const float* channelPeaks);
    void applyPendingAttackTime();
    void wakeDisplay();
    void waitForWakes() const;

    // The filters, deleted in reverse order: the reconstructed-peak detector first, CBS last.
    std::unique_ptr<CBSLoudnessFilter> cbs;
    std::unique_ptr<BS1770Filter> bs1770;
    std::unique_ptr<BS1770Filter> bs1770Momentary;
    std::unique_ptr<BS17702FilterSSE> bs17702;
    std::unique_ptr<VUFilter> vu;
    std::unique_ptr<PPM8xFilter> ppm;
    std::unique_ptr<OversampledPeaks> truePeaks;
    bool momentaryWindowSet = false; // else it would measure over the default 10 s

    juce::OwnedArray<Meter> meters;
    std::atomic<MeterDisplay*> meterBox{nullptr};
    std::atomic<int> wakesRunning{0}; // the Processor thread is between loading meterBox and leaving wake()
    CurrentInputSource* inputs = nullptr;
    juce::AudioFormatManager formats;
    LogFile* log;
    NoticeHandler notice;

    std::atomic<int> resetFlags[::numMeters] = {};
    std::atomic<int> pendingAttackTime{0};
    std::atomic<float> loudnessRange{0.0f}; // written by the pass, read by the meters page
    int numMonoMeters = 0;
    int numPerChannelMeters = 0;
    // Linear sample peak of each destination channel: written by the device thread.
    std::atomic<float> inputPeaks[maxChannels] = {};
    Settings* settings;
    // The input and channel count of the thread's current run, set before the thread starts.
    AudioInput* runInput = nullptr;
    int runChannels = 2;
    alignas(16) float interleaved[interleavedCapacity] = {};
    int state = stopped;

    JUCE_DECLARE_NON_COPYABLE(Processor)
};
