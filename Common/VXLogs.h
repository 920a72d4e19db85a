// The process-wide error and information logs. Each is a composite with a
// system-log sink; tests and the command line add sinks of their own.
#pragma once

#include "Common/CommonLogs.h"

#include <memory>

ILogMessages& ErrorLog();
ILogMessages& InfoLog();
// The composites themselves, for adding or removing sinks.
std::shared_ptr<TCompositeLog> ErrorLogComposite();
std::shared_ptr<TCompositeLog> InfoLogComposite();
// Switches the system-log sinks on or off (tests switch them off so that
// nothing reaches the machine's log).
void SetSystemLogSinksActive(bool active);
