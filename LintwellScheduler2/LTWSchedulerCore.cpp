// The scheduler's message handling, start and end, window-free.
#include "LintwellScheduler2/LTWSchedulerCore.h"

#include "Common/InteropTools.h"
#include "Common/VXLogs.h"

TLTWSchedulerCore::TLTWSchedulerCore(std::vector<std::string> args, TNotify notify)
    : FArgs(std::move(args)), FNotify(std::move(notify))
{
}

TLTWSchedulerCore::~TLTWSchedulerCore()
{
    FReadyPool = nullptr;
    FPool.reset();
    FWatcher.reset();
    FJournal.reset();
    FEndpoint.reset();
    FMutex.reset();
}

bool TLTWSchedulerCore::Start(TMessagesPoolThread::TExecutorStarter starter, bool watch)
{
    FWakeUpNumber = Platform::RegisterWindowMessage(WakeUpMessageName);
    FMutex = std::make_unique<Platform::TNamedMutex>(SchedulerMutexName(Platform::UserName()));
    if (FMutex->ExistedAlready()) {
        Platform::TBusMessage wake;
        wake.Msg = FWakeUpNumber;
        Platform::BroadcastBusMessage(wake);
        FMutex.reset();
        return false;
    }
    // Messages that arrive before the pool exists get the default answer.
    FEndpoint = std::make_unique<Platform::TMessageEndpoint>(
        [this](const Platform::TBusMessage& m) { return HandleMessage(m); },
        [](const std::string& error) { ErrorLog().LogText(error); });
    // The queue is kept on the disk while it holds commands; without the
    // journal the scheduler still runs, but a kill loses what it queued.
    FJournal = std::make_unique<TCommandJournal>();
    std::string journalError;
    if (!FJournal->Open(JournalFolderNative(), "scheduler.journal", 2000, journalError)) FJournal.reset();
    if (!journalError.empty()) ErrorLog().LogText(journalError);
    // The drives are watched before the pool signals that the scheduler
    // runs, so that a link made after that signal is never missed.
    if (watch) {
        FWatcher = std::make_unique<TLTWWatchChangesManager>();
        FWatcher->StartWatching();
    }
    FPool =
        std::make_unique<TMessagesPoolThread>(FEndpoint->Handle(), FWatcher.get(), std::move(starter), FJournal.get());
    FReadyPool = FPool.get();
    // An executor still at work for a scheduler that was killed announces
    // itself again on this kick, instead of a second one being started.
    BroadcastStarted(StartedKick, FEndpoint->Handle());
    return true;
}

Platform::TWindowHandle TLTWSchedulerCore::Window() const
{
    return FEndpoint ? FEndpoint->Handle() : 0;
}

bool TLTWSchedulerCore::StartVisible() const
{
    return SameText(CommandLineValue(FArgs, "Visible"), "True");
}

std::vector<std::string> TLTWSchedulerCore::Messages() const
{
    std::lock_guard<std::mutex> guard(FMessagesLock);
    return FMessages;
}

void TLTWSchedulerCore::CleanupMessages()
{
    std::lock_guard<std::mutex> guard(FMessagesLock);
    FMessages.clear();
}

std::string TLTWSchedulerCore::ExitConfirmationText() const
{
    int count = FPool ? FPool->QueueCount() : 0;
    if (count == 0) return "";
    return Format(
        "%d commands are not processed yet.\nDo you really want to stop\nLintwell Scheduler\nand cancel them?", count);
}

void TLTWSchedulerCore::CancelWaitingCommands()
{
    if (!FPool) return;
    if (int n = FPool->DiscardQueue()) ErrorLog().LogFormat("%d waiting command(s) cancelled at exit", n);
}

int64_t TLTWSchedulerCore::HandleMessage(const Platform::TBusMessage& m)
{
    if (m.Msg == GreetingMessage) {
        if (FNotify) FNotify(GreetingText, 5, nkInformation);
        return 0;
    }
    TMessagesPoolThread* pool = FReadyPool.load();
    if (!pool) return 0;
    if (m.Msg == pool->StartedNumber) {
        if (m.WParam == StartedQuit) {
            pool->ExecutorQuit(m.LParam);
        } else if (m.WParam == StartedExecutor) {
            pool->SetExecutorWindow(m.LParam);
            pool->Wake();
        } else if (m.WParam == StartedKick && m.LParam != Window()) {
            // Its own kick at start is for executors, not for its queue.
            pool->Wake();
        }
        return 0;
    }
    if (m.Msg == pool->AliveNumber) return static_cast<int64_t>(Window());
    if (m.Msg == FWakeUpNumber) {
        if (OnWakeUp) OnWakeUp();
        return 0;
    }
    if (m.Msg != Platform::WM_COPYDATA_MSG) return 0;
    if (!m.HasCopyData) return 0;
    std::string text = TextOfUtf16Block(m.Data);
    if (m.DwData == pool->SchedulerInCmdNumber) {
        // Refused with 0 when it cannot be handed over or kept (logged).
        if (!pool->AddCommand(text)) return 0;
        std::string status = CommandStatusText(text);
        {
            std::lock_guard<std::mutex> guard(FMessagesLock);
            FMessages.push_back(status.empty() ? text : status);
        }
        pool->Wake();
        if (!status.empty() && FNotify) FNotify(status, 10, nkInformation);
    } else if (m.DwData == pool->ShowMessageNumber) {
        if (FNotify) FNotify(text, 10, nkInformation);
    } else if (m.DwData == pool->ShowErrorNumber) {
        if (FNotify) FNotify(text, 10, nkError);
    } else if (m.DwData == pool->ShowWarningNumber) {
        if (FNotify) FNotify(text, 10, nkWarning);
    }
    return 1;
}
