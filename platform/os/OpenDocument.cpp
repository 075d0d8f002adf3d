#include "platform/os/OpenDocument.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace
{
bool isOpenableAddress(const juce::String& address)
{
    // Only what a link in the program can point to: the opener would also run files and
    // other schemes, which a link has no business doing.
    return (address.startsWithIgnoreCase("https://") || address.startsWithIgnoreCase("http://")
            || address.startsWithIgnoreCase("mailto:"))
        && !address.containsAnyOf("\r\n");
}
} // namespace

bool openDocument(const juce::String& address)
{
    if (!isOpenableAddress(address))
        return false;

    const std::string program = "xdg-open";
    const std::string argument = address.toStdString();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};

    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;

    // The opener usually returns at once, having handed the address to a browser; waiting on
    // another thread keeps the message thread free and leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
    return true;
}
