#include "CoreDumps.h"
#include <sys/resource.h>

#if defined (__linux__)
 #include <sys/prctl.h>
#endif

namespace manager
{

void forbidCoreDumps()
{
    // Both limits: with only the soft one at 0, anything in the process could raise it again.
    const rlimit none { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &none);

   #if defined (__linux__)
    ::prctl (PR_SET_DUMPABLE, 0, 0, 0, 0);
   #endif
}

} // namespace manager
