#pragma once
// A second connection to the X server for the tests of the meter display: it reads windows
// back as the server holds them, covers and uncovers them, and counts its own X errors. No X
// headers here, so JUCE test code can include it.

#include "platform/display/PixelBuffer.h"
#include "platform/display/PixelFormat.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

class XTestConnection
{
public:
    /** Connects to DISPLAY; ok() says whether that worked. */
    XTestConnection();
    ~XTestConnection();

    XTestConnection(const XTestConnection&) = delete;
    XTestConnection& operator=(const XTestConnection&) = delete;

    bool ok() const { return display != nullptr; }
    int errorCount() const { return errors.load(); }

    struct WindowInfo
    {
        bool exists = false;
        bool mapped = false; // viewable: mapped and every ancestor mapped
        int x = 0, y = 0, width = 0, height = 0;
        unsigned long parent = 0;
    };
    WindowInfo info(unsigned long window);

    /** The window's pixels in its own format (nothing when it is gone or not viewable). */
    std::optional<PixelFormat> read(unsigned long window, PixelBuffer& pixels);

    /** A part of the screen as 8-bit RGB rows (for screenshots); limited to the screen. */
    bool readScreen(int x, int y, std::vector<std::uint8_t>& rgb, int& width, int& height);

    /** A plain window of this connection's own over a rectangle of the screen, above every other
        (no window manager moves it), mapped and on screen when this returns. */
    unsigned long cover(int x, int y, int width, int height);
    void destroy(unsigned long window);

    /** The screen's default depth and whether the server offers MIT-SHM. */
    int depth();
    bool hasSharedMemory();

private:
    _XDisplay* display = nullptr;
    std::atomic<int> errors{0};
};
