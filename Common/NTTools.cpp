// The system-log sink: each text becomes one record of the system log under
// the executable's name, as an error or an information record by the kind
// of the log it serves.
#include "Common/NTTools.h"

#include "Common/Platform/Platform.h"

namespace {

// "/usr/bin/lintwell-cli" -> "lintwell-cli"; "a/b/prog.bin" -> "prog"
// ("C:\\Programs\\lintwell-cli.exe" -> "lintwell-cli" on Windows).
std::string ProgramIdent()
{
    std::string path = Platform::ExecutablePath();
#ifdef _WIN32
    size_t slash = path.find_last_of("/\\");
#else
    size_t slash = path.rfind('/');
#endif
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name.empty() ? std::string("Lintwell") : name;
}

}   // namespace

// The system log exists on every platform this build runs on, so the sink
// is always available (FAvailable stays true).
TNTLog::TNTLog() : FSourceName(ProgramIdent())
{
}

TNTLog::~TNTLog()
{
    FOpened.SetValue(false);
}

bool TNTLog::Write(const std::string& text)
{
    if (!IsActive()) return true;
    std::unique_lock lock(FLock);
    bool ok = Platform::SystemLogWrite(FSourceName, FEventType == 1, text);
    FOpened.SetValue(ok);
    return ok;
}

void TNTLog::SetActive(bool value)
{
    if (!FAvailable) value = false;
    if (!value) FOpened.SetValue(false);
    TCustomLog::SetActive(value);
}

void TNTLog::SetKind(TLogKind kind)
{
    std::unique_lock lock(FLock);
    LW_ASSERT(kind != TLogKind::Undefined, "Unknown or undefined event type");
    FEventType = kind == TLogKind::Error ? 1 : 4;
    FKind = kind;
}
