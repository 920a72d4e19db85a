// The system-log sink of the log framework (syslog here).
#pragma once

#include "Common/CommonLogs.h"

class TNTLog : public TCustomLog {
public:
    TNTLog();
    ~TNTLog() override;
    bool Write(const std::string& text) override;
    void SetActive(bool value) override;
    void SetKind(TLogKind kind) override;   // asserts "Unknown or undefined event type" for 0
    bool Available() const { return FAvailable; }
    const std::string& SourceName() const { return FSourceName; }
    uint16_t EventType() const { return FEventType; }

private:
    std::string FSourceName;   // the executable's name without extension
    uint16_t FEventType = 4;   // 4 information, 1 error
    uint16_t FCategory = 0;
    uint32_t FEventId = 0x60000001;
    bool FAvailable = true;
};
