#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace kestrune {

/// How many nice levels decoding and encoding run below the drawing of frames in a render. The driver's
/// drawing threads meet at the end of every pass, so one of them kept off a core by a decoder's or an
/// encoder's thread holds up the whole frame; decoding (frames ahead) and encoding (a queue of frames)
/// have slack, and catch up in the gaps between passes.
inline constexpr int mediaPriorityDrop = 10;

/// Lowers the calling thread's scheduling priority by `steps` nice levels (down to the lowest); threads it
/// starts afterwards start at that priority too. Without privileges it cannot be raised again, so it is
/// for threads that do only such work. Does nothing where the system refuses.
void lowerThreadPriority(int steps);

/// The processors the calling thread may run on (its affinity, as taskset or a container sets it; not
/// every processor online), at least 1.
int usableProcessors();

/// One long-lived thread that runs the jobs handed to it in order; a job's result or exception comes back
/// through its future. For work done once a frame, where starting a thread each time would cost more
/// than the work. The destructor lets the jobs already handed over run, then ends the thread.
class WorkerThread {
public:
    /// `lowerPriorityBy`: nice levels the thread runs below the one that makes it (see lowerThreadPriority).
    explicit WorkerThread(int lowerPriorityBy = 0);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    template <class F>
    std::future<std::invoke_result_t<F>> run(F&& job) {
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::forward<F>(job));
        std::future<std::invoke_result_t<F>> result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }

private:
    void post(std::function<void()> job);
    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kestrune
