#include "Kestrune/link/ServerRequests.h"

namespace kestrune {

ServerRequests::Await ServerRequests::park(const QString& id) {
    auto waiting = std::make_shared<Waiting>();
    waiting_.insert(id, waiting);
    return Await{waiting};
}

bool ServerRequests::complete(const QString& id, ServerReply reply) {
    const std::shared_ptr<Waiting> waiting = waiting_.take(id);
    if (!waiting) return false;
    waiting->reply = std::move(reply);
    if (std::coroutine_handle<> caller = std::exchange(waiting->caller, {})) caller.resume();
    return true;
}

}  // namespace kestrune
