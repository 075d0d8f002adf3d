#include "X11TestTools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace
{
int dropError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void ignoreXErrors()
{
    XSetErrorHandler(dropError);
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
        reply.xselection.property = None;
        if (request.target == uriList)
        {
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
        source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);

        // Version 3, up to three types in the message itself. JUCE asks for the data as the
        // drag enters, and looks at the files at the next position that differs.
        send(atom("XdndEnter"), 3L << 24, static_cast<long>(uriList), 0, 0);
        const auto copy = static_cast<long>(atom("XdndActionCopy"));
        if (!waitFor(atom("XdndStatus"), 5000))
            fail("no status after entering");
        for (int i = 0; i < 50 && !dataAsked; ++i)
            waitFor(0, 20);
        if (!dataAsked)
            fail("the target never asked for the dragged data");
        // JUCE asks a component whether it wants the drag only when the pointer comes to it
        // from another one: the drag moves in as a hand would.
        for (const auto& point : path)
        {
            send(atom("XdndPosition"), 0, (static_cast<long>(point.x) << 16) | (point.y & 0xffff), CurrentTime, copy);
            if (!waitFor(atom("XdndStatus"), 5000))
                fail("no status at a position");
        }
        send(atom("XdndDrop"), 0, CurrentTime, 0, 0);
        if (!waitFor(atom("XdndFinished"), 5000))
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
    session->thread = std::thread([this] {
        session->run();
        done = true;
    });
}

XdndSource::~XdndSource()
{
    session->thread.join();
}

juce::String XdndSource::getError() const
{
    const std::lock_guard<std::mutex> guard(session->lock);
    return session->error;
}
