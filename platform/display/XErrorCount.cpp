/*
 * Keeps a process-wide list of connections and their counters under a mutex. countXErrors
 * registers a connection and hooks an extension error callback on it, which looks the connection
 * up on every X error; dropXErrorsOfOtherConnections installs a global handler that ignores
 * errors. After stopCountingXErrors removes the entry, the hook returns 0 and leaves the error to
 * the process-wide handler.
 */
#include "platform/display/XErrorCount.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

// Xlibint.h declares the extension hooks, and defines min and max as macros.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace
{
struct Registry
{
    std::mutex mutex;
    std::vector<std::pair<Display*, std::atomic<int>*>> counters;
};

Registry& registry()
{
    // A function-local static is built on first use, so the hooks find it whatever order statics
    // are initialized in.
    static Registry r;
    return r;
}

int countError(Display* display, xError*, XExtCodes*, int* returnCode)
{
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [d, counter] : r.counters)
        if (d == display)
        {
            counter->fetch_add(1);
            *returnCode = 0;
            return 1; // handled: no process-wide handler sees it
        }
    return 0;
}
int dropError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void dropXErrorsOfOtherConnections()
{
    XSetErrorHandler(dropError);
}

void countXErrors(_XDisplay* display, std::atomic<int>* count)
{
    XExtCodes* codes = XAddExtension(display);
    if (codes == nullptr)
        return;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.counters.emplace_back(display, count);
    }
    XESetError(display, codes->extension, countError);
}

void stopCountingXErrors(_XDisplay* display)
{
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& c = r.counters;
    c.erase(std::remove_if(c.begin(), c.end(), [display](const auto& e) { return e.first == display; }), c.end());
}
