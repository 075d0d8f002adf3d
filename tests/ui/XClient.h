#pragma once
// A second X connection of the test's own, to see a program's windows from outside: find a
// top-level window by name, read its place, ask it to close as a window manager would, click
// into it, and save the screen's pixels as PNG.

#include "X11TestTools.h"

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

class XClient
{
public:
    explicit XClient(const std::string& displayName) : name(displayName)
    {
        // A window that the program destroys between listing the root's children and asking
        // for its attributes gives BadWindow: dropped, where Xlib's default handler would end
        // the test process in the middle of its run (and leave the program running).
        ignoreXErrors();
        display = XOpenDisplay(displayName.c_str());
    }
    ~XClient() { close(); }

    /** Before the server goes away: Xlib ends the process when a connection it still uses
        breaks. */
    void close()
    {
        if (display != nullptr)
            XCloseDisplay(display);
        display = nullptr;
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool isOpen() const { return display != nullptr; }

    /** The first mapped child of the root window with this name. */
    std::optional<Window> findWindow(const std::string& title)
    {
        const auto found = findWindows(title);
        return found.empty() ? std::nullopt : std::optional<Window>(found.front());
    }

    /** Every mapped child of the root window with this name, bottom first. */
    std::vector<Window> findWindows(const std::string& title)
    {
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        std::vector<Window> found;
        if (XQueryTree(display, root, &root, &parent, &children, &count) == 0)
            return found;
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
                && windowName(children[i]) == title)
                found.push_back(children[i]);
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    /** The child windows of a window, from the bottom of the stack up. */
    std::vector<Window> children(Window window)
    {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> found;
        if (XQueryTree(display, window, &root, &parent, &list, &count) != 0 && list != nullptr)
        {
            found.assign(list, list + count);
            XFree(list);
        }
        return found;
    }

    /** The window's WM_NAME, whatever its encoding (JUCE writes UTF-8). */
    std::string windowName(Window window)
    {
        XTextProperty property{};
        std::string text;
        if (XGetWMName(display, window, &property) && property.value != nullptr)
        {
            text.assign(reinterpret_cast<const char*>(property.value), property.nitems);
            XFree(property.value);
        }
        return text;
    }

    /** Position on the root window and size. */
    juce::Rectangle<int> getBounds(Window window)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, window, &a))
            return {};
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    /** True once something has been drawn into the window where it shows on the screen. Xvfb
        shows black where nothing was ever drawn, and a window without a background of its own
        (JUCE makes them so) shows that black until its program first paints it. A window
        entirely off the screen counts as drawn: nothing of it can be seen. */
    bool isDrawn(Window window)
    {
        const juce::Rectangle<int> screen(DisplayWidth(display, DefaultScreen(display)),
                                          DisplayHeight(display, DefaultScreen(display)));
        const auto shown = getBounds(window).getIntersection(screen);
        if (shown.isEmpty())
            return true;
        XImage* image = XGetImage(display, DefaultRootWindow(display), shown.getX(), shown.getY(),
                                  (unsigned) shown.getWidth(), (unsigned) shown.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        bool drawn = false;
        for (int y = 0; y < shown.getHeight() && !drawn; ++y)
            for (int x = 0; x < shown.getWidth() && !drawn; ++x)
                drawn = toColour(image, XGetPixel(image, x, y)) != juce::Colours::black;
        XDestroyImage(image);
        return drawn;
    }

    /** Creates the atoms a window manager would have made: JUCE announces the close protocol
        only when they exist already. */
    void internWindowManagerAtoms()
    {
        for (const char* atom : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"})
            XInternAtom(display, atom, False);
        XSync(display, False);
    }

    /** What a window manager sends when the user closes a window. */
    void requestClose(Window window) { sendProtocolMessage(window, "WM_DELETE_WINDOW"); }

    /** Waits until the program that owns the window has handled every event the server sent it
        before: it is asked to take the input focus, as a window manager asks (JUCE takes it at
        once), after the focus was taken from everybody; its events reach it in order, so once
        it holds the focus it has seen the earlier ones. False when that does not happen
        within the time. */
    bool waitUntilHandled(Window window, int timeoutMs)
    {
        XSetInputFocus(display, None, RevertToNone, CurrentTime);
        sendProtocolMessage(window, "WM_TAKE_FOCUS");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            if (focus != None && focus != PointerRoot)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /** The next event of one of these types on the window, once the window's structure events
        are selected (selectStructureEvents); nothing when none comes within the time. */
    std::optional<XEvent> waitForEvent(Window window, std::initializer_list<int> types, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            while (XPending(display) > 0)
            {
                XEvent event;
                XNextEvent(display, &event);
                if (event.xany.window == window && std::find(types.begin(), types.end(), event.type) != types.end())
                    return event;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }

    /** From now on the window's map, unmap, configure and destroy events come to this
        connection. */
    void selectStructureEvents(Window window)
    {
        XSelectInput(display, window, StructureNotifyMask);
        XSync(display, False);
    }

    /** A left click at a point of the screen, through xdotool (without --sync, which waits for
        a movement that never comes when the pointer is already there). */
    bool click(int x, int y) { return run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

    /** The whole screen as an image. */
    juce::Image grabScreen()
    {
        const int w = DisplayWidth(display, DefaultScreen(display));
        const int h = DisplayHeight(display, DefaultScreen(display));
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
        juce::Image result(juce::Image::RGB, w, h, false);
        if (image == nullptr)
            return result;
        const juce::Image::BitmapData pixels(result, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.setPixelColour(x, y, toColour(image, XGetPixel(image, x, y)));
        XDestroyImage(image);
        return result;
    }

    static bool savePng(const juce::Image& image, const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream(image, out);
    }

    Display* get() const { return display; }

private:
    /** A window manager's request of the WM_PROTOCOLS kind, such as "WM_DELETE_WINDOW". */
    void sendProtocolMessage(Window window, const char* protocol)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom(display, protocol, False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }

    static juce::Colour toColour(const XImage* image, unsigned long pixel)
    {
        const auto channel = [pixel](unsigned long mask) {
            if (mask == 0)
                return (juce::uint8) 0;
            int shift = 0;
            while (((mask >> shift) & 1) == 0)
                ++shift;
            const unsigned long max = mask >> shift;
            return (juce::uint8) (((pixel & mask) >> shift) * 255 / max);
        };
        return juce::Colour(channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask));
    }

    bool run(std::vector<std::string> args)
    {
        std::vector<std::string> env = {"DISPLAY=" + name};
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0)
                envp.push_back(*e);
        envp.push_back(env[0].data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            return false;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string name;
    Display* display = nullptr;
};
