#pragma once

namespace manager
{

/** Keeps this process, and every program it starts, from writing its memory to a core file:
    the session token is in that memory. On Linux the process is also made not dumpable, which
    keeps other programs of the same user from reading its memory. Called first at start-up, in
    every mode. */
void forbidCoreDumps();

} // namespace manager
