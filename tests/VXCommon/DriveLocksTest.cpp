// Tests of the drive locks: object names per drive letter (case kept), the
// process's record of its own drive-working events, and two processes
// meeting on a drive mutex and a drive-working event.
#include "VXCommon/VXDriveLocks.h"

#include "Common/WinTools.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <future>
#include <thread>

using namespace TestSupport;

namespace {

class TDriveLocksTest : public TTempDrivesTest {
protected:
    std::string Helper() const { return BuiltProgram("lw_lockhelper"); }
    std::string ReadyFile(const std::string& tag) const { return Root + "/ready-" + tag; }
    // Waits for a helper's ready file.
    static bool WaitReady(const std::string& file)
    {
        return WaitUntil([&] { return NativeExists(file); }, 15000);
    }
    void TearDown() override
    {
        for (int pid : FPids) KillProgram(pid);
        TTempDrivesTest::TearDown();
    }
    int Start(const std::vector<std::string>& args)
    {
        int pid = StartProgram(Helper(), args);
        FPids.push_back(pid);
        return pid;
    }
    int Wait(int pid)
    {
        std::erase(FPids, pid);
        return WaitProgram(pid);
    }
    void Kill(int pid)
    {
        std::erase(FPids, pid);
        KillProgram(pid);
    }
    std::vector<int> FPids;
};

TEST(DriveLockNames, KeepTheLetterAsWritten)
{
    EXPECT_EQ(DriveMutexName('D'), "LintwellDrive17EDB8E420CA40C2B3D7AD0B44CA169FD");
    EXPECT_EQ(DriveWorkingEventName('c'), "LintwellDriveWorking1F4D5745096448EA973F895BDE0AFB19c");
    EXPECT_NE(DriveWorkingEventName('c'), DriveWorkingEventName('C'));
    EXPECT_STREQ(KernelMutexName, "LintwellKernel153BAC6C67504D70942601A0D17D1BA5");
}

TEST_F(TDriveLocksTest, OwnEventRecordFollowsLockAndReset)
{
    auto& record = EventsSetByCurrentApplication();
    std::string name = DriveWorkingEventName('D');
    {
        TDriveLock first('D', false);
        TDriveLock second('D', false);   // another container of the same drive
        EXPECT_EQ(record.RegisteredCount(), 2);
        EXPECT_FALSE(first.WorkingEventSet());
        EXPECT_FALSE(record.IsSetByCurrentApplication(name));

        first.Lock();
        EXPECT_TRUE(second.WorkingEventSet());   // one system object per name
        EXPECT_TRUE(record.IsSetByCurrentApplication(name));
        EXPECT_FALSE(record.IsSetByCurrentApplication(DriveWorkingEventName('d')));
        second.Lock();   // the same thread: no wait
        EXPECT_TRUE(second.HeldByCurrentThread());
        second.Unlock();
        first.Unlock();
        EXPECT_FALSE(first.HeldByCurrentThread());
        EXPECT_TRUE(first.WorkingEventSet());   // Unlock leaves the event set
        EXPECT_TRUE(record.IsSetByCurrentApplication(name));

        second.ResetWorkingEvent();   // clears it for every handle
        EXPECT_FALSE(first.WorkingEventSet());
        EXPECT_FALSE(record.IsSetByCurrentApplication(name));

        first.Lock();
        first.Unlock();
    }
    // Destruction resets the event and drops the registrations.
    EXPECT_EQ(record.RegisteredCount(), 0);
    EXPECT_FALSE(record.IsSetByCurrentApplication(name));
    EXPECT_FALSE(Platform::TNamedEvent::IsNamedSet(name));
}

TEST_F(TDriveLocksTest, InitialStateAndErrors)
{
    TDriveLock locked('C', true);
    EXPECT_TRUE(locked.WorkingEventSet());
    // Set at creation, not by a Lock of this process: no own mark.
    EXPECT_FALSE(EventsSetByCurrentApplication().IsSetByCurrentApplication(locked.EventName()));
    TDriveLock later('C', false);   // an existing event keeps its state
    EXPECT_TRUE(later.WorkingEventSet());
    EXPECT_THROW(later.Unlock(), ELastWin32Error);

    auto kernel = CreateKernelMutex();
    auto again = CreateKernelMutex();
    EXPECT_TRUE(again->ExistedAlready());
}

TEST_F(TDriveLocksTest, AnotherThreadAskingForAHeldDriveFailsAtOnce)
{
    TDriveLock lock('D', false);
    lock.Lock();
    lock.Lock();   // the owner may take it again
    auto worker = std::async(std::launch::async, [&lock] {
        TDriveLock own('d', false);   // any object of the drive, any letter case
        std::string taking = MessageOf<EAssertionFailed>([&] { own.Lock(); });
        std::string releasing = MessageOf<EAssertionFailed>([&] { lock.Unlock(); });
        return taking + "|" + releasing;
    });
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the worker hangs";
    std::string messages = worker.get();
    EXPECT_NE(messages.find("Drive D: is held by another thread of this process"), std::string::npos) << messages;
    lock.Unlock();
    lock.Unlock();
    // Released: another thread takes it as the new owner.
    auto later = std::async(std::launch::async, [] {
        TDriveLock own('D', false);
        own.Lock();
        own.Unlock();
        return true;
    });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(later.get());
}

TEST_F(TDriveLocksTest, SecondProcessWaitsUntilRelease)
{
    TDriveLock lock('D', false);
    lock.Lock();
    std::string ready = ReadyFile("take");
    int pid = Start({"take-mutex", DriveMutexName('D'), ready});
    // The helper says when it is about to wait; only then can the wait be seen.
    ASSERT_TRUE(WaitReady(ready + ".waiting"));
    // A helper that took the held mutex would show within this time.
    EXPECT_FALSE(WaitUntil([&] { return NativeExists(ready); }, 300)) << "the helper took a held mutex";
    lock.Unlock();
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_TRUE(NativeExists(ready));
}

TEST_F(TDriveLocksTest, MutexOfAKilledHolderGoesToTheNextWaiter)
{
    std::string ready = ReadyFile("hold");
    int pid = Start({"lock-drive", "D", "60", ready});
    ASSERT_TRUE(WaitReady(ready));
    TDriveLock lock('D', false);
    EXPECT_TRUE(lock.WorkingEventSet());   // set by the other process
    EXPECT_FALSE(EventsSetByCurrentApplication().IsSetByCurrentApplication(lock.EventName()));
    EXPECT_FALSE(lock.Mutex().TryAcquire(0));

    // The waiter says when it is about to wait; only then can the wait be seen.
    std::promise<void> aboutToWait;
    auto announced = aboutToWait.get_future();
    auto locked = std::async(std::launch::async, [&lock, &aboutToWait] {
        aboutToWait.set_value();
        lock.Lock();
        bool held = lock.HeldByCurrentThread();
        lock.Unlock();
        return held;
    });
    ASSERT_EQ(announced.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    Kill(pid);
    ASSERT_EQ(locked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(locked.get());
    EXPECT_TRUE(EventsSetByCurrentApplication().IsSetByCurrentApplication(lock.EventName()));
}

TEST_F(TDriveLocksTest, EventsAcrossProcessesAndLetterCase)
{
    // Set here, seen there; "c" is another object than "C".
    TDriveLock upper('C', false);
    upper.Lock();
    upper.Unlock();
    auto isSet = [this](char letter) {
        return RunProgram(Helper(), {"is-set", DriveWorkingEventName(letter)}).ExitCode;
    };
    EXPECT_EQ(isSet('C'), 0);
    EXPECT_EQ(isSet('c'), 3);
    upper.ResetWorkingEvent();
    EXPECT_EQ(isSet('C'), 3);

    // Set there, seen here.
    std::string ready = ReadyFile("event");
    int pid = Start({"set-event", DriveWorkingEventName('c'), "60", ready});
    ASSERT_TRUE(WaitReady(ready));
    EXPECT_TRUE(Platform::TNamedEvent::IsNamedSet(DriveWorkingEventName('c')));
    EXPECT_FALSE(upper.WorkingEventSet());
    TDriveLock lower('c', false);
    EXPECT_TRUE(lower.WorkingEventSet());
    Kill(pid);

    // The drive mutexes of "c" and "C" are other objects too.
    std::string held = ReadyFile("lower");
    pid = Start({"hold-mutex", DriveMutexName('c'), "60", held});
    ASSERT_TRUE(WaitReady(held));
    EXPECT_TRUE(upper.Mutex().TryAcquire(0));
    upper.Unlock();
    EXPECT_FALSE(lower.Mutex().TryAcquire(0));
}

}   // namespace
