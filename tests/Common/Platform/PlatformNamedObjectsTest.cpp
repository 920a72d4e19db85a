// Tests of named mutexes and events between real processes (through the
// lw_objhelper program): waiting, hand-over when a holder ends or dies,
// recursion per thread, "existed already" even when creators race, event
// state shared and started afresh, and the privacy of the runtime folder.
#include "Common/Platform/Platform.h"
#include "Common/Platform/posix/PosixInternal.h"
#include "Common/SysUtils.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Platform;
using namespace TestSupport;

namespace {

// Each test gets a sync folder under Root for handshake files with the helper. It also gets a name
// carrying the process id, so runs in parallel do not share objects.
class TNamedObjectsTest : public TTempDrivesTest {
protected:
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        fs::create_directories(Root + "/sync");
        Name = "LintwellTest" + std::to_string(::getpid());
    }
    std::string Helper() const { return BuiltProgram("lw_objhelper"); }
    std::string SyncFile(const std::string& name) const { return Root + "/sync/" + name; }
    // Waits up to ten seconds for a helper's report.
    bool WaitForFile(const std::string& path) const
    {
        return WaitUntil([&] { return NativeExists(path); });
    }
    void Touch(const std::string& path) const { WriteNative(path, ""); }

    std::string Name;
};

}   // namespace

TEST_F(TNamedObjectsTest, RuntimeFolderMustBePrivate)
{
    std::string dir = RuntimeDir();
    // In this fixture the runtime folder lives under Root and must have mode 0700.
    EXPECT_EQ(dir, Root + "/run/lintwell");
    struct stat st;
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Opening the folder to group and others makes RuntimeDir throw EACCES with the folder in the
    // message. Mutex and event constructors fail the same way until 0700 is restored.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    try {
        RuntimeDir();
        FAIL() << "a folder open to others was accepted";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, EACCES);
        EXPECT_NE(e.Message().find(dir), std::string::npos);
    }
    EXPECT_THROW(TNamedMutex m(Name), EOSError);
    EXPECT_THROW(TNamedEvent e(Name, false), EOSError);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    EXPECT_NO_THROW(TNamedMutex m(Name));

    // As root, a folder owned by uid 65534 is refused as well, and owner 0 is put back afterwards.
    if (::geteuid() == 0) {
        // Someone else's folder is refused too.
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        EXPECT_THROW(RuntimeDir(), EOSError);
        ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    }
}

TEST(TObjectNameTest, NamesBecomeSafeFileNames)
{
    // Backslash, slash and percent become %XX in upper-case hex, and the first dot of ".." is
    // escaped so the result is not the parent folder name. Control bytes and 0x7F are escaped,
    // bytes of 0x80 and above pass unchanged, and the empty name becomes "%".
    const std::pair<std::string, std::string> cases[] = {
        {"LintwellDrive17EDC", "LintwellDrive17EDC"},
        {"Global\\a/b%c", "Global%5Ca%2Fb%25c"},
        {"..", "%2E."},
        {std::string("a\nb\x7f", 4), "a%0Ab%7F"},
        {"Bücher", "Bücher"},
        {"", "%"},
    };
    for (const auto& c : cases) EXPECT_EQ(Posix::EscapeObjectName(c.first), c.second) << c.first;
    // Long names are cut to at most 200 characters yet stay distinct: 400 a's and 400 a's plus a b
    // must map differently.
    std::string longA(400, 'a'), longB = longA + "b";
    EXPECT_LE(Posix::EscapeObjectName(longA).size(), 200u);
    EXPECT_NE(Posix::EscapeObjectName(longA), Posix::EscapeObjectName(longB));
}

TEST_F(TNamedObjectsTest, MutexIsRecursivePerThreadAndSharedInTheProcess)
{
    // Two objects of one name in one process share a single state, and only the first reports that
    // it created the name.
    auto first = std::make_unique<TNamedMutex>(Name);
    auto second = std::make_unique<TNamedMutex>(Name);
    EXPECT_FALSE(first->ExistedAlready());
    EXPECT_TRUE(second->ExistedAlready());

    // The holder's second take succeeds, making the count two, and the other object sees the same
    // holder.
    first->Acquire();
    EXPECT_TRUE(first->TryAcquire(0));   // taken again by the holder
    EXPECT_TRUE(second->HeldByCurrentThread());   // one state for the name

    // Another thread can neither take the mutex, even when waiting 50 ms, nor release it.
    // Releasing throws EPERM with this exact message.
    std::thread other([&] {
        EXPECT_FALSE(second->HeldByCurrentThread());
        EXPECT_FALSE(second->TryAcquire(0));
        EXPECT_FALSE(first->TryAcquire(50));
        try {
            first->Release();
            ADD_FAILURE() << "released by a thread that does not hold it";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode, EPERM);
            EXPECT_EQ(e.Message(), "Attempt to release mutex not owned by caller");
        }
    });
    other.join();

    // Two takes need two releases, and these may be made through either object. A third release
    // throws.
    first->Release();
    EXPECT_TRUE(first->HeldByCurrentThread());   // every take needs its release
    second->Release();
    EXPECT_FALSE(first->HeldByCurrentThread());
    EXPECT_THROW(first->Release(), EOSError);

    // Once the mutex is free, another thread takes it within the second.
    std::thread taker([&] {
        EXPECT_TRUE(second->TryAcquire(1000));
        second->Release();
    });
    taker.join();

    // When both handles are gone the name no longer exists, so a new mutex reports that it created
    // the name.
    first.reset();
    second.reset();
    TNamedMutex fresh(Name);
    EXPECT_FALSE(fresh.ExistedAlready());
}

TEST_F(TNamedObjectsTest, AnotherThreadWaitsUntilRelease)
{
    TNamedMutex m(Name);
    m.Acquire();
    std::atomic<bool> taken{false};
    // aboutToWait is set just before Acquire, so the 100 ms check below covers a thread that is
    // really trying to take the mutex.
    std::atomic<bool> aboutToWait{false};
    std::thread waiter([&] {
        TNamedMutex own(Name);
        aboutToWait = true;
        own.Acquire();
        taken = true;
        own.Release();
    });
    ASSERT_TRUE(WaitUntil([&] { return aboutToWait.load(); }));
    // A waiter that took the held mutex would show within this time.
    EXPECT_FALSE(WaitUntil([&] { return taken.load(); }, 100));
    m.Release();
    waiter.join();
    EXPECT_TRUE(taken);
}

TEST_F(TNamedObjectsTest, AnotherProcessWaitsForTheMutex)
{
    TNamedMutex m(Name);
    m.Acquire();
    std::string done = SyncFile("done");
    // The helper creates done.waiting just before it waits and done once it holds the mutex, then
    // exits with 0.
    int pid = StartProgram(Helper(), {"mutex-take", Name, done});
    // The helper says when it is about to wait; only then can the wait be seen.
    ASSERT_TRUE(WaitUntil([&] { return NativeExists(done + ".waiting"); }, 30000));
    // Still waiting: a helper that took the held mutex would show within this time.
    EXPECT_FALSE(WaitUntil([&] { return NativeExists(done); }, 300));
    m.Release();
    EXPECT_EQ(WaitProgram(pid), 0);
    EXPECT_TRUE(NativeExists(done));
}

TEST_F(TNamedObjectsTest, MutexPassesOnWhenTheHolderReleasesOrDies)
{
    TNamedMutex m(Name);
    // Released by the holder.
    int pid = StartProgram(Helper(), {"mutex-hold", Name, SyncFile("ready1"), SyncFile("release1")});
    ASSERT_TRUE(WaitForFile(SyncFile("ready1")));
    EXPECT_FALSE(m.TryAcquire(0));
    EXPECT_FALSE(m.TryAcquire(100));
    Touch(SyncFile("release1"));
    EXPECT_TRUE(m.TryAcquire(10000));
    m.Release();
    EXPECT_EQ(WaitProgram(pid), 0);

    // Killed while holding it: the next waiter gets it.
    pid = StartProgram(Helper(), {"mutex-hold", Name, SyncFile("ready2"), SyncFile("release2")});
    ASSERT_TRUE(WaitForFile(SyncFile("ready2")));
    EXPECT_FALSE(m.TryAcquire(0));
    // Killing the holder leaves no release, yet the waiter still gets the mutex.
    KillProgram(pid);
    EXPECT_TRUE(m.TryAcquire(10000));
    m.Release();
}

TEST_F(TNamedObjectsTest, ExactlyOneOfRacingCreatorsIsFirst)
{
    // For each kind, four helpers open the same name at once. Each reports whether the object
    // already existed in its ready file, then waits for one shared release file.
    for (const std::string kind : {"mutex", "event"}) {
        const int count = 4;
        std::vector<int> pids;
        for (int i = 0; i < count; ++i) {
            std::string ready = SyncFile(kind + "-ready" + std::to_string(i));
            std::string release = SyncFile(kind + "-release");
            if (kind == "mutex") pids.push_back(StartProgram(Helper(), {"mutex-open", Name, ready, release}));
            else pids.push_back(StartProgram(Helper(), {"event-hold", Name, "0", ready, release}));
        }
        int first = 0;
        for (int i = 0; i < count; ++i) {
            std::string ready = SyncFile(kind + "-ready" + std::to_string(i));
            ASSERT_TRUE(WaitForFile(ready)) << kind;
            if (ReadNative(ready) == "existed=0") ++first;
        }
        // Exactly one racer may report that it created the object.
        EXPECT_EQ(first, 1) << kind;
        if (kind == "mutex") {
            TNamedMutex m(Name);
            EXPECT_TRUE(m.ExistedAlready());
        } else {
            // Opening the event with initial state true must not change the state its creator gave
            // it, which was 0.
            TNamedEvent e(Name, true);
            EXPECT_TRUE(e.ExistedAlready());
            EXPECT_FALSE(e.IsSet());   // found as it is, not re-initialised
        }
        Touch(SyncFile(kind + "-release"));
        // codes[0] counts exits of 10 and codes[1] counts exits of 11. Any other code fails the
        // test, and exactly one 11 is expected per kind.
        int codes[2] = {0, 0};
        for (int pid : pids) {
            int code = WaitProgram(pid);
            ASSERT_TRUE(code == 10 || code == 11) << code;
            ++codes[code - 10];
        }
        EXPECT_EQ(codes[1], 1) << kind;
    }
}

TEST_F(TNamedObjectsTest, EventStateIsSharedBetweenProcesses)
{
    // Exists and IsNamedSet look a name up without creating it.
    EXPECT_FALSE(TNamedEvent::Exists(Name));
    TNamedEvent e(Name, false);
    EXPECT_FALSE(e.ExistedAlready());
    EXPECT_FALSE(e.IsSet());
    EXPECT_TRUE(TNamedEvent::Exists(Name));

    EXPECT_EQ(RunProgram(Helper(), {"event-set", Name}).ExitCode, 10);   // it existed
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(TNamedEvent::IsNamedSet(Name));
    e.Reset();
    EXPECT_FALSE(TNamedEvent::IsNamedSet(Name));

    // Waiting 100 ms on the reset event makes the helper exit with 1.
    EXPECT_EQ(RunProgram(Helper(), {"event-wait", Name, "100"}).ExitCode, 1);
    std::string waiting = SyncFile("waiting");
    // The helper writes waiting before it waits up to ten seconds. waitpid with WNOHANG returns 0
    // while the helper still runs, so any other result within 200 ms means it quit early.
    int pid = StartProgram(Helper(), {"event-wait", Name, "10000", waiting});
    ASSERT_TRUE(WaitUntil([&] { return NativeExists(waiting); }, 30000));
    // A helper that stopped waiting early would show within this time.
    EXPECT_FALSE(WaitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, 200))
        << "the helper stopped waiting before the event was set";
    e.Set();
    // Setting the event from here must end the helper's wait with exit code 0.
    EXPECT_EQ(WaitProgram(pid), 0);
}

TEST_F(TNamedObjectsTest, EventStartsAfreshWhenNoHandleRemains)
{
    // The helper creates the event already set ("1") and holds it until release.
    int pid = StartProgram(Helper(), {"event-hold", Name, "1", SyncFile("ready"), SyncFile("release")});
    ASSERT_TRUE(WaitForFile(SyncFile("ready")));
    EXPECT_EQ(ReadNative(SyncFile("ready")), "existed=0");
    EXPECT_TRUE(TNamedEvent::Exists(Name));
    EXPECT_TRUE(TNamedEvent::IsNamedSet(Name));
    {
        // Opening with false finds the existing event and keeps its state.
        TNamedEvent e(Name, false);
        EXPECT_TRUE(e.ExistedAlready());
        EXPECT_TRUE(e.IsSet());   // the state as it is
    }
    // Once the helper dies and the local handle has gone out of scope, no handle remains and the
    // name disappears.
    KillProgram(pid);
    EXPECT_FALSE(TNamedEvent::Exists(Name));
    EXPECT_FALSE(TNamedEvent::IsNamedSet(Name));

    // A new creator's initial state of false applies.
    TNamedEvent fresh(Name, false);
    EXPECT_FALSE(fresh.ExistedAlready());
    EXPECT_FALSE(fresh.IsSet());   // the creator's initial state
}

TEST_F(TNamedObjectsTest, EventWaitInOneProcess)
{
    TNamedEvent e(Name, false);
    // WaitFor(0) only polls and WaitFor(30) times out while the event is unset. WaitFor(-1) waits
    // with no limit until another handle sets it.
    EXPECT_FALSE(e.WaitFor(0));
    EXPECT_FALSE(e.WaitFor(30));
    std::thread setter([&] {
        // Time passes on purpose: the wait below must really block first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TNamedEvent other(Name, false);
        other.Set();
    });
    EXPECT_TRUE(e.WaitFor(-1));
    setter.join();
    // The event stays set after a wait returns, so a further poll succeeds.
    EXPECT_TRUE(e.WaitFor(0));
}
