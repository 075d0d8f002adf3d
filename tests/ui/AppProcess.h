#pragma once
// The real program, started as a user would start it: its own process with a given home folder
// and X display, its standard error kept in a file.

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "common/FileSizeLimit.h"
#include "engine/TiedChild.h"

extern char** environ;

class AppProcess
{
public:
    /** An empty display starts the program with DISPLAY unset. With `fileSizeLimit`, no file
        the program writes may grow past that many bytes, and a write past it ends short, as on
        a disk that fills up (see filesizelimit::limitTo). */
    AppProcess(const juce::File& home, const std::string& display, std::optional<rlim_t> fileSizeLimit = std::nullopt)
        : errorFile(home.getChildFile("stderr.txt"))
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("HOME=" + home.getFullPathName().toStdString());
        if (!display.empty())
            env.push_back("DISPLAY=" + display);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string program = KESTAL_APP_PATH;
        char* argv[] = {program.data(), nullptr};
        const std::string errorPath = errorFile.getFullPathName().toStdString();

        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0)
        {
            if (fileSizeLimit && !filesizelimit::limitTo(*fileSizeLimit))
                _exit(127);
            execTiedChild(parent, argv, envp.data(), errorPath.c_str());
        }
    }

    ~AppProcess()
    {
        if (pid > 0 && !exitStatus)
        {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }
    void signal(int sig) { ::kill(pid, sig); }

    /** The exit code once the program has ended by itself within the time, else nothing (a
        program killed by a signal reports 128 + the signal). */
    std::optional<int> waitForExit(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!exitStatus && std::chrono::steady_clock::now() < end)
        {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exitStatus;
    }

    juce::String standardError() const { return errorFile.loadFileAsString(); }

private:
    juce::File errorFile;
    pid_t pid = -1;
    std::optional<int> exitStatus;
};
