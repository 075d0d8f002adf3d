#include "engine/input/JackMessages.h"

#include <dlfcn.h>

#include <mutex>

namespace
{
using MessageFunction = void (*)(const char*);
using SetMessageFunction = void (*)(MessageFunction);

/** libjack's texts are for a developer at a terminal, and every one of them that matters to
    the user comes back as a failed open or scan, which the input reports in its own words. */
void dropJackMessage(const char*) {}

void install(void* library, const char* setter)
{
    if (auto* set = reinterpret_cast<SetMessageFunction>(dlsym(library, setter)))
        set(dropJackMessage);
}
} // namespace

void routeJackMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The same library JUCE opens; the handle is kept, so libjack stays loaded with our
        // handlers in it.
        void* library = dlopen("libjack.so.0", RTLD_LAZY);
        if (library == nullptr)
            library = dlopen("libjack.so", RTLD_LAZY);
        if (library == nullptr)
            return;
        install(library, "jack_set_error_function");
        install(library, "jack_set_info_function");
    });
}
