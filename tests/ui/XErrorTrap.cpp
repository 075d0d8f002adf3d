// Kept apart from every JUCE translation unit: Xlib's headers define macros that clash with JUCE.
#include "XErrorTrap.h"

#include <X11/Xlib.h>

#include <atomic>

namespace
{
std::atomic<int> errors{0};

int record(Display*, XErrorEvent*)
{
    errors.fetch_add(1);
    return 0;
}

const bool installed = (XSetErrorHandler(record), true);
} // namespace

int recordedXErrors()
{
    return installed ? errors.load() : 0;
}
