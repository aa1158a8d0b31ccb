#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

namespace manager
{

/** How a helper program ended. Only a program that exited on its own with status 0 succeeded:
    one killed by a signal, stopped at its time limit or whose status could not be read failed,
    whatever it wrote before. */
struct ChildRun
{
    enum End
    {
        exited,
        signalled,
        timedOut,
        notStarted,
        lost,       // the status could not be read
        stopped     // killed because its caller asked it to stop
    };

    End end = notStarted;
    int exitCode = -1;      // the status it exited with, when it exited
    juce::String output;    // its standard output and error together, up to `keptOutputBytes`

    bool succeeded() const { return end == exited && exitCode == 0; }
};

/** How much of a helper's output is kept; the rest is read and dropped. */
constexpr int keptOutputBytes = 1 << 16;

/** Runs `command` (the program's full path first, then its arguments) to its end, its standard
    input empty and its output read as it comes, so that it never blocks on a full pipe.
    With `timeLimitMs` of 0 or more it is killed once that time has passed, and once `stop` is set
    it is killed within a few milliseconds.

    A helper must not outlive the app: it runs in a process group of its own, which its time
    limit, its `stop`, `endChildren` and a watchdog end as a whole. The watchdog is a shell reading
    a pipe whose other end only the app holds, so it sees the end of the pipe however the app
    ends, a crash included, and then kills the group. On Linux the helper itself also gets the
    parent-death signal. */
ChildRun runChild (const juce::StringArray& command, int timeLimitMs = -1, const std::atomic<bool>* stop = nullptr);

/** Ends the process group of every helper still running: the app's last step before it exits. */
void endChildren();

/** Starts the program `argv[0]` with the null-ended argument vector `argv` in a process group of
    its own (whose id is its process id), its standard input from `inputFd` (/dev/null when -1)
    and its output and error on `outputFd`; the process id, or -1 when it could not be started.
    A `watchdog` is meant to outlive the app, so Linux gives it no parent-death signal. Each
    system's own; `runChild` waits for it. */
int startChild (char* const* argv, int inputFd, int outputFd, bool watchdog);

} // namespace manager
