// POSIX backend: SIGINT, SIGTERM and SIGHUP ask a run to stop at its next
// safe point. The handler only sets a flag; a second signal of the same
// kind (the user insists) ends the process with the signal's own action.
// Also the heap's process-wide settings.
#include "Common/Platform/posix/PosixInternal.h"

#include <atomic>
#include <csignal>
#include <malloc.h>

namespace Platform {

namespace {

volatile std::sig_atomic_t GStopSignal = 0;

void OnStopSignal(int sig)
{
    if (GStopSignal == sig) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    GStopSignal = sig;
}

}   // namespace

void InstallStopHandler()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

bool StopRequested()
{
    return GStopSignal != 0;
}

void ClearStopRequest()
{
    GStopSignal = 0;
}

// The heap (here beside the stop flag: both are process-wide settings of a run).

void UseSharedHeap()
{
#ifdef M_ARENA_MAX
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

void ReleaseFreeHeap()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}   // namespace Platform
