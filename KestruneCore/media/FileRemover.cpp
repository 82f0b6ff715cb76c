/*
 * Puts finished files in place and deletes old ones without making the caller wait. removeLater()
 * hands a path to one process-wide queue, whose thread deletes in order of arrival. replace()
 * itself works by renaming, and leaves the deletion of the earlier file to that queue.
 */
#include "KestruneCore/media/FileRemover.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/MediaError.h"

namespace kestrune {

namespace {

class Queue {
public:
    // Made on first use, so the thread starts only when there is something to remove; destroyed at
    // program exit.
    static Queue& instance() {
        static Queue queue;
        return queue;
    }
    void add(std::filesystem::path file) {
        {
            const std::lock_guard lock(lock_);
            files_.push_back(std::move(file));
        }
        wake_.notify_one();
    }
    ~Queue() {
        {
            const std::lock_guard lock(lock_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    Queue() : thread_([this] { run(); }) {}
    void run() {
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !files_.empty(); });
            // Waking with no files means stop_ is set. While files remain the loop goes on, which
            // empties the queue before the destructor's join returns.
            if (files_.empty()) return;
            const std::filesystem::path file = std::move(files_.front());
            files_.pop_front();
            // Deleting may be slow, so add() must be able to take the lock meanwhile.
            lock.unlock();
            std::error_code ec;
            std::filesystem::remove(file, ec);
            lock.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::filesystem::path> files_;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace

void FileRemover::removeLater(std::filesystem::path file) { Queue::instance().add(std::move(file)); }

void FileRemover::replace(const std::filesystem::path& written, const std::filesystem::path& target,
                          const std::string& what) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(target, ec)) {
        std::filesystem::path aside;
        try {
            std::filesystem::path earlier = target;
            earlier += ".earlier";
            // Reserves a free name such as "clip.mov.earlier.part-123"; the rename below replaces
            // the empty file.
            aside = ffmpeg::newPartialFile(earlier, what);
        } catch (const MediaError&) {
            aside.clear();
        }
        if (!aside.empty()) {
            std::filesystem::rename(target, aside, ec);
            if (ec) {
                // The target stayed where it was, so only the reserved name goes, and the plain
                // rename below is tried.
                std::filesystem::remove(aside, ec);
            } else {
                std::filesystem::rename(written, target, ec);
                if (ec) {
                    // The earlier file goes back, as a failed write leaves it.
                    std::error_code back;
                    // A separate error code keeps the first failure's reason for the message.
                    std::filesystem::rename(aside, target, back);
                    throw MediaError(target, "can't write " + what + " (" + ec.message() + ")");
                }
                removeLater(aside);
                return;
            }
        }
    }
    std::filesystem::rename(written, target, ec);
    if (ec) throw MediaError(target, "can't write " + what + " (" + ec.message() + ")");
}

}  // namespace kestrune
