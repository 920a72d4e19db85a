// POSIX backend: fault injection for the rollback tests. In the
// fault-injecting build (LINTWELL_FAULT_INJECTION) each kind of operation
// counts its calls and an armed call fails with EIO before it does
// anything; in the normal build everything here is inert.
#include "Common/Platform/posix/PosixInternal.h"

#include <cerrno>
#include <mutex>

namespace Platform {

#ifdef LINTWELL_FAULT_INJECTION

namespace {

constexpr int KindCount = static_cast<int>(TFaultKind::Count_);

struct TFaultState {
    std::mutex Lock;
    int Calls[KindCount] = {};
    int Remaining[KindCount] = {};   // calls until the armed one; 0 = not armed
};

TFaultState& Faults()
{
    static TFaultState state;
    return state;
}

int IndexOf(TFaultKind kind)
{
    int i = static_cast<int>(kind);
    return i >= 0 && i < KindCount ? i : -1;
}

} // namespace

namespace Posix {

bool FaultHitSlow(TFaultKind kind)
{
    int i = IndexOf(kind);
    if (i < 0) return false;
    TFaultState& f = Faults();
    std::lock_guard<std::mutex> guard(f.Lock);
    ++f.Calls[i];
    if (f.Remaining[i] > 0 && --f.Remaining[i] == 0) {
        Fail(EIO);
        return true;
    }
    return false;
}

TReplaceHook& Hook()
{
    static TReplaceHook hook;
    return hook;
}

void CallReplaceHook(TReplaceHookPoint point, const std::string& systemPath)
{
    if (Hook()) Hook()(point, systemPath);
}

} // namespace Posix

void SetReplaceHook(TReplaceHook hook) { Posix::Hook() = std::move(hook); }

bool FaultsAvailable() { return true; }

void ArmFault(TFaultKind kind, int n)
{
    int i = IndexOf(kind);
    if (i < 0) return;
    TFaultState& f = Faults();
    std::lock_guard<std::mutex> guard(f.Lock);
    f.Remaining[i] = n > 0 ? n : 0;
}

void DisarmFaults()
{
    TFaultState& f = Faults();
    std::lock_guard<std::mutex> guard(f.Lock);
    for (int i = 0; i < KindCount; ++i) {
        f.Remaining[i] = 0;
        f.Calls[i] = 0;
    }
}

int FaultCallCount(TFaultKind kind)
{
    int i = IndexOf(kind);
    if (i < 0) return 0;
    TFaultState& f = Faults();
    std::lock_guard<std::mutex> guard(f.Lock);
    return f.Calls[i];
}

void ResetFaultCounts()
{
    TFaultState& f = Faults();
    std::lock_guard<std::mutex> guard(f.Lock);
    for (int i = 0; i < KindCount; ++i) f.Calls[i] = 0;
}

#else

bool FaultsAvailable() { return false; }
void ArmFault(TFaultKind, int) {}
void DisarmFaults() {}
int FaultCallCount(TFaultKind) { return 0; }
void ResetFaultCounts() {}
void SetReplaceHook(TReplaceHook) {}

#endif

} // namespace Platform
