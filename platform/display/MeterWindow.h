#pragma once
// The meter display's own window on the X server: a connection of its own, a child window of
// the program's main window, and two composition buffers put on screen with MIT-SHM where the
// server has it (plain XPutImage where not). Only the drawing thread uses an object of this
// class, from opening to destruction. No X headers here, so JUCE code can include it.

#include "platform/display/PixelBuffer.h"
#include "platform/display/PixelFormat.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class MeterWindow
{
public:
    /** Connects to the server named by DISPLAY; null, with the reason in whyNot, when none. */
    static std::unique_ptr<MeterWindow> open(std::string& whyNot);
    ~MeterWindow();

    MeterWindow(const MeterWindow&) = delete;
    MeterWindow& operator=(const MeterWindow&) = delete;

    /** The connection's socket, to wait on together with other things. */
    int connectionFd() const;

    /** A new hidden child window of `parent` over `bounds` (parent pixels; at least 1 × 1),
        with the parent's visual, no background of its own (nothing erases it) and only
        exposure and structure events (the mouse passes through to the parent). Replaces any
        window made before. False when the parent is gone (no reason given) or when the window
        cannot be made or has a pixel format the display cannot draw (the reason in whyNot). */
    bool create(unsigned long parent, const PixelRect& bounds, std::string& whyNot);
    void destroy();
    bool exists() const;
    unsigned long windowId() const;
    unsigned long parentId() const;
    const PixelFormat& format() const;

    /** Moves and sizes the window (at least 1 × 1); the buffers follow at the next acquire. */
    void place(const PixelRect& bounds);
    void setVisible(bool visible);
    bool isVisible() const;

    struct Events
    {
        bool exposed = false;   // part of the window must be drawn again
        bool destroyed = false; // the window is gone (with its parent, or by anyone)
    };
    /** Handles every event that has arrived, without waiting. */
    Events processEvents();
    /** True when Xlib holds events already read from the connection (which poll cannot see). */
    bool eventsQueued() const;

    /** The composition buffer to draw the next frame into, of the window's size, once the
        server has finished reading it; the two buffers alternate. `fresh` when its pixels are
        new (zero) and must be filled whole. Nothing when there is no window. */
    struct Buffer
    {
        PixelView pixels;
        int index = 0;
        bool fresh = false;
    };
    std::optional<Buffer> acquireBuffer();

    /** Puts these parts of the buffer on screen at the same place in the window. */
    void present(const Buffer& buffer, const std::vector<PixelRect>& parts);

    /** Sends what is queued to the server. */
    void flush();

    bool usesSharedMemory() const;
    /** X errors on this connection since it was opened (the display never reports them to the
        user; tests check them). */
    int errorCount() const;

    struct Impl;

private:
    explicit MeterWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

struct _XDisplay;

/** The pixel format of an existing window's visual, as the display would draw into it (for a
    second connection that reads the window back). */
std::optional<PixelFormat> describeWindowPixels(_XDisplay* display, unsigned long window, std::string& whyNot);
