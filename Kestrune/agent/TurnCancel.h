#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

/// The stop of one chat turn: cancelling it aborts the turn's network request and keeps the turn from
/// starting any further request or tool call. Main thread.
///
/// Awaiting one suspends the coroutine until it is cancelled (not at all when it is already). The
/// coroutine goes on from within `cancel()` rather than from the event loop, so that a turn its owner
/// cancels on the way out has ended by the time the owner is gone. It must outlive its waiters.
class TurnCancel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isCancelled() const { return cancelled_; }
    /// Emits `cancelled`, then goes on with the coroutines awaiting it. Once only.
    void cancel();

    auto operator co_await() noexcept {
        struct Awaiter {
            TurnCancel& cancel;
            bool await_ready() const noexcept { return cancel.cancelled_; }
            void await_suspend(std::coroutine_handle<> waiter) { cancel.waiters_.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

signals:
    void cancelled();

private:
    bool cancelled_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

/// Thrown where a cancelled turn stops.
struct TurnCancelled : std::exception {
    const char* what() const noexcept override { return "Stopped by the user."; }
};

namespace detail {

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    TurnCancel settled;
};

template <typename T>
QCoro::Task<void> follow(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        T value = co_await std::move(task);
        outcome->value.emplace(std::move(value));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->settled.cancel();
}

}  // namespace detail

/// What `task` gives, unless `cancel` fires first: then TurnCancelled is thrown at once, from within the
/// cancel, and the task runs on by itself, what it gives dropped when it comes. No cancel: the task as it
/// is.
template <typename T>
QCoro::Task<T> untilCancelled(QCoro::Task<T> task, TurnCancel* cancel) {
    if (!cancel) {
        T value = co_await std::move(task);
        co_return value;
    }
    if (cancel->isCancelled()) throw TurnCancelled();
    const QPointer<TurnCancel> stop(cancel);
    auto outcome = std::make_shared<detail::Outcome<T>>();
    QObject::connect(cancel, &TurnCancel::cancelled, &outcome->settled, &TurnCancel::cancel);
    QCoro::Task<void> running = detail::follow(std::move(task), outcome);
    co_await outcome->settled;
    if (stop) QObject::disconnect(stop.data(), nullptr, &outcome->settled, nullptr);
    if (outcome->value) co_return std::move(*outcome->value);
    if (outcome->error) std::rethrow_exception(outcome->error);
    throw TurnCancelled();
}

}  // namespace kestrune
