// The log framework: reference-counted log objects behind ILog and
// ILogMessages, a composite that fans a text out to sinks, and the helper
// that turns exceptions and error codes into log lines.
#pragma once

#include "Common/LiteTools.h"

#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

enum class TLogKind : int { Undefined = 0, Information = 1, Error = 2 };

class ILog {
public:
    virtual ~ILog() = default;
    virtual bool IsActive() const = 0;
    virtual void SetActive(bool value) = 0;
    virtual TLogKind GetKind() const = 0;
    virtual void SetKind(TLogKind kind) = 0;
    virtual bool Write(const std::string& text) = 0;
};

class ILogMessages {
public:
    virtual ~ILogMessages() = default;
    virtual void LogText(const std::string& text) = 0;
    template <typename... Args>
    void LogFormat(const char* format, const Args&... args)
    {
        LogText(Format(format, args...));
    }
    // "Exception class %s message "%s""
    virtual void LogException(const Exception& e) = 0;
    virtual void LogException(const std::exception& e) = 0;
    // 0: the exception being handled now, "Exception class %s message "%s"
    // on address %p"; 1: "Error %s" with the last system error text; other
    // codes: "Unknown standard message code %d".
    virtual void LogStandard(int code) = 0;
};

class TCustomLog;

// Builds the texts of ILogMessages and passes them to its host log.
class TLogParamsInterpreter : public ILogMessages {
public:
    explicit TLogParamsInterpreter(TCustomLog* host);   // asserts "Host is not assigned"
    void LogText(const std::string& text) override;
    void LogException(const Exception& e) override;
    void LogException(const std::exception& e) override;
    void LogStandard(int code) override;

private:
    TCustomLog* FHost;
};

// Logs are shared through std::shared_ptr (the reference count).
class TCustomLog : public ILog, public std::enable_shared_from_this<TCustomLog> {
public:
    TCustomLog();
    ~TCustomLog() override;
    bool IsActive() const override { return FActive.Value(); }
    void SetActive(bool value) override;
    TLogKind GetKind() const override;
    void SetKind(TLogKind kind) override;
    bool Write(const std::string& text) override = 0;
    ILogMessages& Messages() { return *FMessages; }
    bool Opened() const { return FOpened.Value(); }

protected:
    mutable std::shared_mutex FLock;
    std::unique_ptr<TLogParamsInterpreter> FMessages;
    TSafeBoolean FActive;
    TSafeBoolean FOpened;
    TLogKind FKind = TLogKind::Undefined;
};

class TCompositeLog : public TCustomLog {
public:
    bool Write(const std::string& text) override;
    void SetActive(bool value) override;
    void SetKind(TLogKind kind) override;
    void AddSink(const std::shared_ptr<ILog>& sink);
    void RemoveSink(const std::shared_ptr<ILog>& sink);
    int SinkCount() const;

private:
    mutable std::mutex FSinksLock;
    std::vector<std::shared_ptr<ILog>> FSinks;
};

// A sink that keeps every text in memory (tests, and the error log window).
class TMemoryLog : public TCustomLog {
public:
    bool Write(const std::string& text) override;
    std::vector<std::string> Lines() const;
    void ClearLines();

private:
    mutable std::mutex FLinesLock;
    std::vector<std::string> FLines;
};
