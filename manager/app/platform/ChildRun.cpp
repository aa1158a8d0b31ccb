#include "ChildRun.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace manager
{

namespace
{
constexpr int pollIntervalMs = 20;
constexpr int readsPerDrain = 64;

/** A pipe whose ends no other program inherits. */
bool makePrivatePipe (int (&ends)[2])
{
    if (::pipe (ends) != 0)
        return false;

    for (const auto fd : ends)
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);

    return true;
}

/** A private pipe whose reading end never blocks. */
bool makeOutputPipe (int (&ends)[2])
{
    if (! makePrivatePipe (ends))
        return false;

    ::fcntl (ends[0], F_SETFL, ::fcntl (ends[0], F_GETFL) | O_NONBLOCK);
    return true;
}

/** Reads what is waiting on `fd`, keeping the start of it, and returns after a while even from
    a program that writes without pause, so that its time limit is still seen. Returns false
    once the pipe is closed. */
bool drain (int fd, juce::MemoryOutputStream& kept)
{
    char buffer[8192];

    for (int reads = 0; reads < readsPerDrain; ++reads)
    {
        const auto count = ::read (fd, buffer, sizeof (buffer));

        if (count > 0)
        {
            const auto room = (size_t) keptOutputBytes - juce::jmin ((size_t) keptOutputBytes, kept.getDataSize());
            kept.write (buffer, juce::jmin ((size_t) count, room));

            continue;
        }

        if (count < 0 && errno == EINTR)
            continue;

        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    return true;
}

/** The process groups of the helpers now running. */
struct Running
{
    std::mutex lock;
    std::set<int> groups;

    static Running& all()
    {
        static Running running;
        return running;
    }
};

/** Lists a helper's group while it runs, so that `endChildren` finds it. */
struct Listed
{
    explicit Listed (int groupToList) : group (groupToList)
    {
        const std::lock_guard<std::mutex> guard (Running::all().lock);
        Running::all().groups.insert (group);
    }

    ~Listed()
    {
        const std::lock_guard<std::mutex> guard (Running::all().lock);
        Running::all().groups.erase (group);
    }

    const int group;
};

void endGroup (int group)
{
    ::kill (-group, SIGKILL);
    ::kill (group, SIGKILL);
}

void collect (int pid)
{
    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
}

/** The shell that ends a helper's group should the app end first. It reads a pipe whose other
    end only the app holds and never writes to, so the read returns only at the pipe's end, which
    the system makes when the app is gone, however it ended. Once the helper has been collected
    the app kills the watchdog itself, and the group is left alone. */
class Watchdog
{
public:
    explicit Watchdog (int group)
    {
        int ends[2];

        if (! makePrivatePipe (ends))
            return;

        const auto script = "read -r _; kill -s KILL -- -" + std::to_string (group);
        std::vector<std::string> words { "/bin/sh", "-c", script, "brevaton-watchdog" };
        std::vector<char*> argv;

        for (auto& word : words)
            argv.push_back (word.data());

        argv.push_back (nullptr);

        if (const auto quiet = ::open ("/dev/null", O_WRONLY | O_CLOEXEC); quiet >= 0)
        {
            pid = startChild (argv.data(), ends[0], quiet, true);
            ::close (quiet);
        }

        ::close (ends[0]);
        lifeline = ends[1];
    }

    ~Watchdog()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            collect (pid);
        }

        if (lifeline >= 0)
            ::close (lifeline);
    }

    bool watching() const { return pid > 0; }

private:
    int pid = -1, lifeline = -1;
};

ChildRun::End endOf (int status, int& exitCode)
{
    if (WIFEXITED (status))
    {
        exitCode = WEXITSTATUS (status);
        return ChildRun::exited;
    }

    return WIFSIGNALED (status) ? ChildRun::signalled : ChildRun::lost;
}

/** Waits for `pid` while reading its output; a program that keeps running past `deadline` is
    killed. The output is only read while the pipe is open: a program that hands it on to one of
    its own children ends when it exits all the same. */
ChildRun waitFor (int pid, int outputFd, juce::int64 deadline, const std::atomic<bool>* stop)
{
    ChildRun run;
    juce::MemoryOutputStream kept;
    auto open = true;
    auto quietWaitMs = 1;

    for (;;)
    {
        pollfd watch { outputFd, POLLIN, 0 };
        ::poll (open ? &watch : nullptr, open ? 1 : 0, open ? pollIntervalMs : quietWaitMs);

        // A closed pipe mostly means the program is ending: look again soon, then less often.
        if (open)
            open = drain (outputFd, kept);
        else
            quietWaitMs = std::min (quietWaitMs * 2, pollIntervalMs);

        int status = 0;
        const auto waited = ::waitpid (pid, &status, WNOHANG);

        if (waited == pid)
        {
            if (open)
                drain (outputFd, kept);

            run.end = endOf (status, run.exitCode);
            break;
        }

        if (waited < 0 && errno != EINTR)
        {
            run.end = ChildRun::lost;
            break;
        }

        const auto stopping = stop != nullptr && stop->load();

        if (stopping || (deadline >= 0 && juce::Time::currentTimeMillis() >= deadline))
        {
            endGroup (pid);
            collect (pid);
            run.end = stopping ? ChildRun::stopped : ChildRun::timedOut;
            break;
        }
    }

    run.output = juce::String::fromUTF8 (static_cast<const char*> (kept.getData()), (int) kept.getDataSize());
    return run;
}
} // namespace

ChildRun runChild (const juce::StringArray& command, int timeLimitMs, const std::atomic<bool>* stop)
{
    // The helper is started through a shell that waits for its exec, so a program that is not
    // there is told from one that exited with 127 here.
    if (command.isEmpty() || ::access (command[0].toRawUTF8(), X_OK) != 0)
        return {};

    int output[2], gate[2];

    if (! makeOutputPipe (output))
        return {};

    if (! makePrivatePipe (gate))
    {
        ::close (output[0]);
        ::close (output[1]);
        return {};
    }

    // Held at a gate until its watchdog is up, so no moment of the helper runs unwatched: an app
    // that died in between would leave the helper's own children behind.
    std::vector<std::string> words { "/bin/sh", "-c", "read -r _ || exit 127; exec \"$@\"", "brevaton-helper" };
    std::vector<char*> argv;

    for (const auto& word : command)
        words.push_back (word.toStdString());

    for (auto& word : words)
        argv.push_back (word.data());

    argv.push_back (nullptr);

    const auto deadline = timeLimitMs < 0 ? -1 : juce::Time::currentTimeMillis() + timeLimitMs;
    const auto pid = startChild (argv.data(), gate[0], output[1], false);
    ::close (gate[0]);
    ::close (output[1]);

    if (pid < 0)
    {
        ::close (gate[1]);
        ::close (output[0]);
        return {};
    }

    const Listed listed (pid);
    const Watchdog watchdog (pid);

    // Unwatched, it could outlive the app: it is not run at all.
    if (! watchdog.watching())
    {
        ::close (gate[1]);
        endGroup (pid);
        collect (pid);
        ::close (output[0]);
        return {};
    }

    [[maybe_unused]] const auto opened = ::write (gate[1], "\n", 1);
    ::close (gate[1]);

    auto run = waitFor (pid, output[0], deadline, stop);
    ::close (output[0]);
    return run;
}

void endChildren()
{
    const std::lock_guard<std::mutex> guard (Running::all().lock);

    for (const auto group : Running::all().groups)
        endGroup (group);
}

} // namespace manager
