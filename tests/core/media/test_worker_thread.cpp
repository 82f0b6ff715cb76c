/*
 * Checks that a worker runs its jobs in order on a single thread, hands results and exceptions
 * back through futures, and finishes queued jobs before it is destroyed. It also checks how the
 * worker's priority relates to its maker's, and that the processor count follows the calling
 * thread's affinity. The priority and affinity tests rely on Linux keeping both per thread, which
 * lets them change one thread and compare it with the test's own.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "KestruneCore/media/WorkerThread.h"

namespace kestrune {
namespace {

TEST(WorkerThread, RunsJobsInOrderOnOneThreadAndPassesOnResultsAndErrors) {
    WorkerThread worker;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<std::future<int>> results;
    // i is copied because a job may run after the loop has moved on. The two vectors need no lock:
    // one thread appends to them, and the test reads them after every get() has returned.
    for (int i = 0; i < 5; ++i)
        results.push_back(worker.run([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            return i * i;
        }));
    std::future<void> failing = worker.run([] { throw std::runtime_error("broken"); });
    std::future<int> after = worker.run([] { return 7; });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i].get(), i * i);
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(after.get(), 7);  // a failed job does not stop the thread
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(WorkerThread, JobsHandedOverBeforeTheEndStillRun) {
    std::atomic<int> ran{0};
    {
        // The futures are dropped, so the wait comes from the worker's destructor at the end of
        // this scope. The counter is declared outside because the jobs still use it then.
        WorkerThread worker;
        for (int i = 0; i < 3; ++i)
            worker.run([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 3);
}

int ownPriority() {
    // On Linux, PRIO_PROCESS with a thread id gives the nice value of that thread alone.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

TEST(WorkerThread, RunsBelowItsMakersPriorityAndSoDoTheThreadsItStarts) {
    const int before = ownPriority();
    WorkerThread worker(3);
    const auto priorities = [] {
        int inner = 0;
        // A new thread inherits its creator's nice value; join() makes inner ready to read.
        std::thread([&] { inner = ownPriority(); }).join();
        return std::pair{ownPriority(), inner};
    };
    const auto [own, started] = worker.run(priorities).get();
    // Nice values stop at 19: a maker at 0 gives 3, one at 18 gives 19 and not 21.
    EXPECT_EQ(own, std::min(before + 3, 19));
    EXPECT_EQ(started, own);
    EXPECT_EQ(ownPriority(), before);  // the maker's own priority stays
    EXPECT_EQ(WorkerThread().run(ownPriority).get(), before);
}

TEST(WorkerThread, CountsTheProcessorsTheThreadMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int all = CPU_COUNT(&allowed);
    EXPECT_EQ(usableProcessors(), all);
    std::vector<int> ids;
    // Takes up to two processors from the allowed set, whose numbers may have gaps; with one
    // allowed, the loop below runs once.
    for (int c = 0; c < CPU_SETSIZE && static_cast<int>(ids.size()) < 2; ++c)
        if (CPU_ISSET(c, &allowed)) ids.push_back(c);
    // Pinned as taskset pins a program: the pinned set counts, not every processor online.
    for (std::size_t n = 1; n <= ids.size(); ++n) {
        // Stays 0 if pinning fails, which then fails the check below.
        int counted = 0;
        std::thread([&] {
            cpu_set_t pinned;
            CPU_ZERO(&pinned);
            for (std::size_t i = 0; i < n; ++i) CPU_SET(ids[i], &pinned);
            if (sched_setaffinity(0, sizeof pinned, &pinned) == 0) counted = usableProcessors();
        }).join();
        EXPECT_EQ(counted, static_cast<int>(n));
    }
    EXPECT_EQ(usableProcessors(), all);  // the pinned thread's set was its own
}

}  // namespace
}  // namespace kestrune
