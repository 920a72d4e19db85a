// The process-wide error and information logs: two composites, each with
// one system-log sink, made on first use and released at program end.
// LINTWELL_SYSLOG=0 in the environment switches the system-log sinks off.
#include "Common/VXLogs.h"

#include "Common/NTTools.h"
#include "Common/Platform/Platform.h"

namespace {

struct TProcessLogs {
    std::shared_ptr<TCompositeLog> Error = std::make_shared<TCompositeLog>();
    std::shared_ptr<TCompositeLog> Info = std::make_shared<TCompositeLog>();
    std::shared_ptr<TNTLog> ErrorSink = std::make_shared<TNTLog>();
    std::shared_ptr<TNTLog> InfoSink = std::make_shared<TNTLog>();

    TProcessLogs()
    {
        bool active = Platform::GetEnv("LINTWELL_SYSLOG") != "0";
        ErrorSink->SetKind(TLogKind::Error);
        ErrorSink->SetActive(active);
        Error->AddSink(ErrorSink);
        InfoSink->SetKind(TLogKind::Information);
        InfoSink->SetActive(active);
        Info->AddSink(InfoSink);
    }
};

TProcessLogs& Logs()
{
    static TProcessLogs logs;
    return logs;
}

}   // namespace

ILogMessages& ErrorLog()
{
    return Logs().Error->Messages();
}

ILogMessages& InfoLog()
{
    return Logs().Info->Messages();
}

std::shared_ptr<TCompositeLog> ErrorLogComposite()
{
    return Logs().Error;
}

std::shared_ptr<TCompositeLog> InfoLogComposite()
{
    return Logs().Info;
}

void SetSystemLogSinksActive(bool active)
{
    Logs().ErrorSink->SetActive(active);
    Logs().InfoSink->SetActive(active);
}
