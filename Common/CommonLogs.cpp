// The log framework: the base log with its active flag and kind, the
// composite that fans each text out to its sinks (last added first, stopping
// at the first failure), the in-memory sink, and the interpreter that turns
// exceptions and error codes into the standard log lines.
#include "Common/CommonLogs.h"

#include "Common/WinTools.h"

// ---------------------------------------------------------------------------
// TLogParamsInterpreter

TLogParamsInterpreter::TLogParamsInterpreter(TCustomLog* host) : FHost(host)
{
    LW_ASSERT(host != nullptr, "Host is not assigned");
}

void TLogParamsInterpreter::LogText(const std::string& text)
{
    // When the host is inactive, the text is neither built nor written; the same check opens every
    // method here.
    if (!FHost->IsActive()) return;
    FHost->Write(text);
}

void TLogParamsInterpreter::LogException(const Exception& e)
{
    if (!FHost->IsActive()) return;
    FHost->Write(Format("Exception class %s message \"%s\"", e.ClassName(), e.Message()));
}

void TLogParamsInterpreter::LogException(const std::exception& e)
{
    if (!FHost->IsActive()) return;
    // The library's own exceptions go to their own overload, so their class name is logged rather
    // than "std::exception".
    if (auto* own = dynamic_cast<const Exception*>(&e)) {
        LogException(*own);
        return;
    }
    FHost->Write(Format("Exception class %s message \"%s\"", "std::exception", e.what()));
}

void TLogParamsInterpreter::LogStandard(int code)
{
    if (!FHost->IsActive()) return;
    switch (code) {
    case 0: {
        // The exception being handled right now, if any.
        std::string className, message;
        const void* address = nullptr;
        // Outside a handler there is no current exception, so the line is written with an empty
        // class, an empty message and a null address.
        if (std::exception_ptr current = std::current_exception()) {
            try {
                // The exception is rethrown only so that its type can be examined. Types outside
                // both hierarchies leave the fields empty.
                std::rethrow_exception(current);
            } catch (const Exception& e) {
                className = e.ClassName();
                message = e.Message();
                address = e.Address();
            } catch (const std::exception& e) {
                className = "std::exception";
                message = e.what();
            } catch (...) {
            }
        }
        FHost->Write(Format("Exception class %s message \"%s\" on address %p", className, message, address));
        break;
    }
    case 1: FHost->Write(Format("Error %s", LastErrorText())); break;
    default: FHost->Write(Format("Unknown standard message code %d", code)); break;
    }
}

// ---------------------------------------------------------------------------
// TCustomLog

TCustomLog::TCustomLog() : FMessages(std::make_unique<TLogParamsInterpreter>(this))
{
    // A new log starts out active.
    FActive.SetValue(true);
}

TCustomLog::~TCustomLog() = default;

void TCustomLog::SetActive(bool value)
{
    FActive.SetValue(value);
}

TLogKind TCustomLog::GetKind() const
{
    // Readers of the kind share the lock; SetKind takes it exclusively.
    std::shared_lock lock(FLock);
    return FKind;
}

void TCustomLog::SetKind(TLogKind kind)
{
    std::unique_lock lock(FLock);
    FKind = kind;
}

// ---------------------------------------------------------------------------
// TCompositeLog

bool TCompositeLog::Write(const std::string& text)
{
    // An inactive composite reports success without passing the text on.
    if (!IsActive()) return true;
    std::lock_guard lock(FSinksLock);
    // Sinks are visited newest first. The first sink that returns false stops the loop, so older
    // sinks never get the text, and false is returned.
    for (auto it = FSinks.rbegin(); it != FSinks.rend(); ++it)
        if (!(*it)->Write(text)) return false;
    return true;
}

void TCompositeLog::SetActive(bool value)
{
    {
        std::lock_guard lock(FSinksLock);
        for (auto it = FSinks.rbegin(); it != FSinks.rend(); ++it) (*it)->SetActive(value);
    }
    TCustomLog::SetActive(value);
}

void TCompositeLog::SetKind(TLogKind kind)
{
    // The kind lock is held while the sinks are updated, so GetKind waits until every sink has the
    // new kind. The lock order is FLock, then FSinksLock.
    std::unique_lock lock(FLock);
    {
        std::lock_guard sinksLock(FSinksLock);
        for (auto it = FSinks.rbegin(); it != FSinks.rend(); ++it) (*it)->SetKind(kind);
    }
    FKind = kind;
}

void TCompositeLog::AddSink(const std::shared_ptr<ILog>& sink)
{
    LW_ASSERT(sink != nullptr, "Sink is not assigned");
    std::lock_guard lock(FSinksLock);
    FSinks.push_back(sink);
}

void TCompositeLog::RemoveSink(const std::shared_ptr<ILog>& sink)
{
    std::lock_guard lock(FSinksLock);
    // Only the first matching pointer is removed.
    for (auto it = FSinks.begin(); it != FSinks.end(); ++it)
        if (*it == sink) {
            FSinks.erase(it);
            return;
        }
}

int TCompositeLog::SinkCount() const
{
    std::lock_guard lock(FSinksLock);
    return static_cast<int>(FSinks.size());
}

// ---------------------------------------------------------------------------
// TMemoryLog

bool TMemoryLog::Write(const std::string& text)
{
    // An inactive memory log drops the text but still reports success.
    if (!IsActive()) return true;
    std::lock_guard lock(FLinesLock);
    FLines.push_back(text);
    return true;
}

std::vector<std::string> TMemoryLog::Lines() const
{
    std::lock_guard lock(FLinesLock);
    // Returns a copy taken under the lock, so the caller can iterate over it while other threads
    // write.
    return FLines;
}

void TMemoryLog::ClearLines()
{
    std::lock_guard lock(FLinesLock);
    FLines.clear();
}
