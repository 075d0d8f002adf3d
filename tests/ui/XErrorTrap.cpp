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
} // namespace

void trapXErrors()
{
    XSetErrorHandler(record);
}

int recordedXErrors()
{
    return errors.load();
}
