/*
 * Runs posted jobs on one thread in the order they came, and holds the helpers for thread priority
 * and processor count. The queue and the stop flag are shared under one mutex, and the condition
 * variable wakes the loop when either changes.
 */
#include "KestruneCore/media/WorkerThread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrune {

void lowerThreadPriority(int steps) {
    if (steps <= 0) return;
    // On Linux a thread's nice value is its own: PRIO_PROCESS with a thread id sets that thread's alone.
    const auto self = static_cast<id_t>(gettid());
    // A nice value of -1 is valid, so only errno, cleared beforehand, tells it from a failure.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, self, std::min(now + steps, 19));
}

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), 1);
    return std::max(CPU_COUNT(&set), 1);
}

WorkerThread::WorkerThread(int lowerPriorityBy)
    : thread_([this, lowerPriorityBy] {
          lowerThreadPriority(lowerPriorityBy);
          loop();
      }) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WorkerThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
}

void WorkerThread::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Reached with an empty queue only when stopping, so jobs still queued at destruction
            // run first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();  // a packaged task: what it throws goes to its future
    }
}

}  // namespace kestrune
