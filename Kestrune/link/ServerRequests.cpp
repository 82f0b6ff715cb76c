/*
 * Matches server replies to coroutines parked under a request id: the table and the awaiter share
 * one entry, and taking it out of the table gives the right to fill in the reply and resume the
 * caller.
 */
#include "Kestrune/link/ServerRequests.h"

#include <QCoreApplication>
#include <QList>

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
    // A reply that arrives before the co_await finds no handle; await_ready then sees the stored
    // reply and doesn't suspend.
    if (std::coroutine_handle<> caller = std::exchange(waiting->caller, {})) caller.resume();
    return true;
}

void ServerRequests::abandonAll(const ServerReply& reply) {
    QList<std::shared_ptr<Waiting>> callers = waiting_.values();
    waiting_.clear();
    if (callers.isEmpty()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [callers, reply] {
            for (const std::shared_ptr<Waiting>& waiting : callers) {
                waiting->reply = reply;
                if (std::coroutine_handle<> caller = std::exchange(waiting->caller, {})) caller.resume();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace kestrune
