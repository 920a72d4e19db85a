// Tests of the drive hold: a drive taken for a scope is given back (lock
// released, drive-working event reset) when the hold goes; one taken for
// the manager's life stays taken after the hold until the manager goes.
// Both also when the work between raises.
#include "VXCommon/VXHardLinksKernel.h"

#include "VXCommon/VXDriveLocks.h"
#include "tests/support/KernelTestSupport.h"

#include <stdexcept>

namespace {

class TDriveHoldTest : public TKernelTest {
protected:
    // Another lock object of drive C shares the process's state of the
    // drive mutex, so it sees whether this thread still holds the drive.
    std::unique_ptr<TDriveLock> FProbe;

    void SetUp() override
    {
        TKernelTest::SetUp();
        FProbe = std::make_unique<TDriveLock>('C', false);
    }
    void TearDown() override
    {
        FProbe.reset();
        TKernelTest::TearDown();
    }
    bool Taken() const { return FProbe->HeldByCurrentThread() && FProbe->WorkingEventSet(); }
    bool GivenBack() const { return !FProbe->HeldByCurrentThread() && !FProbe->WorkingEventSet(); }

    // Runs work that may fail as a step fails; the failure ends here.
    template <typename F>
    static void CatchingFailedStep(F&& work)
    {
        try {
            work();
        } catch (const std::runtime_error&) {
        }
    }
};

TEST_F(TDriveHoldTest, ForScopeGivesTheDriveBackWhenTheHoldGoes)
{
    for (bool openedBefore : {false, true})
        for (bool raise : {false, true}) {
            SCOPED_TRACE(testing::Message() << "opened before " << openedBefore << ", raised " << raise);
            THardLinkManager manager;
            if (openedBefore) manager.OpenDrive("C:", false);   // the load leaves the event set
            ASSERT_FALSE(FProbe->HeldByCurrentThread());
            CatchingFailedStep([&] {
                TDriveHold hold = TDriveHold::ForScope(manager, "C:");
                ASSERT_NE(hold.Container(), nullptr);
                EXPECT_EQ(hold.Container(), manager.GetContainer("C:", false));
                EXPECT_TRUE(Taken());
                if (raise) throw std::runtime_error("failed step");
            });
            EXPECT_TRUE(GivenBack());
            EXPECT_EQ(manager.ContainerCount(), 1);   // the drive stays open, not taken
        }
    // A drive the settings do not list: no container and nothing held.
    THardLinkManager manager;
    TDriveHold hold = TDriveHold::ForScope(manager, "E:");
    EXPECT_EQ(hold.Container(), nullptr);
}

TEST_F(TDriveHoldTest, ForManagerLifeKeepsTheDriveUntilTheManagerGoes)
{
    for (bool raise : {false, true}) {
        SCOPED_TRACE(testing::Message() << "raised " << raise);
        CatchingFailedStep([&] {
            THardLinkManager manager;
            {
                TDriveHold hold = TDriveHold::ForManagerLife(manager, "C:");
                ASSERT_NE(hold.Container(), nullptr);
                EXPECT_TRUE(Taken());
            }
            EXPECT_TRUE(Taken());
            // A scope hold inside it takes the drive once more and gives
            // back only its own take of the lock.
            {
                TDriveHold inner = TDriveHold::ForScope(manager, "C:");
            }
            EXPECT_TRUE(FProbe->HeldByCurrentThread());
            if (raise) throw std::runtime_error("failed step");
        });
        EXPECT_TRUE(GivenBack());
    }
    THardLinkManager manager;
    EXPECT_THROW((void)TDriveHold::ForManagerLife(manager, "E:"), EUserMessage);
}

// Work that opens drives as it goes (a plan import opens each drive taken):
// every drive open when the hold goes is left to the manager.
TEST_F(TDriveHoldTest, ForManagerLifeOfEveryOpenDriveCoversDrivesOpenedMeanwhile)
{
    for (bool raise : {false, true}) {
        SCOPED_TRACE(testing::Message() << "raised " << raise);
        {
            THardLinkManager manager;
            CatchingFailedStep([&] {
                TDriveHold hold = TDriveHold::ForManagerLife(manager);
                EXPECT_EQ(hold.Container(), nullptr);
                ASSERT_NE(manager.GetContainer("C:", true), nullptr);
                if (raise) throw std::runtime_error("failed step");
            });
            EXPECT_TRUE(Taken());
        }
        EXPECT_TRUE(GivenBack());
    }
}

}   // namespace
