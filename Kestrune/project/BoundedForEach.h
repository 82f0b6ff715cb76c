#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

namespace kestrune {

/// The count of operations in flight of one `forEachConcurrently` call, and the loop waiting for one of
/// them to end.
struct ForEachGate {
    int running = 0;
    std::coroutine_handle<> waiting;

    /// One operation ended: the waiting loop goes on from the event loop (never inside the operation's
    /// own completion).
    void release() {
        --running;
        if (auto handle = std::exchange(waiting, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    /// Awaited by the loop until the next operation ends.
    struct Next {
        ForEachGate& gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { gate.waiting = handle; }
        void await_resume() const noexcept {}
    };
};

/// Runs `body` (a callable taking one element and returning a QCoro::Task<>) for each element, in list
/// order, with at most `limit` of them in flight (a limit below 1 counts as 1), and returns when all have
/// finished. Elements start in order; they may finish in any order. Main thread.
template <class T, class Body>
QCoro::Task<> forEachConcurrently(QList<T> items, int limit, Body body) {
    limit = std::max(1, limit);
    auto gate = std::make_shared<ForEachGate>();
    for (const T& item : items) {
        while (gate->running >= limit) {
            ForEachGate::Next next{*gate};
            co_await next;
        }
        ++gate->running;
        auto done = [gate] { gate->release(); };
        body(item).then(done);
    }
    while (gate->running > 0) {
        ForEachGate::Next next{*gate};
        co_await next;
    }
}

}  // namespace kestrune
