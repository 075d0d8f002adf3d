/*
 * Opens its own Xlib connection at construction and, only when that succeeded, has countXErrors
 * tally that display's errors into the member counter until the destructor stops it just before
 * closing. info supplies the geometry that read and readScreen copy through XGetImage, with
 * describeWindowPixels giving the pixel layout: read keeps the server's raw bytes in a
 * PixelBuffer, and readScreen unpacks them to 8-bit RGB. cover and destroy end with XSync, so the
 * server has acted before they return. Every method except the constructor, the destructor and the
 * inline accessors uses the display, so callers check ok() first.
 */
#include "XTestConnection.h"

#include "platform/display/MeterWindow.h"
#include "platform/display/XErrorCount.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cstring>

XTestConnection::XTestConnection() : display(XOpenDisplay(nullptr))
{
    if (display != nullptr)
        countXErrors(display, &errors);
}

XTestConnection::~XTestConnection()
{
    if (display == nullptr)
        return;
    // Stopped while the display pointer is still open, before XCloseDisplay frees it.
    stopCountingXErrors(display);
    XCloseDisplay(display);
}

XTestConnection::WindowInfo XTestConnection::info(unsigned long window)
{
    WindowInfo result;
    XWindowAttributes a{};
    // A zero window, or one the server no longer has, returns the default result with exists false
    // and every number 0.
    if (window == 0 || !XGetWindowAttributes(display, window, &a))
        return result;
    result.exists = true;
    result.mapped = a.map_state == IsViewable;
    result.x = a.x;
    result.y = a.y;
    result.width = a.width;
    result.height = a.height;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // If the query fails, parent stays 0; the children list is freed because Xlib allocated it for
    // the caller.
    if (XQueryTree(display, window, &root, &parent, &children, &count))
    {
        result.parent = parent;
        if (children != nullptr)
            XFree(children);
    }
    return result;
}

std::optional<PixelFormat> XTestConnection::read(unsigned long window, PixelBuffer& pixels)
{
    std::string whyNot;
    const auto format = describeWindowPixels(display, window, whyNot);
    const WindowInfo w = info(window);
    // A window that is not viewable, or whose pixels cannot be described, gives nothing, and the
    // whole window is fetched from its origin.
    if (!format || !w.mapped)
        return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, (unsigned) w.width, (unsigned) w.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return std::nullopt;
    // The row copy below trusts the format's byte size, so an image stored at another size is
    // rejected; for example, depth 24 stored in 32 bits per pixel needs bytesPerPixel 4.
    if (image->bits_per_pixel != format->bytesPerPixel() * 8)
    {
        XDestroyImage(image);
        return std::nullopt;
    }
    // Rows as the server sent them: in its byte order, as the display stores its pixels.
    pixels = PixelBuffer(w.width, w.height, format->bytesPerPixel());
    const PixelView& v = pixels.view();
    // Copied row by row because bytes_per_line can be padded past width times bytes per pixel; for
    // example, 3 pixels of 3 bytes fill 9 bytes of a 12-byte row.
    for (int y = 0; y < w.height; ++y)
        std::memcpy(v.at(0, y), image->data + (std::ptrdiff_t) y * image->bytes_per_line,
                    (size_t) w.width * (size_t) v.bytesPerPixel);
    XDestroyImage(image);
    return format;
}

bool XTestConnection::readScreen(int x, int y, std::vector<std::uint8_t>& rgb, int& width, int& height)
{
    const Window root = DefaultRootWindow(display);
    std::string whyNot;
    const auto format = describeWindowPixels(display, root, whyNot);
    const WindowInfo screen = info(root);
    // width and height are clipped in place to the screen: on a 1280-wide screen, x 1200 with
    // width 200 becomes width 80.
    width = std::min(width, screen.width - x);
    height = std::min(height, screen.height - y);
    if (!format || width < 1 || height < 1)
        return false;
    XImage* image = XGetImage(display, root, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    rgb.resize((size_t) width * (size_t) height * 3);
    for (int row = 0; row < height; ++row)
    {
        const auto* in = reinterpret_cast<const std::uint8_t*>(image->data + (std::ptrdiff_t) row * image->bytes_per_line);
        std::uint8_t* out = &rgb[(size_t) row * (size_t) width * 3];
        // Each pixel is loaded in the root window's own layout and split into its red, green and
        // blue bytes.
        for (int column = 0; column < width; ++column, in += format->bytesPerPixel(), out += 3)
            format->unpack(format->load(in), out[0], out[1], out[2]);
    }
    XDestroyImage(image);
    return true;
}

unsigned long XTestConnection::cover(int x, int y, int width, int height)
{
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(display, DefaultScreen(display));
    const Window w = XCreateWindow(display, DefaultRootWindow(display), x, y, (unsigned) width, (unsigned) height, 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display, w);
    XSync(display, False);
    return w;
}

void XTestConnection::destroy(unsigned long window)
{
    XDestroyWindow(display, window);
    // Synced so that a read right after this sees what was under the window.
    XSync(display, False);
}

int XTestConnection::depth()
{
    return DefaultDepth(display, DefaultScreen(display));
}

bool XTestConnection::hasSharedMemory()
{
    return XShmQueryExtension(display) != 0;
}
