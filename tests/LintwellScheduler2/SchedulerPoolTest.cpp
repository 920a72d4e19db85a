// The command pool and the scheduler's message handling in one process,
// with an in-process executor endpoint: the executor is started on a wake
// even with an empty queue, watcher changes go first (one command per
// drive, the last taken first), an announced executor gets the first
// command with the exact payload, a refused command stays first and is
// offered again after a pause and set aside when refused again and again, a
// vanished executor is forgotten, every hand-over fits the bus limit, and
// the journal keeps the queue for the next start.
#include "Common/Classes.h"
#include "Common/InteropTools.h"
#include "Common/JournalTools.h"
#include "Common/RegistryTools.h"
#include "LintwellScheduler2/LTWSchedulerCore.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <mutex>
#include <sys/stat.h>

using namespace TestSupport;

namespace {

// A change source with a fixed list per drive.
class TFakeChanges : public IChangeSource {
public:
    bool HasChanges() override
    {
        std::lock_guard<std::mutex> g(Lock);
        return !Drives.empty();
    }
    std::string TakeChanges() override
    {
        std::lock_guard<std::mutex> g(Lock);
        if (Drives.empty()) return "";
        std::string r = Drives.front();
        Drives.erase(Drives.begin());
        return r;
    }
    std::mutex Lock;
    std::vector<std::string> Drives;
};

// An executor window in this process.
class TFakeExecutor {
public:
    explicit TFakeExecutor(int64_t accept = 1)
        : Accept(accept), In(Platform::RegisterWindowMessage(InMessageName)),
          Endpoint([this](const Platform::TBusMessage& m) -> int64_t {
              if (m.Msg == In) {
                  ++Offers;
                  return static_cast<int64_t>(Self.load());
              }
              if (m.Msg == Platform::WM_COPYDATA_MSG && m.DwData == In) {
                  std::lock_guard<std::mutex> g(Lock);
                  Payloads.push_back(m.Data);
                  if (!RefuseContaining.empty() && TextOfUtf16Block(m.Data).find(RefuseContaining) != std::string::npos)
                      return 0;
                  return Accept.load();
              }
              return 0;
          })
    {
        Self = Endpoint.Handle();
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> g(Lock);
        std::vector<std::string> r;
        for (auto& p : Payloads) r.push_back(TextOfUtf16Block(p));
        return r;
    }
    std::atomic<int64_t> Accept;
    uint32_t In;
    std::atomic<Platform::TWindowHandle> Self{0};
    std::atomic<int> Offers{0};
    std::mutex Lock;
    std::vector<std::string> Payloads;
    std::string RefuseContaining;   // hand-overs holding it are refused
    Platform::TMessageEndpoint Endpoint;
};

Platform::TBusMessage Message(uint32_t msg, uint64_t wParam, uint64_t lParam)
{
    Platform::TBusMessage m;
    m.Msg = msg;
    m.WParam = wParam;
    m.LParam = lParam;
    return m;
}

Platform::TBusMessage CopyData(uint64_t dwData, const std::string& text)
{
    Platform::TBusMessage m;
    m.Msg = Platform::WM_COPYDATA_MSG;
    m.HasCopyData = true;
    m.DwData = dwData;
    m.Data = Utf16Block(text);
    return m;
}

class TPoolTest : public TTempDrivesTest {
protected:
    std::atomic<int> Starts{0};
    TMessagesPoolThread::TExecutorStarter Starter()
    {
        return [this] { ++Starts; };
    }
};

}   // namespace

TEST_F(TPoolTest, WakeWithoutExecutorStartsOneEvenWithAnEmptyQueue)
{
    TMessagesPoolThread pool(0, nullptr, Starter());
    EXPECT_TRUE(Platform::TNamedEvent::IsNamedSet(AliveEventName));
    pool.Wake();
    ASSERT_TRUE(WaitUntil([&] { return Starts.load() == 1; }));
    // A second wake right after does not start another executor while the
    // first may still be on its way.
    pool.Wake();
    pool.AddCommand("Command=GetInfo,Source=C:\\a");
    pool.Wake();
    EXPECT_FALSE(WaitUntil([&] { return Starts.load() > 1; }, 300));
    EXPECT_EQ(pool.QueueCount(), 1);
}

TEST_F(TPoolTest, WatcherChangesGoFirstOneCommandPerDriveLastTakenFirst)
{
    TFakeChanges changes;
    changes.Drives = {"C:\\a,C:\\b", "\"D:\\with blank\""};
    TMessagesPoolThread pool(0, &changes, Starter());
    pool.AddCommand("Command=GetInfo,Source=C:\\x");
    pool.Wake();
    ASSERT_TRUE(WaitUntil([&] { return pool.QueueCount() == 3; }));
    EXPECT_EQ(pool.Queue(),
              (std::vector<std::string>{
                  "Command=NewFileChanges,\"Target=\"\"D:\\with blank\"\"\",\"Hint=Linked files updating detected\"",
                  "Command=NewFileChanges,\"Target=C:\\a,C:\\b\",\"Hint=Linked files updating detected\"",
                  "Command=GetInfo,Source=C:\\x"}));
}

TEST_F(TPoolTest, AnnouncedExecutorGetsTheCommandsInOrderWithTheExactPayload)
{
    TLTWSchedulerCore core({}, nullptr);
    ASSERT_TRUE(core.Start(Starter(), false));
    TMessagesPoolThread& pool = *core.Pool();
    pool.AddCommand("Command=MakeHardLinks,Source=C:\\a.txt");
    pool.AddCommand("Command=Frobnicate");
    TFakeExecutor executor;
    // What the executor posts when it is ready.
    EXPECT_GE(BroadcastStarted(StartedExecutor, executor.Self), 1);
    ASSERT_TRUE(WaitUntil([&] { return executor.Texts().size() == 2; }));
    EXPECT_EQ(executor.Texts(),
              (std::vector<std::string>{"Make hard link to C:\\a.txt|Command=MakeHardLinks,Source=C:\\a.txt",
                                        "|Command=Frobnicate"}));
    EXPECT_EQ(executor.Payloads[0], HandOverPayload("Command=MakeHardLinks,Source=C:\\a.txt"));
    // The pool drops a command once its send has returned, just after the
    // executor has seen it.
    EXPECT_TRUE(WaitUntil([&] { return pool.QueueCount() == 0; }));
    EXPECT_EQ(pool.ExecutorWindow(), executor.Self.load());
    // Started 0 with another window changes nothing; with its own, it is forgotten.
    core.HandleMessage(Message(pool.StartedNumber, StartedQuit, executor.Self + 1));
    EXPECT_EQ(pool.ExecutorWindow(), executor.Self.load());
    core.HandleMessage(Message(pool.StartedNumber, StartedQuit, executor.Self));
    EXPECT_EQ(pool.ExecutorWindow(), 0u);
}

TEST_F(TPoolTest, RefusedCommandStaysFirstAndIsOfferedAgainAfterAPause)
{
    TFakeExecutor executor(0);
    TMessagesPoolThread pool(0, nullptr, Starter());
    pool.SetExecutorWindow(executor.Self);
    pool.AddCommand("Command=GetInfo,Source=C:\\first");
    pool.AddCommand("Command=GetInfo,Source=C:\\second");
    pool.Wake();
    ASSERT_TRUE(WaitUntil([&] { return executor.Texts().size() >= 2; }));
    // Offered again, but not in a tight loop.
    EXPECT_LE(executor.Texts().size(), 4u);
    for (auto& t : executor.Texts()) EXPECT_EQ(t, "Get info for C:\\first|Command=GetInfo,Source=C:\\first");
    EXPECT_EQ(pool.Queue().front(), "Command=GetInfo,Source=C:\\first");
    executor.Accept = 1;
    ASSERT_TRUE(WaitUntil([&] { return pool.QueueCount() == 0; }));
    EXPECT_EQ(executor.Texts().back(), "Get info for C:\\second|Command=GetInfo,Source=C:\\second");
}

TEST_F(TPoolTest, VanishedExecutorIsForgottenAndANewOneStarted)
{
    TMessagesPoolThread pool(0, nullptr, Starter());
    {
        TFakeExecutor gone;
        pool.SetExecutorWindow(gone.Self);
    }
    pool.AddCommand("Command=GetInfo,Source=C:\\a");
    pool.Wake();
    ASSERT_TRUE(WaitUntil([&] { return pool.ExecutorWindow() == 0 && Starts.load() == 1; }));
    EXPECT_EQ(pool.QueueCount(), 1);
}

TEST_F(TPoolTest, SchedulerWindowHandlesEveryMessageOfTheTable)
{
    std::vector<std::string> notes;
    std::mutex lock;
    TLTWSchedulerCore core({"visible=TRUE"}, [&](const std::string& text, int seconds, int kind) {
        std::lock_guard<std::mutex> g(lock);
        notes.push_back(std::to_string(kind) + " " + std::to_string(seconds) + " " + text);
    });
    EXPECT_TRUE(core.StartVisible());
    ASSERT_TRUE(core.Start(Starter(), false));
    TMessagesPoolThread& pool = *core.Pool();
    EXPECT_EQ(core.HandleMessage(Message(pool.AliveNumber, 0, 0)), static_cast<int64_t>(core.Window()));
    struct TCase {
        Platform::TBusMessage M;
        int64_t Result;
        const char* Note;   // "" when no pop-up
    };
    Platform::TBusMessage noStructure = Message(Platform::WM_COPYDATA_MSG, 0, 0);
    const TCase cases[] = {
        {CopyData(pool.SchedulerInCmdNumber, "Command=DropHardLinks,\"Source=C:\\a b\""), 1, "1 10 Unlink 2 file(s)"},
        {CopyData(pool.SchedulerInCmdNumber, "Command=Other,Source=C:\\x"), 1, ""},
        {CopyData(pool.ShowMessageNumber, "hello"), 1, "1 10 hello"},
        {CopyData(pool.ShowErrorNumber, "bad"), 1, "3 10 bad"},
        {CopyData(pool.ShowWarningNumber, "careful"), 1, "2 10 careful"},
        {CopyData(12345, "ignored"), 1, ""},
        {noStructure, 0, ""},
        // Its hand-over repeats the path in the status text: over the bus limit.
        {CopyData(pool.SchedulerInCmdNumber, "Command=GetInfo,Source=C:\\" + std::string(300000, 'x')), 0, ""},
        {Message(GreetingMessage, 0, 0), 0, "1 5 Lintwell is ready to assist you"},
    };
    for (const TCase& c : cases) {
        size_t before = notes.size();
        EXPECT_EQ(core.HandleMessage(c.M), c.Result);
        std::lock_guard<std::mutex> g(lock);
        if (*c.Note) {
            ASSERT_EQ(notes.size(), before + 1);
            EXPECT_EQ(notes.back(), c.Note);
        } else {
            EXPECT_EQ(notes.size(), before);
        }
    }
    EXPECT_EQ(core.Messages(), (std::vector<std::string>{"Unlink 2 file(s)", "Command=Other,Source=C:\\x"}));
    pool.AddCommand("Command=GetInfo");
    EXPECT_EQ(pool.QueueCount(), 3);
    EXPECT_EQ(core.ExitConfirmationText(),
              "3 commands are not processed yet.\nDo you really want to stop\nLintwell Scheduler\nand cancel them?");
}

TEST_F(TPoolTest, EveryHandOverFitsTheBusLimit)
{
    // A burst of long paths becomes as few commands as fit, in order.
    std::vector<std::string> paths;
    for (int i = 0; i < 10000; ++i)
        paths.push_back(Format("C:\\a folder whose path is long enough to matter in a burst of links\\f%05d.bin", i));
    paths.push_back("C:\\with \"quotes\", commas and blanks");
    std::vector<std::string> commands = TMessagesPoolThread::NewFileChangesCommands(CommaTextOf(paths));
    EXPECT_GE(commands.size(), 2u);
    EXPECT_LE(commands.size(), 4u);
    std::vector<std::string> back;
    for (const std::string& c : commands) {
        EXPECT_TRUE(TMessagesPoolThread::FitsHandOver(c));
        EXPECT_EQ(CommandStatusText(c), NewFileChangesHint);
        for (const std::string& p : ParseCommaText(ParseCommandString(c).Target)) back.push_back(p);
    }
    EXPECT_EQ(back, paths);

    // A client's command is taken only when its hand-over, with the path
    // repeated in the status text, fits.
    TMessagesPoolThread pool(0, nullptr, Starter());
    struct {
        size_t PathLength;
        bool Taken;
    } cases[] = {{100, true}, {200000, true}, {300000, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.PathLength);
        std::string command = "Command=GetInfo,Source=C:\\" + std::string(c.PathLength, 'x');
        EXPECT_EQ(pool.AddCommand(command), c.Taken);
        EXPECT_EQ(HandOverPayload(command).size() <= Platform::MaxCopyDataSize, c.Taken);
    }
    EXPECT_EQ(pool.QueueCount(), 2);
}

TEST_F(TPoolTest, CommandRefusedAgainAndAgainIsSetAsideAndTheQueueGoesOn)
{
    TFakeExecutor executor;
    executor.RefuseContaining = "C:\\stuck";
    TMessagesPoolThread pool(0, nullptr, Starter());
    pool.SetExecutorWindow(executor.Self);
    pool.AddCommand("Command=GetInfo,Source=C:\\stuck");
    pool.AddCommand("Command=GetInfo,Source=C:\\next");
    pool.Wake();
    ASSERT_TRUE(WaitUntil([&] { return pool.QueueCount() == 0; }, 30000));
    EXPECT_EQ(pool.SetAside(), std::vector<std::string>{"Command=GetInfo,Source=C:\\stuck"});
    std::vector<std::string> texts = executor.Texts();
    ASSERT_EQ(texts.size(), static_cast<size_t>(TMessagesPoolThread::RefusalsBeforeSetAside) + 1);
    EXPECT_EQ(texts.back(), "Get info for C:\\next|Command=GetInfo,Source=C:\\next");
}

TEST_F(TPoolTest, JournalKeepsTheQueueAndTheLastCollectionForTheNextStart)
{
    const std::string folder = Root + "/journals";
    std::string error;
    {
        TFakeChanges changes;
        TCommandJournal journal;
        ASSERT_TRUE(journal.Open(folder, "scheduler.journal", 0, error)) << error;
        TMessagesPoolThread pool(0, &changes, Starter(), &journal);
        pool.AddCommand("Command=GetInfo,Source=C:\\kept");
        // Found by the watcher, not yet collected when the scheduler ends.
        changes.Drives = {"C:\\late"};
    }
    TCommandJournal journal;
    ASSERT_TRUE(journal.Open(folder, "scheduler.journal", 0, error)) << error;
    TMessagesPoolThread pool(0, nullptr, Starter(), &journal);
    EXPECT_EQ(pool.Queue(), (std::vector<std::string>{
                                "Command=GetInfo,Source=C:\\kept",
                                "Command=NewFileChanges,Target=C:\\late,\"Hint=Linked files updating detected\""}));
    // Handed over, they leave the journal.
    TFakeExecutor executor;
    pool.SetExecutorWindow(executor.Self);
    pool.Wake();
    ASSERT_TRUE(WaitUntil([&] { return pool.QueueCount() == 0; }));
    EXPECT_EQ(executor.Texts().size(), 2u);
    EXPECT_EQ(ReadNative(folder + "/scheduler.journal"), JournalSignature());
    // Commands the user cancels at exit leave the journal as well.
    pool.AddCommand("Command=GetInfo,Source=C:\\cancelled");
    EXPECT_NE(ReadNative(folder + "/scheduler.journal"), JournalSignature());
    EXPECT_EQ(pool.DiscardQueue(), 1);
    EXPECT_EQ(ReadNative(folder + "/scheduler.journal"), JournalSignature());
}

// The executor named in registry.ini runs as the scheduler's user (root,
// say): it is started only from a file and a folder nobody else may write.
TEST_F(TPoolTest, ExecutorNamedWhereOthersMayWriteIsNotStarted)
{
    const std::string marker = Root + "/started";
    const std::string program = Root + "/named-executor.sh";
    WriteNative(program, "#!/bin/sh\necho started > " + marker + "\n");
    ::chmod(program.c_str(), 0755);
    WriteRegistryDefault(ExecPathAutoKey, program);
    const std::string file = RegistryFileName();
    const std::string folder = file.substr(0, file.rfind('/'));
    struct TCase {
        const char* Name;
        mode_t FolderMode;
        mode_t FileMode;
        bool Started;
    } cases[] = {
        {"private", 0755, 0644, true},
        {"folder others may write in", 0777, 0644, false},
        {"folder its group may write in", 0775, 0644, false},
        {"file others may write", 0755, 0666, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ::unlink(marker.c_str());
        ASSERT_EQ(::chmod(folder.c_str(), c.FolderMode), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.FileMode), 0);
        TMessagesPoolThread::StartExecutorFromRegistry();
        EXPECT_EQ(WaitUntil([&] { return Platform::FileExistsNative(marker); }, c.Started ? 5000 : 300), c.Started);
    }
    ::chmod(folder.c_str(), 0755);
}
