#pragma once
// The live meter display: six meters drawn by a thread of their own, "DirectDrawMeterBox",
// into a child window of the main window, woken by the Processor after every block.

#include "engine/processor/MeterDisplay.h"
#include "platform/display/WakeSignal.h"
#include "ui/meters/DirectDrawDevice.h"
#include "ui/scale/MeterBox.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class MeterWindow;

/** Threads: the message thread creates, places, shows and destroys the box; the Processor
    thread (and anyone else) only wakes it; the drawing thread alone talks to the X server, on
    a connection of its own, and draws every frame. The message thread hands over what it wants
    (a new layout with all its images already drawn, the parent window, visibility) under the
    lock and wakes the thread, which takes it whole before its next frame; the drawing thread
    reads the meters without a lock. */
class DirectDrawMeterBox : public MeterBox, public juce::Thread, public MeterDisplay
{
public:
    /** `owner` is the component whose native window parents the display's child window (the
        main window); none of the three is owned. Registers with the Processor and starts the
        drawing thread. */
    DirectDrawMeterBox(juce::Component& owner, Processor* processor, Settings* settings);

    /** Unregisters from the Processor (no wake-up is still running when this returns), then
        ends the drawing thread: signal, wake, wait. The thread destroys its window itself. */
    ~DirectDrawMeterBox() override;

    /** Places the display on (x, y, width, height) of `component` and draws every image for
        the new size and settings. A width or height below 1 changes nothing. Every orientation
        gives the stacked rows. */
    void setBounds(juce::Component& component, int x, int y, int width, int height, int orientation) override;

    /** Shows or hides the child window (the meters page does this with its own visibility). */
    void showWindow(bool show);

    /** After a reset of the meters: only the drawing thread draws, so this draws nothing
        itself; the next frame shows the meters' reset values (nothing). */
    void clearMeters();

    /** Any thread, never blocks: draw a frame now. Wake-ups that come while a frame is being
        drawn give one more frame, however many they are. */
    void wake() override;

    // What the drawing thread has done, for tests and the benchmark.
    int getFramesDrawn() const { return framesDrawn.load(); }
    unsigned long getWindowId() const { return windowId.load(); }
    int getXErrorCount() const { return xErrors.load(); }
    bool usesSharedMemory() const { return sharedMemory.load(); }
    /** Why the display draws nothing, if it cannot (no X server, a visual it cannot draw). */
    juce::String getProblem() const;

protected:
    /** The base layout, with every channel rectangle moved by its meter row's position. */
    MeterLayout layout(juce::Rectangle<int> area, juce::Rectangle<int> windowArea, int orientation,
                       int heightArgument, double scaleFactor) const override;

private:
    class PeerWatcher;
    struct Drawing;

    void run() override;
    void applyWanted(Drawing& d);
    void placeWindow(Drawing& d, unsigned long parent, bool visible);
    void drawFrame(Drawing& d);
    void readMeters(MeterReadings& readings) const;
    void peerChanged();
    unsigned long nativeParent() const;
    void reportProblem(const std::string& text);

    juce::Component& owner;
    std::unique_ptr<PeerWatcher> peerWatcher;
    WakeSignal wakeSignal;

    // What the message thread wants; the drawing thread takes it.
    mutable std::mutex lock;
    struct Wanted
    {
        unsigned long parent = 0;
        bool visible = false;
        std::unique_ptr<DirectDrawDevice> device; // a new layout not taken yet
    } wanted;
    juce::String problem;

    std::atomic<int> framesDrawn{0};
    std::atomic<unsigned long> windowId{0};
    std::atomic<int> xErrors{0};
    std::atomic<bool> sharedMemory{false};
};
