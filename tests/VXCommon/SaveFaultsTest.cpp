// Durability of the settings save under injected failures: whichever write,
// flush, link or rename fails, the previous Lintwell.ini stays whole, the
// backup holds a complete earlier content, no temporary file is left, the
// settings stay modified and the mutex is free; the next Save succeeds.
#include "VXCommon/SettingsU.h"

#include "tests/support/TestSupport.h"

#include <filesystem>
#include <future>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

class TSaveFaultsTest : public TTempDrivesTest {
protected:
    void SetUp() override
    {
        TTempDrivesTest::SetUp();
        if (!Platform::FaultsAvailable()) GTEST_SKIP() << "fault injection is not compiled in";
    }
    void TearDown() override
    {
        Platform::DisarmFaults();
        TTempDrivesTest::TearDown();
    }
    std::string Folder() const { return Root + "/config/Corvatek/Lintwell"; }
    int FileCount() const
    {
        int n = 0;
        for (auto& e : fs::directory_iterator(Folder())) n += e.is_regular_file() ? 1 : 0;
        return n;
    }
};

TEST_F(TSaveFaultsTest, FailedSaveNeverLosesTheSettings)
{
    TVXSettings settings;
    settings.Load();
    settings.SetIncludeMasksHistory("first");
    settings.Save();
    std::string first = ReadNative(Folder() + "/Lintwell.ini");
    settings.SetIncludeMasksHistory("second");
    settings.Save();
    ASSERT_EQ(ReadNative(Folder() + "/Lintwell.bak"), first);

    const Platform::TFaultKind kinds[] = {Platform::TFaultKind::Write, Platform::TFaultKind::Fsync,
                                          Platform::TFaultKind::Rename, Platform::TFaultKind::Link};
    int round = 0;
    for (Platform::TFaultKind kind : kinds) {
        // How many calls of this kind a clean save makes.
        settings.SetIncludeMasksHistory("probe");
        Platform::ResetFaultCounts();
        settings.Save();
        int calls = Platform::FaultCallCount(kind);
        // Writing and flushing are always checked; links and renames where
        // the backend counts them.
        if (kind == Platform::TFaultKind::Write || kind == Platform::TFaultKind::Fsync) {
            EXPECT_GT(calls, 0) << static_cast<int>(kind);
        }
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(Format("fault kind %d, call %d", static_cast<int>(kind), n));
            std::string before = ReadNative(Folder() + "/Lintwell.ini");
            std::string beforeBak = ReadNative(Folder() + "/Lintwell.bak");
            std::string attempt = Format("IncFilesMasksHistory=attempt %d\r\n", ++round);
            settings.SetIncludeMasksHistory(Format("attempt %d", round));
            Platform::ArmFault(kind, n);
            EXPECT_THROW(settings.Save(), EFileStreamError);
            Platform::DisarmFaults();
            // The ini holds the last saved content, or the new one whole when
            // only the flush of the folder after the rename failed; the
            // backup holds a whole earlier content.
            std::string ini = ReadNative(Folder() + "/Lintwell.ini");
            EXPECT_TRUE(ini == before || (ini.find(attempt) != std::string::npos && EndsStr("\r\n\r\n", ini))) << ini;
            std::string bak = ReadNative(Folder() + "/Lintwell.bak");
            EXPECT_TRUE(bak == beforeBak || bak == before) << bak;
            EXPECT_EQ(FileCount(), 2);
            EXPECT_TRUE(settings.Modified());
            bool free = std::async(std::launch::async, [] {
                            Platform::TNamedMutex m(SettingsMutexName);
                            bool taken = m.TryAcquire(0);
                            if (taken) m.Release();
                            return taken;
                        }).get();
            EXPECT_TRUE(free);
        }
        // The next save goes through and keeps the file it replaces.
        std::string before = ReadNative(Folder() + "/Lintwell.ini");
        settings.Save();
        EXPECT_EQ(ReadNative(Folder() + "/Lintwell.bak"), before);
        EXPECT_NE(ReadNative(Folder() + "/Lintwell.ini").find("IncFilesMasksHistory=" + settings.IncludeMasksHistory()),
                  std::string::npos);
        EXPECT_FALSE(settings.Modified());
    }
}

}   // namespace
