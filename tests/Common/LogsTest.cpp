// Tests of the log framework and the text lookup: the standard log lines
// (with the exception being handled), the composite's write order and its
// stop at the first failing sink, the system-log sink's kinds, and the
// process-wide logs with a memory sink added.
#include "Common/CommonLogs.h"
#include "Common/LangTools.h"
#include "Common/NTTools.h"
#include "Common/Platform/Platform.h"
#include "Common/WinTools.h"
#include "Common/VXLogs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Each test makes its own memory sink, so the lines one test writes never show up in another
// test's checks.
std::shared_ptr<TMemoryLog> NewMemoryLog()
{
    return std::make_shared<TMemoryLog>();
}

// A sink that records its name into a shared journal and answers `result`.
class TJournalLog : public TCustomLog {
public:
    TJournalLog(std::string name, std::vector<std::string>& journal, bool result)
        : FName(std::move(name)), FJournal(journal), FResult(result)
    {
    }
    // The text is ignored. Only the order of the journal entries matters, and the returned FResult
    // decides whether the composite goes on to the next sink.
    bool Write(const std::string&) override
    {
        FJournal.push_back(FName);
        return FResult;
    }

private:
    std::string FName;
    // A reference, so the journal must outlive the sink. The tests declare the journal before the
    // composite that holds the sinks, so the composite and its sinks are destroyed first.
    std::vector<std::string>& FJournal;
    bool FResult;
};

}   // namespace

// Code 0 logs the exception being handled. A framework exception gives its own class name, message
// and address. Any other std exception is named std::exception with address 00000000, and with
// none being handled the class and message are empty. Code 1 logs the last platform error, and an
// unknown code is reported as such.
TEST(LogMessagesTest, StandardLinesForTheExceptionBeingHandled)
{
    auto log = NewMemoryLog();
    try {
        throw EUserMessage("Disk is full");
    } catch (const EUserMessage& e) {
        // Called inside the handler, so there is a current exception for code 0 to describe.
        log->Messages().LogStandard(0);
        EXPECT_EQ(log->Lines().back(),
                  Format("Exception class EUserMessage message \"Disk is full\" on address %p", e.Address()));
    }
    try {
        throw std::runtime_error("plain failure");
    } catch (...) {
        // A catch-all still lets code 0 see the runtime_error, but the line names only its
        // std::exception base.
        log->Messages().LogStandard(0);
    }
    EXPECT_EQ(log->Lines().back(), "Exception class std::exception message \"plain failure\" on address 00000000");
    log->Messages().LogStandard(0);   // nothing being handled
    EXPECT_EQ(log->Lines().back(), "Exception class  message \"\" on address 00000000");
    log->Messages().LogStandard(7);
    EXPECT_EQ(log->Lines().back(), "Unknown standard message code 7");
    // The error is set just before code 1 so the line carries that number. The expected text uses
    // SystemErrorText, so the platform's exact wording doesn't matter.
    Platform::SetLastError(2);
    log->Messages().LogStandard(1);
    EXPECT_EQ(log->Lines().back(),
              "Error Win32 error code 2 message \"" + Platform::SystemErrorText(2) + "\" occurred");
}

TEST(LogMessagesTest, TextFormatAndException)
{
    auto log = NewMemoryLog();
    log->Messages().LogText("plain");
    log->Messages().LogFormat("%d files in %s", 3, "C:\\x");
    log->Messages().LogException(EUserMessage("for the user"));
    log->Messages().LogException(std::logic_error("std"));
    // The temporary lives as long as the reference. The logger must still name the ECheckError
    // class, although the static type is std::exception.
    const std::exception& asStd = ECheckError("check");
    log->Messages().LogException(asStd);   // our own class behind a std reference
    EXPECT_EQ(log->Lines(), (std::vector<std::string>{
                                "plain",
                                "3 files in C:\\x",
                                "Exception class EUserMessage message \"for the user\"",
                                "Exception class std::exception message \"std\"",
                                "Exception class ECheckError message \"check\"",
                            }));
    // An inactive sink drops the lines but still reports success, so the count stays at the five
    // lines above.
    log->SetActive(false);
    log->Messages().LogText("swallowed");
    EXPECT_TRUE(log->Write("also swallowed"));
    EXPECT_EQ(log->Lines().size(), 5u);
}

TEST(LogMessagesTest, InterpreterNeedsAHost)
{
    // Constructing the interpreter without a host fails an assertion instead of giving an object.
    EXPECT_THROW(TLogParamsInterpreter(nullptr), EAssertionFailed);
}

TEST(CompositeLogTest, WritesLastAddedFirstAndStopsAtTheFirstFailure)
{
    std::vector<std::string> journal;
    auto composite = std::make_shared<TCompositeLog>();
    // With no sinks, Write has nothing to fail on and returns true.
    EXPECT_TRUE(composite->Write("no sinks"));
    composite->AddSink(std::make_shared<TJournalLog>("first", journal, true));
    auto failing = std::make_shared<TJournalLog>("second", journal, false);
    composite->AddSink(failing);
    composite->AddSink(std::make_shared<TJournalLog>("third", journal, true));
    // Sinks run from the last added to the first: "third" succeeds, "second" returns false and the
    // write stops there. So "first" is never called and the composite reports the failure.
    EXPECT_FALSE(composite->Write("x"));
    EXPECT_EQ(journal, (std::vector<std::string>{"third", "second"}));

    journal.clear();
    // Removal is by the same shared pointer that was added. After it, the chain is "third" then
    // "first", and both succeed.
    composite->RemoveSink(failing);
    EXPECT_TRUE(composite->Write("x"));
    EXPECT_EQ(journal, (std::vector<std::string>{"third", "first"}));

    journal.clear();
    // An inactive composite calls no sink at all, yet still answers true, as a single inactive
    // sink does.
    composite->SetActive(false);
    EXPECT_TRUE(composite->Write("x"));
    EXPECT_TRUE(journal.empty());
}

TEST(CompositeLogTest, ActiveAndKindReachEverySink)
{
    auto composite = std::make_shared<TCompositeLog>();
    auto a = NewMemoryLog();
    auto b = NewMemoryLog();
    composite->AddSink(a);
    composite->AddSink(b);
    // SetKind and SetActive are passed on to each sink, and the composite reports the same values
    // back.
    composite->SetKind(TLogKind::Error);
    EXPECT_EQ(a->GetKind(), TLogKind::Error);
    EXPECT_EQ(b->GetKind(), TLogKind::Error);
    EXPECT_EQ(composite->GetKind(), TLogKind::Error);
    composite->SetActive(false);
    EXPECT_FALSE(a->IsActive());
    EXPECT_FALSE(composite->IsActive());
    composite->SetActive(true);
    composite->Messages().LogText("both");
    EXPECT_EQ(a->Lines(), std::vector<std::string>{"both"});
    EXPECT_EQ(b->Lines(), std::vector<std::string>{"both"});
}

TEST(NTLogTest, KindsAndIdentity)
{
    TNTLog log;
    EXPECT_TRUE(log.Available());
    EXPECT_TRUE(log.IsActive());
    // The event type follows the kind: 4 for Information, which is also the starting kind, and 1
    // for Error.
    EXPECT_EQ(log.EventType(), 4);
    log.SetKind(TLogKind::Error);
    EXPECT_EQ(log.EventType(), 1);
    log.SetKind(TLogKind::Information);
    EXPECT_EQ(log.EventType(), 4);
    // Undefined is refused with an assertion, and the kind set before stays in place.
    EXPECT_THROW(log.SetKind(TLogKind::Undefined), EAssertionFailed);
    EXPECT_EQ(log.GetKind(), TLogKind::Information);
    EXPECT_EQ(log.SourceName(), "lw_tests_common");
    log.SetActive(false);
    // While inactive, Write succeeds without ever opening the system log.
    EXPECT_TRUE(log.Write("not written"));
    EXPECT_FALSE(log.Opened());
}

class ProcessLogsTest : public TTempDrivesTest {};

TEST_F(ProcessLogsTest, SinksAddedToTheProcessLogsReceiveTheirLines)
{
    // LINTWELL_SYSLOG=0 (set by the fixture) keeps the machine's log clean.
    auto errors = NewMemoryLog();
    auto infos = NewMemoryLog();
    ErrorLogComposite()->AddSink(errors);
    InfoLogComposite()->AddSink(infos);
    // The composite already held one sink before this test added `errors`, hence two.
    EXPECT_EQ(ErrorLogComposite()->SinkCount(), 2);
    ErrorLog().LogText("an error");
    InfoLog().LogFormat("note %d", 1);
    EXPECT_EQ(errors->Lines(), std::vector<std::string>{"an error"});
    EXPECT_EQ(infos->Lines(), std::vector<std::string>{"note 1"});
    // Only the system-log sinks are switched off. The memory sink added above still receives
    // "second", so its count reaches two.
    SetSystemLogSinksActive(false);
    ErrorLog().LogText("second");
    EXPECT_EQ(errors->Lines().size(), 2u);
}

// ---------------------------------------------------------------------------
// Text lookup

TEST(LangToolsTest, NeutralLocaleAnswersTheDefault)
{
    ASSERT_NE(TLocaleManager::Instance(), nullptr);   // made before main
    // The neutral locale has no translations, so the lookup returns the default text passed in.
    EXPECT_EQ(LocalizedText("WinTools_BufferSizeTooLow", "Buffer size too low"), "Buffer size too low");
    try {
        // An empty ID is refused with an assertion whose message names the cause.
        LocalizedText("", "x");
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(e.Message().find("ID is empty"), std::string::npos);
    }
    // With the manager destroyed, any lookup fails an assertion instead of returning the default.
    TLocaleManager::Destroy();
    try {
        LocalizedText("Id", "x");
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(e.Message().find("No Locale loaded yet"), std::string::npos);
    }
    // A new manager brings back the neutral lookup that the rest of the process relies on.
    TLocaleManager::Create();
    EXPECT_EQ(LocalizedText("Id", "x"), "x");
}
