// Fault injection for the roll-back tests, the same for both backends. In
// the fault-injecting build (LINTWELL_FAULT_INJECTION) each kind of
// operation counts its calls and an armed call fails with EIO before it
// does anything, and directory listings can come in reversed or shuffled
// order (results must not depend on it); in the normal build everything
// here is inert.
#include "Common/Platform/PlatformInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>

namespace Platform {

#ifdef LINTWELL_FAULT_INJECTION

namespace {

constexpr int KindCount = static_cast<int>(TFaultKind::Count_);

struct TFaultState {
    std::mutex Lock;
    int Calls[KindCount] = {};
    int Remaining[KindCount] = {};   // calls until the armed one; 0 = not armed
    bool OrderSet = false;   // false: LINTWELL_LISTING_ORDER decides at first use
    TListingOrder Order = TListingOrder::AsListed;
    std::mt19937 Shuffle;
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

TReplaceHook& Hook()
{
    static TReplaceHook hook;
    return hook;
}

}   // namespace

bool FaultHitSlow(TFaultKind kind)
{
    int i = IndexOf(kind);
    if (i < 0) return false;
    TFaultState& f = Faults();
    std::lock_guard<std::mutex> guard(f.Lock);
    ++f.Calls[i];
    if (f.Remaining[i] > 0 && --f.Remaining[i] == 0) {
        SetLastError(EIO);
        errno = EIO;
        return true;
    }
    return false;
}

void CallReplaceHook(TReplaceHookPoint point, const std::string& systemPath)
{
    if (Hook()) Hook()(point, systemPath);
}

void ReorderListingSlow(std::vector<TDirEntry>& entries)
{
    TFaultState& f = Faults();
    std::lock_guard<std::mutex> guard(f.Lock);
    if (!f.OrderSet) {
        // "reversed" or "shuffled[:seed]", for a program started by a test.
        const char* text = std::getenv("LINTWELL_LISTING_ORDER");
        std::string order = text ? text : "";
        if (order == "reversed") {
            f.Order = TListingOrder::Reversed;
        } else if (order.rfind("shuffled", 0) == 0) {
            f.Order = TListingOrder::Shuffled;
            f.Shuffle.seed(order.size() > 9 ? static_cast<unsigned>(std::strtoul(order.c_str() + 9, nullptr, 10)) : 1u);
        }
        f.OrderSet = true;
    }
    if (f.Order == TListingOrder::Reversed) std::reverse(entries.begin(), entries.end());
    else if (f.Order == TListingOrder::Shuffled) std::shuffle(entries.begin(), entries.end(), f.Shuffle);
}

void SetReplaceHook(TReplaceHook hook)
{
    Hook() = std::move(hook);
}

void SetListingOrder(TListingOrder order, unsigned seed)
{
    TFaultState& f = Faults();
    std::lock_guard<std::mutex> guard(f.Lock);
    f.Order = order;
    f.Shuffle.seed(seed);
    f.OrderSet = true;
}

bool FaultsAvailable()
{
    return true;
}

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

bool FaultsAvailable()
{
    return false;
}
void SetListingOrder(TListingOrder, unsigned)
{
}
void ArmFault(TFaultKind, int)
{
}
void DisarmFaults()
{
}
int FaultCallCount(TFaultKind)
{
    return 0;
}
void ResetFaultCounts()
{
}
// One signature for both builds, hence the copy.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void SetReplaceHook(TReplaceHook)
{
}

#endif

}   // namespace Platform
