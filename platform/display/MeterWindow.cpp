/*
 * Drives the meter display's window over an Xlib connection of its own. `open` connects and checks
 * for MIT-SHM. `create` makes a hidden child of the given parent with the parent's visual and
 * works out its `PixelFormat`. `acquireBuffer` and `present` then take turns with two XImage
 * buffers that the caller draws into and puts on screen. Shared-memory puts are counted per buffer
 * and counted down as completion events arrive through `processEvents` or `drainCompletions`. A
 * buffer with puts still pending is handed out only after an `XSync` has made the server finish
 * with it. X errors are only counted, and each creation step compares that count before and after
 * an `XSync` to see whether it failed.
 */
#include "platform/display/MeterWindow.h"
#include "platform/display/XErrorCount.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace
{
// The last matching entry wins. The result is 0 when the list is missing or has no such depth, and
// `describe` then rejects it, since it accepts only 16 or 32.
int bitsPerPixelOfDepth(Display* display, int depth)
{
    int count = 0;
    int bits = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count))
    {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == depth)
                bits = formats[i].bits_per_pixel;
        XFree(formats);
    }
    return bits;
}

// Only the TrueColor class is accepted. `ImageByteOrder` tells `describe` whether the server's
// pixels are least significant byte first, so it can decide whether to swap them against the
// host's order.
std::optional<PixelFormat> formatOf(Display* display, const XWindowAttributes& attributes, std::string& whyNot)
{
    const Visual* v = attributes.visual;
    return PixelFormat::describe(v->c_class == TrueColor, attributes.depth,
                                 bitsPerPixelOfDepth(display, attributes.depth), (std::uint32_t) v->red_mask,
                                 (std::uint32_t) v->green_mask, (std::uint32_t) v->blue_mask,
                                 ImageByteOrder(display) == LSBFirst, whyNot);
}

/** One composition buffer: an XImage over shared memory or over memory of its own. */
struct ImageBuffer
{
    // Points either at shared memory or into `memory`; `releaseBuffer` clears `data` before
    // `XDestroyImage`, so Xlib frees neither.
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    // True only after `XShmAttach` succeeded with no new X error; it makes `present` use
    // `XShmPutImage` and count the put.
    bool shared = false;
    // Backs plain images only; it stays empty for shared ones.
    std::vector<std::uint8_t> memory;
    int pendingPuts = 0; // shared-memory puts whose completion has not arrived

    PixelView view(int bytesPerPixel) const
    {
        // The stride is `bytes_per_line`, which can be larger than width × bytes per pixel because
        // of row padding.
        return {reinterpret_cast<std::uint8_t*>(image->data), image->width, image->height, image->bytes_per_line,
                bytesPerPixel};
    }
};
} // namespace

struct MeterWindow::Impl
{
    Display* display = nullptr;
    // Counted by the handler that `countXErrors` installs; each creation step compares it before
    // and after an `XSync` to tell whether its requests failed.
    std::atomic<int> errors{0};
    int completionEvent = -1; // the event type of MIT-SHM completions, -1 without MIT-SHM
    // True only with the extension; `makeBuffer` turns it off for good after the first shared
    // buffer that cannot be made.
    bool sharedMemoryWorks = false;

    Window window = 0;
    Window parent = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    // Empty until `create` succeeds; `format()` dereferences it, so it needs a successful `create`
    // first.
    std::optional<PixelFormat> format;
    // Both sides are at least 1; `acquireBuffer` compares them with a buffer's image size to
    // decide whether to make the buffer again.
    PixelRect bounds;
    // Mirrors the last map or unmap, so `setVisible` sends nothing when the state does not change.
    bool visible = false;

    std::array<ImageBuffer, 2> buffers;
    // Flips between 0 and 1 at each acquire, so one buffer can be drawn while the other is still
    // being put.
    int nextBuffer = 0;

    // The buffers are released while the connection is still open, because detaching a segment
    // needs the server. The window is destroyed before error counting stops and the connection
    // closes.
    ~Impl()
    {
        releaseBuffers();
        destroyWindow();
        stopCountingXErrors(display);
        XCloseDisplay(display);
    }

    // Does nothing without a window. After `XDestroyWindow`, `forgetPendingPuts` syncs, so the
    // server has handled the destroy before the counts are cleared.
    void destroyWindow()
    {
        if (window == 0)
            return;
        XFreeGC(display, gc);
        XDestroyWindow(display, window);
        window = 0;
        gc = nullptr;
        forgetPendingPuts();
    }

    // Once the server has handled every request sent so far, nothing reads the buffers any
    // more: puts to a window destroyed meanwhile failed and never complete.
    void forgetPendingPuts()
    {
        // Waits for the server to handle every request, so completions for finished puts are
        // queued before the drain below.
        XSync(display, False);
        drainCompletions();
        for (auto& b : buffers)
            b.pendingPuts = 0;
    }

    // Takes only completion events from the queue, without blocking, and leaves exposures and
    // destroy notifications for `processEvents`. Without MIT-SHM, `completionEvent` is -1 and the
    // loop does nothing.
    void drainCompletions()
    {
        XEvent event;
        while (completionEvent >= 0 && XCheckTypedEvent(display, completionEvent, &event))
            completed(reinterpret_cast<const XShmCompletionEvent&>(event));
    }

    void completed(const XShmCompletionEvent& done)
    {
        // Matches on `shmseg` to count down the buffer whose segment was read; the `> 0` check
        // keeps a late completion, arriving after `forgetPendingPuts`, from taking a count below
        // zero.
        for (auto& b : buffers)
            if (b.shared && b.segment.shmseg == done.shmseg && b.pendingPuts > 0)
                --b.pendingPuts;
    }

    void releaseBuffer(ImageBuffer& b)
    {
        if (b.image == nullptr)
            return;
        if (b.shared)
        {
            XShmDetach(display, &b.segment);
            // The server must have detached before `shmdt` unmaps the segment here; the segment
            // itself was already marked for removal, so it goes with this last detach.
            XSync(display, False);
            shmdt(b.segment.shmaddr);
        }
        b.image->data = nullptr; // not Xlib's to free
        XDestroyImage(b.image);
        // Resetting to a default `ImageBuffer` frees `memory` and clears `shared` and `segment`.
        b = ImageBuffer{};
    }

    void releaseBuffers()
    {
        // With a window, puts could still be reading the buffers, so the server is synced first.
        // Without one, `destroyWindow` has already forgotten them.
        if (window != 0)
            forgetPendingPuts();
        for (auto& b : buffers)
            releaseBuffer(b);
    }

    bool makeSharedBuffer(ImageBuffer& b, int width, int height)
    {
        // With no data, `XShmCreateImage` only works out the layout. The segment is then sized
        // `bytes_per_line` × height: 300 pixels of 4 bytes give 1200 bytes a row, and 100 rows
        // give 120000 bytes.
        XImage* image = XShmCreateImage(display, visual, (unsigned) depth, ZPixmap, nullptr, &b.segment,
                                        (unsigned) width, (unsigned) height);
        if (image == nullptr)
            return false;
        b.segment.shmid = shmget(IPC_PRIVATE, (size_t) image->bytes_per_line * (size_t) height, IPC_CREAT | 0600);
        if (b.segment.shmid < 0)
        {
            XDestroyImage(image);
            return false;
        }
        // `shmat` returns (char*)-1 on failure, which the next steps check before using the
        // address.
        b.segment.shmaddr = image->data = static_cast<char*>(shmat(b.segment.shmid, nullptr, 0));
        b.segment.readOnly = False;
        const int before = errors.load();
        // `XShmAttach` is asynchronous. The `XSync` below makes any error it causes arrive, so a
        // changed error count means the server did not attach, for example because it cannot reach
        // this memory.
        const bool attached = image->data != reinterpret_cast<char*>(-1) && XShmAttach(display, &b.segment);
        XSync(display, False);
        // Marked for removal at once: the segment goes with the last detach, even if the
        // program dies.
        shmctl(b.segment.shmid, IPC_RMID, nullptr);
        if (!attached || errors.load() != before)
        {
            // Clearing `data` keeps `XDestroyImage` from freeing shared memory; the caller then
            // falls back to a plain buffer.
            if (image->data != reinterpret_cast<char*>(-1))
                shmdt(image->data);
            image->data = nullptr;
            XDestroyImage(image);
            b.segment = {};
            return false;
        }
        b.image = image;
        b.shared = true;
        return true;
    }

    bool makePlainBuffer(ImageBuffer& b, int width, int height)
    {
        XImage* image = XCreateImage(display, visual, (unsigned) depth, ZPixmap, 0, nullptr, (unsigned) width,
                                     (unsigned) height, 32, 0);
        if (image == nullptr)
            return false;
        // Zero-filled, so a fresh plain buffer starts at zero as the header promises.
        b.memory.assign((size_t) image->bytes_per_line * (size_t) height, 0);
        image->data = reinterpret_cast<char*>(b.memory.data());
        b.image = image;
        return true;
    }

    bool makeBuffer(ImageBuffer& b, int width, int height)
    {
        if (sharedMemoryWorks && makeSharedBuffer(b, width, height))
            return true;
        sharedMemoryWorks = false; // a server that refused once (a remote one, say) stays refused
        return makePlainBuffer(b, width, height);
    }
};

std::unique_ptr<MeterWindow> MeterWindow::open(std::string& whyNot)
{
    // A separate connection from JUCE's, named by DISPLAY. `whyNot` is set only when the
    // connection fails.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        whyNot = "The meter display cannot connect to the X server.";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    // Failures are found by a status check after XSync; the errors are only counted.
    countXErrors(display, &impl->errors);
    if (XShmQueryExtension(display))
    {
        // The completion event type is the extension's event base plus the `ShmCompletion` offset;
        // `processEvents` and `drainCompletions` recognise completions by it.
        impl->completionEvent = XShmGetEventBase(display) + ShmCompletion;
        impl->sharedMemoryWorks = true;
    }
    return std::unique_ptr<MeterWindow>(new MeterWindow(std::move(impl)));
}

MeterWindow::MeterWindow(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

MeterWindow::~MeterWindow() = default;

int MeterWindow::connectionFd() const
{
    return ConnectionNumber(impl->display);
}

bool MeterWindow::create(unsigned long parent, const PixelRect& bounds, std::string& whyNot)
{
    Impl& m = *impl;
    // The old window goes first, so after any false return there is no window.
    m.destroyWindow();
    m.parent = parent;

    XWindowAttributes parentAttributes{};
    // `XGetWindowAttributes` fails when the parent no longer exists. The caller then gets an empty
    // reason, which tells it apart from the failures below.
    if (parent == 0 || !XGetWindowAttributes(m.display, parent, &parentAttributes))
    {
        whyNot.clear(); // JUCE has destroyed it and is making a new one
        return false;
    }
    auto format = formatOf(m.display, parentAttributes, whyNot);
    if (!format)
        return false;

    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None; // nothing erases the window: only the drawing thread draws it
    attributes.border_pixel = 0;
    attributes.colormap = parentAttributes.colormap;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    // `CWColormap` is included only when the parent has a colormap to share.
    const unsigned long mask = CWBackPixmap | CWBorderPixel | CWEventMask | (attributes.colormap != None ? CWColormap : 0);

    const int before = m.errors.load();
    // Both sides are raised to 1 because the X server rejects windows of width or height 0.
    const Window window = XCreateWindow(m.display, parent, bounds.x, bounds.y, (unsigned) std::max(1, bounds.width),
                                        (unsigned) std::max(1, bounds.height), 0, parentAttributes.depth, InputOutput,
                                        parentAttributes.visual, mask, &attributes);
    // The sync makes any error from `XCreateWindow` arrive before the count is compared; reading
    // the attributes back confirms that the window exists.
    XSync(m.display, False);
    XWindowAttributes created{};
    if (window == 0 || m.errors.load() != before || !XGetWindowAttributes(m.display, window, &created))
    {
        // The id may have been issued even when creation failed; the sync brings in any error from
        // destroying it now, not later.
        if (window != 0)
            XDestroyWindow(m.display, window);
        XSync(m.display, False);
        whyNot = "The meter display's window could not be created.";
        return false;
    }

    // Buffers are kept only while format, visual and depth stay the same, since their XImages were
    // laid out for those; a change of size is handled later, in `acquireBuffer`.
    if (m.format != format || m.visual != parentAttributes.visual || m.depth != parentAttributes.depth)
        m.releaseBuffers();
    XGCValues values{};
    // The GC asks for no GraphicsExpose or NoExpose events, so none reach `processEvents`.
    values.graphics_exposures = False;
    m.window = window;
    m.gc = XCreateGC(m.display, window, GCGraphicsExposures, &values);
    m.visual = parentAttributes.visual;
    m.depth = parentAttributes.depth;
    m.format = format;
    m.bounds = {bounds.x, bounds.y, std::max(1, bounds.width), std::max(1, bounds.height)};
    // A new window starts unmapped; `setVisible` maps it.
    m.visible = false;
    return true;
}

void MeterWindow::destroy()
{
    impl->destroyWindow();
}

bool MeterWindow::exists() const
{
    return impl->window != 0;
}

unsigned long MeterWindow::windowId() const
{
    return impl->window;
}

unsigned long MeterWindow::parentId() const
{
    return impl->parent;
}

const PixelFormat& MeterWindow::format() const
{
    return *impl->format;
}

void MeterWindow::place(const PixelRect& bounds)
{
    Impl& m = *impl;
    // Uses the same clamping as `create`, so an unchanged rectangle sends nothing. The buffers
    // take the new size at their next acquire.
    const PixelRect wanted{bounds.x, bounds.y, std::max(1, bounds.width), std::max(1, bounds.height)};
    if (m.window == 0 || wanted == m.bounds)
        return;
    XMoveResizeWindow(m.display, m.window, wanted.x, wanted.y, (unsigned) wanted.width, (unsigned) wanted.height);
    m.bounds = wanted;
}

void MeterWindow::setVisible(bool visible)
{
    Impl& m = *impl;
    if (m.window == 0 || visible == m.visible)
        return;
    // `XMapRaised` also puts the window above its siblings.
    if (visible)
        XMapRaised(m.display, m.window);
    else
        XUnmapWindow(m.display, m.window);
    m.visible = visible;
}

bool MeterWindow::isVisible() const
{
    return impl->window != 0 && impl->visible;
}

MeterWindow::Events MeterWindow::processEvents()
{
    Impl& m = *impl;
    Events events;
    // `XPending` flushes and reads whatever has arrived without waiting; the loop ends when the
    // queue is empty.
    while (XPending(m.display) > 0)
    {
        XEvent event;
        XNextEvent(m.display, &event);
        if (event.type == m.completionEvent)
            m.completed(reinterpret_cast<const XShmCompletionEvent&>(event));
        else if (event.type == Expose && event.xexpose.window == m.window && m.window != 0)
            events.exposed = true;
        else if (event.type == DestroyNotify && event.xdestroywindow.window == m.window && m.window != 0)
        {
            events.destroyed = true;
            XFreeGC(m.display, m.gc);
            m.gc = nullptr;
            m.window = 0;
            m.visible = false;
            m.forgetPendingPuts();
        }
    }
    return events;
}

bool MeterWindow::eventsQueued() const
{
    return XEventsQueued(impl->display, QueuedAlready) > 0;
}

std::optional<MeterWindow::Buffer> MeterWindow::acquireBuffer()
{
    Impl& m = *impl;
    if (m.window == 0)
        return std::nullopt;
    const int index = m.nextBuffer;
    ImageBuffer& b = m.buffers[(size_t) index];
    bool fresh = false;
    // A size change replaces only this buffer; the other buffer catches up at its own turn. Going
    // from 200 × 100 to 300 × 100, each buffer is made again and returned fresh once.
    if (b.image == nullptr || b.image->width != m.bounds.width || b.image->height != m.bounds.height)
    {
        // The old image may still be read by a put, so the server is synced before its segment is
        // detached.
        if (b.image != nullptr)
            m.forgetPendingPuts();
        m.releaseBuffer(b);
        if (!m.makeBuffer(b, m.bounds.width, m.bounds.height))
            return std::nullopt;
        fresh = true;
    }
    // Completions already queued are taken first. Only if puts are still pending does
    // `forgetPendingPuts` wait, through `XSync`, until the server has read the buffer.
    if (b.pendingPuts > 0)
    {
        m.drainCompletions();
        if (b.pendingPuts > 0)
            m.forgetPendingPuts();
    }
    m.nextBuffer = 1 - index;
    return Buffer{b.view(m.format->bytesPerPixel()), index, fresh};
}

void MeterWindow::present(const Buffer& buffer, const std::vector<PixelRect>& parts)
{
    Impl& m = *impl;
    if (m.window == 0)
        return;
    ImageBuffer& b = m.buffers[(size_t) buffer.index];
    if (b.image == nullptr)
        return;
    const PixelRect whole{0, 0, b.image->width, b.image->height};
    for (const PixelRect& part : parts)
    {
        // Each part is cut to the image and put at the same coordinates. On a 300 × 100 buffer,
        // the part {-10, 0, 50, 20} becomes {0, 0, 40, 20}.
        const PixelRect r = part.intersection(whole);
        if (r.isEmpty())
            continue;
        if (b.shared)
        {
            // The final `True` asks for a completion event; it is counted in `pendingPuts` and
            // counted down in `completed`.
            XShmPutImage(m.display, m.window, m.gc, b.image, r.x, r.y, r.x, r.y, (unsigned) r.width,
                         (unsigned) r.height, True);
            ++b.pendingPuts;
        }
        else
        {
            XPutImage(m.display, m.window, m.gc, b.image, r.x, r.y, r.x, r.y, (unsigned) r.width, (unsigned) r.height);
        }
    }
    // Sends the puts without waiting for the server.
    XFlush(m.display);
}

void MeterWindow::flush()
{
    XFlush(impl->display);
}

bool MeterWindow::usesSharedMemory() const
{
    return impl->sharedMemoryWorks;
}

int MeterWindow::errorCount() const
{
    return impl->errors.load();
}

// Works with any connection passed in. A missing window gives only "no such window"; the X error
// goes to that connection's error handler.
std::optional<PixelFormat> describeWindowPixels(_XDisplay* display, unsigned long window, std::string& whyNot)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
    {
        whyNot = "no such window";
        return std::nullopt;
    }
    return formatOf(display, attributes, whyNot);
}
