// Apply under injected file-system failures: whatever call fails, every
// path keeps its content, no temporary file is left, and the record read
// afresh names exactly the paths that share data on the disk.
#include "tests/support/ModelTestSupport.h"

#include "Common/Platform/Platform.h"

#include <filesystem>

using namespace TestSupport;

namespace {

class TApplyFaultsTest : public TModelTest {
protected:
    void MakeCorpus()
    {
        std::filesystem::remove_all(DriveRoot('C') + "/f");
        std::filesystem::remove_all(DriveRoot('C') + "/Links");
        for (int g = 0; g < 3; ++g)
            for (int k = 0; k < 3; ++k) Write(Format("C:\\f\\g%d\\x%d", g, k), Format("group %d", g));
    }
};

TEST_F(TApplyFaultsTest, EveryFailurePointLeavesTheDriveWholeAndTheRecordEqualToTheDisk)
{
    ASSERT_TRUE(Platform::FaultsAvailable());
    const Platform::TFaultKind kinds[] = {Platform::TFaultKind::Link, Platform::TFaultKind::Rename,
                                          Platform::TFaultKind::Unlink, Platform::TFaultKind::Write,
                                          Platform::TFaultKind::Fsync};
    for (Platform::TFaultKind kind : kinds) {
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(Format("fault kind %d at call %d", static_cast<int>(kind), n));
            Platform::DisarmFaults();
            MakeCorpus();
            NewPlan("C:\\f");
            Platform::ArmFault(kind, n);
            TLTWApplyResult result;
            try {
                Model->Apply(nullptr, nullptr, {}, &result);
            } catch (const Exception&) {
                // A failed record save ends Apply; the disk must still be whole.
            }
            Platform::DisarmFaults();
            Model.reset();
            Manager.reset();
            for (int g = 0; g < 3; ++g)
                for (int k = 0; k < 3; ++k) EXPECT_EQ(Read(Format("C:\\f\\g%d\\x%d", g, k)), Format("group %d", g));
            for (auto& e : std::filesystem::recursive_directory_iterator(DriveRoot('C') + "/f"))
                EXPECT_EQ(e.path().filename().string().find('_'), std::string::npos) << e.path();
            THardLinkManager fresh;
            fresh.OpenDrive("C:", false);
            TChainedFilesContainer* c = fresh.GetContainer("C:", false);
            std::set<std::string> recorded;
            for (int i = 0; i < c->Count(); ++i) recorded.insert(c->Items(i)->Name());
            EXPECT_EQ(recorded, MultiLinked());
        }
    }
}

}   // namespace
