#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrune {

/// Runs `work` on the shared thread pool and resumes the awaiting coroutine on its own thread with the
/// value, or rethrows there what `work` threw. The work must not touch main-thread objects.
///
/// `work` is taken by reference and moved away before the first suspension: callers name it in a local
/// variable, because g++ 12 destroys temporaries of a co_await expression twice.
template <class F>
QCoro::Task<std::invoke_result_t<F>> runDetached(F& work) {
    using R = std::invoke_result_t<F>;
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

}  // namespace kestrune
