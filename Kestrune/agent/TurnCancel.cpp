#include "Kestrune/agent/TurnCancel.h"

#include <utility>

namespace kestrune {

void TurnCancel::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // A waiter that goes on may end the coroutine this object lives in: nothing of it is used after.
    const std::vector<std::coroutine_handle<>> waiting = std::exchange(waiters_, {});
    emit cancelled();
    for (std::coroutine_handle<> waiter : waiting) waiter.resume();
}

}  // namespace kestrune
