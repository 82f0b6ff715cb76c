#include "Kestrune/export/RenderLock.h"

#include <QTimer>

namespace kestrune {

void RenderLock::release() {
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    const std::coroutine_handle<> next = waiters_.front();
    waiters_.pop_front();
    // The lock stays held: it passes to that waiter, and no newcomer can take it in between.
    QTimer::singleShot(0, [next] { next.resume(); });
}

}  // namespace kestrune
