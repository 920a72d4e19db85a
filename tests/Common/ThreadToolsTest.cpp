// The work thread: every task on one thread, in the order posted; errors
// reach the waiting caller; a task may run a task of its own thread; what
// was posted runs before the thread ends.
#include "Common/LiteTools.h"
#include "Common/ThreadTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

TEST(TWorkThreadTest, TasksRunInOrderOnOneThread)
{
    std::vector<int> order;
    std::set<std::thread::id> threads;
    {
        TWorkThread work("TestWork");
        for (int i = 0; i < 50; ++i)
            work.Post([&, i] {
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
        work.Run([&] { EXPECT_TRUE(work.IsCurrent()); });
        EXPECT_FALSE(work.IsCurrent());
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(TWorkThreadTest, ErrorsReachTheCallerAndTheThreadGoesOn)
{
    TWorkThread work("TestWork");
    EXPECT_THROW(work.Run([] { throw EUserMessage("Aborted by user"); }), EUserMessage);
    std::shared_future<void> posted = work.Post([] { throw EUserMessage("later"); });
    EXPECT_THROW(posted.get(), EUserMessage);
    int ran = 0;
    // A task that runs another on its own thread runs it at once.
    work.Run([&] { work.Run([&] { ++ran; }); });
    EXPECT_EQ(ran, 1);
}

TEST(TWorkThreadTest, PostedTasksRunBeforeTheThreadEnds)
{
    std::atomic<int> ran{0};
    {
        TWorkThread work("TestWork");
        for (int i = 0; i < 20; ++i) work.Post([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 20);
}
