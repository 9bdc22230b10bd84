/*
 * Turns off dumpability and sets the core limit to 0 through prctl and setrlimit, answering
 * whether both succeeded.
 */
#include "App/App.Process.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool ForbidCoreDumps() {
    const bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    rlimit none{};
    none.rlim_cur = 0;
    none.rlim_max = 0;
    const bool noCore = setrlimit(RLIMIT_CORE, &none) == 0;
    return undumpable && noCore;
}
