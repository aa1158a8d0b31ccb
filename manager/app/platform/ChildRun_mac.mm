#include "ChildRun.h"
#include <csignal>
#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace manager
{

// macOS has no parent-death signal: runChild's watchdog ends the helper's group after the app.
int startChild (char* const* argv, int inputFd, int outputFd, bool)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, inputFd, 0);
    else
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    posix_spawn_file_actions_adddup2 (&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2 (&actions, outputFd, 2);

    // No descriptor of the app but the three reaches the helper; signals start out as default;
    // the helper leads a process group of its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, (short) (POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETSIGDEF
                                                    | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup (&attributes, 0);
    sigset_t all, none;
    sigfillset (&all);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setsigmask (&attributes, &none);

    pid_t pid = -1;
    const auto started = posix_spawn (&pid, argv[0], &actions, &attributes, argv, environ) == 0;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return started ? (int) pid : -1;
}

} // namespace manager
