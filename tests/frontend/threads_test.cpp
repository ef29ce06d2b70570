/*
 * Runs the thread handle functions against real pthreads in three states: initialised but never
 * started, running a routine that returns by itself, and held in a loop while its priority
 * changes. The held routine polls a shared atomic flag that the tests only ever clear, so
 * cancellation is its way out.
 */
#include "frontend/threads.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<bool> release{false};

void* wait_for_release(void*)
{
    // An atomic load is not a cancellation point, so without pthread_testcancel a deferred cancel
    // would never take effect in this loop.
    while (!release.load())
        pthread_testcancel();
    return nullptr;
}

void* finish_at_once(void* flag)
{
    *static_cast<int*>(flag) = 1;
    return nullptr;
}

TEST(Threads, NeverStartedHandleJoinsAndStopsAsNoOp)
{
    ThreadHandle handle;
    thread_handle_init(&handle);
    EXPECT_EQ(thread_is_running(&handle), 0);
    EXPECT_EQ(thread_join(&handle), 0);
    EXPECT_EQ(thread_stop(&handle), 0);
    EXPECT_EQ(thread_set_priority(&handle, 0), 0);
}

TEST(Threads, StartRunsRoutineAndJoinClearsFlag)
{
    ThreadHandle handle;
    thread_handle_init(&handle);
    int flag = 0;
    ASSERT_EQ(thread_start(&handle, finish_at_once, &flag), 1);
    // Holds even if the routine has already returned: the running state lasts until the join
    // clears it.
    EXPECT_EQ(thread_is_running(&handle), 1);
    thread_join(&handle);
    // The join orders the routine's write before this read, so a plain int is enough.
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(thread_is_running(&handle), 0);
}

TEST(Threads, EveryPriorityLevelAppliesToOrdinaryThread)
{
    // Whatever policy the thread got, levels 0 to 4 and an unknown level map
    // into its priority range and are applied; a SCHED_OTHER thread stays at 0.
    ThreadHandle handle;
    thread_handle_init(&handle);
    release = false;
    ASSERT_EQ(thread_start(&handle, wait_for_release, nullptr), 1);
    for (int level : {0, 1, 2, 3, 4, 7}) {
        EXPECT_EQ(thread_set_priority(&handle, level), 1) << level;
        int policy = 0;
        sched_param p{};
        pthread_getschedparam(handle.thread, &policy, &p);
        if (policy == SCHED_OTHER) {
            EXPECT_EQ(p.sched_priority, 0);
        }
    }
    EXPECT_EQ(thread_stop(&handle), 0);
    EXPECT_EQ(thread_is_running(&handle), 0);
}

}  // namespace
