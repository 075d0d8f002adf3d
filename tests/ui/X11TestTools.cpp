/*
 * X11 helpers for the UI tests: an error handler that drops every error, the window manager's
 * atoms made ahead of JUCE, a wait until JUCE has handled the events sent so far, and an XDND drag
 * source. The wait takes the focus from everybody, asks the window to take it back, and runs
 * JUCE's message loop until some window holds it. The drag source's constructor starts a thread
 * that runs Session::run over a connection of its own: enter, wait for the data request, one
 * position per point, then drop. A step that fails records its reason and the run goes on; the
 * destructor joins the thread.
 */
#include "X11TestTools.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace
{
// How long the drag waits for each answer of the target, whose message loop a sanitizer build on
// a loaded machine runs slowly: a guard against hanging.
constexpr int guardMs = 60000;

// Returning 0 tells Xlib the error is handled, so the process goes on instead of ending.
int dropError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void ignoreXErrors()
{
    XSetErrorHandler(dropError);
}

void internWindowManagerAtoms()
{
    // Atoms outlive the connection that made them, so closing it right after leaves them on the
    // server for JUCE to find.
    if (Display* display = XOpenDisplay(nullptr))
    {
        for (const char* atom : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"})
            XInternAtom(display, atom, False);
        XCloseDisplay(display);
    }
}

bool handleEventsSentSoFar(unsigned long topLevelWindow, int timeoutMs)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const auto window = static_cast<Window>(topLevelWindow);
    // The focus goes to nobody first, so a focus seen later can only come from the window having
    // taken it.
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_TAKE_FOCUS", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    bool taken = false;
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!taken && juce::Time::getMillisecondCounter() < end)
    {
        // The dispatch loop runs in 5 ms slices on this thread, so JUCE can handle WM_TAKE_FOCUS
        // while the focus is polled between slices.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // None and PointerRoot both mean that no client window holds the focus.
        taken = focus != None && focus != PointerRoot;
    }
    XCloseDisplay(display);
    return taken;
}

bool handleEventsSentSoFar(const juce::Component& topLevel, int timeoutMs)
{
    // The component's native handle is the X window id, passed on as an integer.
    return handleEventsSentSoFar(static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(topLevel.getWindowHandle())),
                                 timeoutMs);
}

struct XdndSource::Session
{
    Session(unsigned long t, const juce::Array<juce::Point<int>>& points, const juce::StringArray& uris)
        : target(static_cast<Window>(t)), path(points), data(uris.joinIntoString("\r\n") + "\r\n")
    {
    }

    void fail(const juce::String& why)
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Only the first reason is kept; a later failure often follows from an earlier one.
        if (error.isEmpty())
            error = why;
    }

    void send(Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        // Every XDND client message carries the source window in its first field.
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, target, False, NoEventMask, &event);
        XFlush(display);
    }

    /** Answers the target's requests for the data until a client message of the type comes. */
    bool waitFor(Atom type, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            while (XPending(display) > 0)
            {
                XEvent event{};
                XNextEvent(display, &event);
                // Requests for the data are answered even while another message is awaited;
                // otherwise the target waits for the data and never sends it.
                if (event.type == SelectionRequest)
                    answer(event.xselectionrequest);
                else if (event.type == ClientMessage && event.xclient.message_type == type)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void answer(const XSelectionRequestEvent& request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // A reply with no property refuses the request: only text/uri-list is given data.
        reply.xselection.property = None;
        if (request.target == uriList)
        {
            // Format 8 stores bytes: the URIs, each ended by CRLF, without a trailing NUL.
            XChangeProperty(display, request.requestor, request.property, uriList, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*>(data.toRawUTF8()),
                             static_cast<int>(data.getNumBytesAsUTF8()));
            reply.xselection.property = request.property;
            dataAsked = true;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    void run()
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return fail("no X display");
        const auto atom = [this](const char* name) { return XInternAtom(display, name, False); };
        uriList = atom("text/uri-list");
        // A 1x1 window, never mapped, gives the drag an id and owns the XdndSelection.
        source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);

        // Version 3, up to three types in the message itself. JUCE asks for the data as the
        // drag enters, and looks at the files at the next position that differs.
        send(atom("XdndEnter"), 3L << 24, static_cast<long>(uriList), 0, 0);
        const auto copy = static_cast<long>(atom("XdndActionCopy"));
        if (!waitFor(atom("XdndStatus"), guardMs))
            fail("no status after entering");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
        while (!dataAsked && std::chrono::steady_clock::now() < end)
            waitFor(0, 20);
        if (!dataAsked)
            fail("the target never asked for the dragged data");
        // JUCE asks a component whether it wants the drag only when the pointer comes to it
        // from another one: the drag moves in as a hand would.
        for (const auto& point : path)
        {
            // The root position is packed as x in the high 16 bits and y in the low: (300, 200)
            // gives 300 << 16 | 200 = 19661000.
            send(atom("XdndPosition"), 0, (static_cast<long>(point.x) << 16) | (point.y & 0xffff), CurrentTime, copy);
            if (!waitFor(atom("XdndStatus"), guardMs))
                fail("no status at a position");
        }
        send(atom("XdndDrop"), 0, CurrentTime, 0, 0);
        // The source window is destroyed only after the target finished or the guard ran out, so
        // it still owns the selection while the target reads.
        if (!waitFor(atom("XdndFinished"), guardMs))
            fail("the target did not finish the drop");
        XDestroyWindow(display, source);
        XCloseDisplay(display);
    }

    Window target;
    juce::Array<juce::Point<int>> path;
    juce::String data;
    Display* display = nullptr;
    Window source = 0;
    Atom uriList = 0;
    bool dataAsked = false;
    std::mutex lock;
    juce::String error;
    std::thread thread;
};

XdndSource::XdndSource(unsigned long targetWindow, const juce::Array<juce::Point<int>>& path,
                       const juce::StringArray& uris)
    : session(std::make_unique<Session>(targetWindow, path, uris))
{
    // done is set once run returns, whether the exchange went through or failed.
    session->thread = std::thread([this] {
        session->run();
        done = true;
    });
}

XdndSource::~XdndSource()
{
    // Blocks until the exchange ends, which can take up to guardMs for each step that gets no
    // answer.
    session->thread.join();
}

juce::String XdndSource::getError() const
{
    // The lock pairs with the one in fail, which the drag thread takes while the caller may be
    // reading.
    const std::lock_guard<std::mutex> guard(session->lock);
    return session->error;
}
