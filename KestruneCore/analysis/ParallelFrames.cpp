/*
 * Runs a callback over decoded pictures, inline for one worker, otherwise through a bounded queue
 * from the calling thread, which decodes, to worker threads. A full queue holds the decoder back.
 * The first failure from either side is kept in the queue and stops both; the end must go in
 * order: close, join, then rethrow.
 */
#include "KestruneCore/analysis/ParallelFrames.h"

#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kestrune::ParallelFrames {

namespace {

constexpr std::size_t mostWorkers = 8;

/// Ends the decoding walk early.
struct WalkEnded {};

struct Job {
    std::size_t index = 0;
    double t = 0;
    Bitmap picture;
};

/// The pictures waiting for a worker, and the first failure of any worker.
class Queue {
public:
    explicit Queue(std::size_t capacity) : capacity_(capacity) {}

    /// Waits for room; false when the pass has failed and nothing more should be decoded.
    bool push(Job job) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return jobs_.size() < capacity_ || failure_; });
        // Tested after the wait because fail() empties the queue, which looks like room.
        if (failure_) return false;
        jobs_.push_back(std::move(job));
        ready_.notify_one();
        return true;
    }
    /// The next picture; false once the queue is closed and empty, or the pass has failed.
    bool pop(Job& job) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || closed_ || failure_; });
        if (failure_ || jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(error);
        // Waiting pictures are dropped; those already taken by workers are finished.
        jobs_.clear();
        ready_.notify_all();
        room_.notify_all();
    }
    std::exception_ptr failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Job> jobs_;
    std::size_t capacity_;
    bool closed_ = false;
    std::exception_ptr failure_;
};

}  // namespace

std::size_t workers() {
    const unsigned hardware = std::thread::hardware_concurrency();
    // The hardware count may be 0 when it is unknown; the clamp makes that 1.
    return std::clamp<std::size_t>(hardware, 1, mostWorkers);
}

std::size_t forEach(FrameGenerator& generator, const std::vector<double>& times, std::size_t workers,
                    const Work& work, std::stop_token stop, std::size_t perWorker) {
    std::size_t handed = 0;
    const std::size_t each = std::max<std::size_t>(perWorker, 1);
    // Rounds up: 5 times at 2 per worker allow 3 workers. An empty list gives 0 and takes the
    // serial path.
    workers = std::min(workers, (times.size() + each - 1) / each);
    if (workers <= 1) {
        // The calling thread's OpenMP setting, for the pass and back again.
        struct SerialRegions {
            // Initialized before the constructor body changes the setting, so it holds the
            // caller's value; the destructor puts it back even when the work throws.
            int before = omp_get_max_active_levels();
            SerialRegions() { omp_set_max_active_levels(0); }
            ~SerialRegions() { omp_set_max_active_levels(before); }
        } serial;
        try {
            generator.forEachImage(times, [&](double t, Bitmap&& picture) {
                if (stop.stop_requested()) throw WalkEnded{};
                work(0, handed++, t, std::move(picture));
            });
        } catch (const WalkEnded&) {
        }
        return handed;
    }

    Queue queue(2 * workers);
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&queue, &work, w] {
            omp_set_max_active_levels(0);  // this thread's OpenMP regions run on it alone
            Job job;
            while (queue.pop(job)) {
                try {
                    work(w, job.index, job.t, std::move(job.picture));
                } catch (...) {
                    // An exception leaving a thread's function would end the process, so it is
                    // carried to the calling thread.
                    queue.fail(std::current_exception());
                    return;
                }
            }
        });
    try {
        generator.forEachImage(times, [&](double t, Bitmap&& picture) {
            // A stop ends only the decoding: pictures already queued are still worked on and
            // counted.
            if (stop.stop_requested()) throw WalkEnded{};
            if (!queue.push({handed, t, std::move(picture)})) throw WalkEnded{};
            ++handed;
        });
    } catch (const WalkEnded&) {
    } catch (...) {
        queue.fail(std::current_exception());
    }
    // Wakes idle workers so that they can end; without it the join below would wait forever.
    queue.close();
    threads.clear();  // joins
    // Read only after the join, since a worker may still fail on the last pictures.
    if (std::exception_ptr failure = queue.failure()) std::rethrow_exception(failure);
    return handed;
}

}  // namespace kestrune::ParallelFrames
