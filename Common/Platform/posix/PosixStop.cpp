// POSIX backend: SIGINT, SIGTERM and SIGHUP ask a run to stop at its next
// safe point. The handler only sets a flag; a second signal of the same
// kind (the user insists) ends the process with the signal's own action.
#include "Common/Platform/posix/PosixInternal.h"

#include <atomic>
#include <csignal>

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

}   // namespace Platform
