#pragma once

#include <coroutine>
#include <deque>

namespace kestrune {

/// An asynchronous lock of the main thread, served strictly first come, first served and not re-entrant.
/// `co_await lock.acquire()` takes it or waits in line; `release()` hands it straight to the oldest waiter
/// (resumed from the event loop, still held) or frees it when nobody waits. Main thread only.
class RenderLock {
public:
    struct Awaiter {
        RenderLock& lock;
        bool await_ready() noexcept {
            if (lock.held_) return false;
            lock.held_ = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { lock.waiters_.push_back(waiter); }
        void await_resume() noexcept {}
    };

    Awaiter acquire() { return Awaiter{*this}; }
    void release();

    bool held() const { return held_; }
    std::size_t waiting() const { return waiters_.size(); }

private:
    bool held_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace kestrune
