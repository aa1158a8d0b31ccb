#include "ChildRun.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace manager
{

namespace
{
/** Only async-signal-safe calls between fork and exec: the app has other threads. */
[[noreturn]] void becomeChild (char* const* argv, int input, int output, int parent, int report, bool watchdog)
{
    ::setpgid (0, 0);

    // A helper must not outlive the app: one left writing would finish after the app is gone.
    // Its watchdog must, to end the helper's group after the app.
    if (! watchdog)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);

        if (::getppid() != parent)
            ::_exit (127);
    }

    sigset_t none;
    ::sigemptyset (&none);
    ::sigprocmask (SIG_SETMASK, &none, nullptr);
    ::signal (SIGPIPE, SIG_DFL);

    ::dup2 (input, 0);
    ::dup2 (output, 1);
    ::dup2 (output, 2);

   #ifdef SYS_close_range
    // The app's other descriptors close at exec; the report pipe stays open until then.
    ::syscall (SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
   #endif

    ::execv (argv[0], argv);

    const int error = errno;
    [[maybe_unused]] const auto written = ::write (report, &error, sizeof (error));
    ::_exit (127);
}
} // namespace

int startChild (char* const* argv, int inputFd, int outputFd, bool watchdog)
{
    // Tells an exec that failed apart from a program that exited with 127.
    int report[2];

    if (::pipe2 (report, O_CLOEXEC) != 0)
        return -1;

    const auto input = inputFd >= 0 ? inputFd : ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto parent = (int) ::getpid();
    const auto pid = input < 0 ? -1 : ::fork();

    if (pid == 0)
        becomeChild (argv, input, outputFd, parent, report[1], watchdog);

    // Also from this side, so that the group exists before anyone signals it.
    if (pid > 0)
        ::setpgid (pid, pid);

    ::close (report[1]);

    if (input >= 0 && input != inputFd)
        ::close (input);

    int error = 0;
    ssize_t got;

    while ((got = ::read (report[0], &error, sizeof (error))) < 0 && errno == EINTR) {}

    ::close (report[0]);

    if (pid > 0 && got > 0)
    {
        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
        return -1;
    }

    return pid;
}

} // namespace manager
