// Rollback tests of the link operations on the fault-injecting platform
// layer: every operation is run once per failure point (each kind of call,
// failing at its 1st, 2nd, ... call until the operation gets through), and
// after each run no path is lost or changed in content, no temporary file
// is left, and the record read afresh agrees with the disk.
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/LiteTools.h"
#include "tests/support/KernelTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

using namespace KernelTest;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

struct TFaultOp {
    const char* Name;
    // Writes the files (and links) the operation starts from.
    std::function<void(TKernelTest&)> Prepare;
    // Paths the record holds before the operation.
    std::vector<std::string> Recorded;
    std::function<int(THardLinkManager&)> Run;
    std::string Path;   // the path the operation changes
    std::string Source;   // MakeLink: the data the path is to share
};

// Test names show the operation, not its bytes.
void PrintTo(const TFaultOp& op, std::ostream* out)
{
    *out << op.Name;
}

const char* KindName(Platform::TFaultKind kind)
{
    static const char* names[] = {"rename", "link", "unlink", "copy", "write", "fsync", "chmod"};
    return names[static_cast<int>(kind)];
}

class TFaultsTest : public TKernelTest, public ::testing::WithParamInterface<TFaultOp> {
protected:
    // Files of the drive by system path: content and inode.
    struct TFileState {
        std::string Content;
        unsigned long long Inode;
        unsigned Mode;
    };
    std::map<std::string, TFileState> Snapshot()
    {
        std::map<std::string, TFileState> out;
        std::string root = DriveRoot('C');
        for (auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            std::string rel = e.path().string().substr(root.size());
            for (char& c : rel)
                if (c == '/') c = '\\';
            if (rel.rfind("\\Links\\", 0) == 0) continue;
            std::string sys = "C:" + rel;
            TNativeStat st = NativeStat(e.path().string());
            out[sys] = {ReadNative(e.path().string()), st.Index, st.Mode};
        }
        return out;
    }

    void Reset(const TFaultOp& op)
    {
        Platform::DisarmFaults();
#ifdef _WIN32
        // Windows removes no read-only file.
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(DriveRoot('C'), ec))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
#endif
        fs::remove_all(DriveRoot('C'));
        fs::create_directories(DriveRoot('C') + "/tmp");
        op.Prepare(*this);
        THardLinkManager manager;
        manager.OpenDrive("C:", false);
        TChainedFilesContainer* c = manager.GetContainer("C:", false);
        for (auto& p : op.Recorded) c->Add(p);
        c->Save();
    }

    std::set<std::string> RecordedNow()
    {
        THardLinkManager fresh;
        fresh.OpenDrive("C:", false);
        TChainedFilesContainer* c = fresh.GetContainer("C:", false);
        std::set<std::string> out;
        for (int i = 0; i < c->Count(); ++i) out.insert(c->Items(i)->Name());
        return out;
    }
};

TEST_P(TFaultsTest, EveryFailurePointLeavesTheDriveWhole)
{
    ASSERT_TRUE(Platform::FaultsAvailable());
    const TFaultOp& op = GetParam();
    int failurePoints = 0;
    for (int k = 0; k < static_cast<int>(Platform::TFaultKind::Count_); ++k) {
        auto kind = static_cast<Platform::TFaultKind>(k);
        bool gotThrough = false;
        for (int n = 1; n <= 60 && !gotThrough; ++n) {
            SCOPED_TRACE(std::string(KindName(kind)) + " fault at call " + std::to_string(n));
            Reset(op);
            auto before = Snapshot();
            auto recordedBefore = RecordedNow();
            int result = -1;
            std::string error;
            bool fired = false;
            {
                THardLinkManager manager;
                manager.OpenDrive("C:", false);
                Platform::ArmFault(kind, n);
                try {
                    result = op.Run(manager);
                } catch (const Exception& e) {
                    error = e.Message();
                }
                fired = Platform::FaultCallCount(kind) >= n;
                Platform::DisarmFaults();
            }
            if (!fired) {
                EXPECT_TRUE(error.empty()) << error;
                gotThrough = true;
            } else {
                ++failurePoints;
            }
            // LW_FAULTS_VERBOSE=1 lists every failure point and its outcome.
            if (std::getenv("LW_FAULTS_VERBOSE"))
                std::printf("%s %s#%d: fired=%d result=%d error=%s\n", op.Name, KindName(kind), n, fired, result,
                            error.c_str());
            auto after = Snapshot();

            // No path is lost and no content changes.
            for (auto& [path, state] : before) {
                auto it = after.find(path);
                ASSERT_NE(it, after.end()) << path << " is missing; error: " << error;
                EXPECT_EQ(it->second.Content, state.Content) << path;
            }
            // Nothing but the operation's own path appears.
            for (auto& [path, state] : after) {
                if (!before.count(path)) {
                    EXPECT_EQ(path, op.Path) << "stray file; error: " << error;
                }
            }
            EXPECT_TRUE(TemporaryFiles().empty()) << TemporaryFiles().front() << "; error: " << error;

            // A link is made exactly when the operation reports it; a drop
            // that succeeded leaves a private file with the old mode.
            bool succeeded = error.empty();
            if (!op.Source.empty()) {
                bool linked = after.count(op.Path) && after[op.Path].Inode == after[op.Source].Inode;
                EXPECT_EQ(linked, succeeded && result == 1) << error;
            } else if (succeeded) {
                EXPECT_EQ(LinkCountOf(op.Path), 1u);
                EXPECT_EQ(after[op.Path].Mode, before[op.Path].Mode);
            }

            // The record read afresh parses and agrees with the disk: every
            // recorded path exists and is linked, and every multiply-linked
            // file is recorded.
            auto recorded = RecordedNow();
            for (auto& p : recorded) EXPECT_TRUE(Exists(p)) << "recorded but missing: " << p;
            for (auto& p : recorded) EXPECT_GE(LinkCountOf(p), 2u) << "recorded but not linked: " << p;
            for (auto& p : MultiLinked()) EXPECT_TRUE(recorded.count(p)) << "linked but not recorded: " << p;
            KernelTest::TRecordImage image = ReadRecord(MainFile());
            EXPECT_EQ(image.Clean, 1);
            if (succeeded) {
                std::set<std::string> expected = recordedBefore;
                if (!op.Source.empty()) {
                    expected.insert(op.Source);
                    expected.insert(op.Path);
                } else {
                    expected.erase(op.Path);
                }
                // A partner the operation left alone in its chain leaves the record too.
                std::erase_if(expected, [&](const std::string& p) { return LinkCountOf(p) < 2; });
                EXPECT_EQ(recorded, expected);
            }
            if (HasFatalFailure() || HasFailure()) return;
        }
        EXPECT_TRUE(gotThrough) << KindName(kind);
    }
    // The operation did meet faults (links, renames, writes at least).
    EXPECT_GE(failurePoints, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Ops, TFaultsTest,
    ::testing::Values(TFaultOp{"MakeLinkToTwin",
                               [](TKernelTest& t) {
                                   t.Write("C:\\a\\one.txt", "same content");
                                   t.Write("C:\\b\\two.txt", "same content");
                               },
                               {},
                               [](THardLinkManager& m) { return m.MakeLink("C:\\b\\two.txt", true); },
                               "C:\\b\\two.txt",
                               "C:\\a\\one.txt"},
                      TFaultOp{"MakeLinkNewTarget",
                               [](TKernelTest& t) { t.Write("C:\\src.bin", "payload"); },
                               {},
                               [](THardLinkManager& m) { return m.MakeLink("C:\\new.bin", true, "C:\\src.bin"); },
                               "C:\\new.bin",
                               "C:\\src.bin"},
                      TFaultOp{"MakeLinkOutOfAChain",
                               [](TKernelTest& t) {
                                   t.Write("C:\\s.txt", "text");
                                   t.Write("C:\\t.txt", "text");
                                   t.HardLink("C:\\t.txt", "C:\\t2.txt");
                               },
                               {"C:\\t.txt", "C:\\t2.txt"},
                               [](THardLinkManager& m) { return m.MakeLink("C:\\t.txt", true, "C:\\s.txt"); },
                               "C:\\t.txt",
                               "C:\\s.txt"},
                      TFaultOp{"DropLinkOfThree",
                               [](TKernelTest& t) {
                                   t.Write("C:\\a.doc", "document");
                                   t.HardLink("C:\\a.doc", "C:\\d\\b.doc");
                                   t.HardLink("C:\\a.doc", "C:\\d\\c.doc");
                               },
                               {"C:\\a.doc", "C:\\d\\b.doc", "C:\\d\\c.doc"},
                               [](THardLinkManager& m) { return m.DropLink("C:\\d\\b.doc", true); },
                               "C:\\d\\b.doc",
                               ""},
                      TFaultOp{"DropLinkReadOnly",
                               [](TKernelTest& t) {
                                   t.Write("C:\\r.txt", "read only");
                                   t.HardLink("C:\\r.txt", "C:\\r2.txt");
                                   ::chmod(t.Native("C:\\r.txt").c_str(), 0444);
                               },
                               {"C:\\r.txt", "C:\\r2.txt"},
                               [](THardLinkManager& m) { return m.DropLink("C:\\r.txt", true); },
                               "C:\\r.txt",
                               ""}),
    [](const ::testing::TestParamInfo<TFaultOp>& info) { return std::string(info.param.Name); });

}   // namespace
