#pragma once
// The child side of a test's fork: a program that a test starts (an audio or X server, a tool,
// the meter itself).

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

/** Called in the child of a fork by `parent`, and only calls what is safe there in a copy of a
    threaded process. The child gets `deathSignal` when the thread that forked it ends (at once,
    if it has ended already), so a test that ends abruptly leaves nothing behind for ctest to
    wait on, and it holds none of the runner's output pipes: standard input goes to /dev/null,
    standard output and error to the descriptors `output` and `errors` (/dev/null where -1), as
    the test that reads them gave. Runs the program `argv[0]` with `envp`, or found in PATH with
    this environment when `envp` is null. */
[[noreturn]] inline void execTiedChildWithOutput(pid_t parent, char* const argv[], char* const envp[], int output,
                                                 int errors, int deathSignal)
{
    prctl(PR_SET_PDEATHSIG, deathSignal);
    if (getppid() != parent)
        _exit(127);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(output >= 0 ? output : devNull, STDOUT_FILENO);
    dup2(errors >= 0 ? errors : devNull, STDERR_FILENO);
    if (envp != nullptr)
        execve(argv[0], argv, envp);
    else
        execvp(argv[0], argv);
    _exit(127);
}

/** As above, with standard output going to /dev/null and standard error to `errorPath` (or
    /dev/null). */
[[noreturn]] inline void execTiedChild(pid_t parent, char* const argv[], char* const envp[] = nullptr,
                                       const char* errorPath = nullptr, int deathSignal = SIGKILL)
{
    const int errors = errorPath != nullptr ? open(errorPath, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    execTiedChildWithOutput(parent, argv, envp, -1, errors, deathSignal);
}
