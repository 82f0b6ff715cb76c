#pragma once

#include <QHash>
#include <QString>
#include <coroutine>
#include <memory>
#include <optional>

namespace kestrune {

/// How a request handed to the server ended. `changed` is only set by the transcript cut.
struct ServerReply {
    bool ok = false;
    bool changed = false;
    std::optional<QString> error;
};
using TranscriptCutReply = ServerReply;

/// Callers waiting for the server's reply to their request, by request id. Whoever takes an entry out (the
/// reply or the time-out) resumes its caller, so each is resumed exactly once. Main thread only.
class ServerRequests {
public:
    struct Waiting {
        std::coroutine_handle<> caller;
        std::optional<ServerReply> reply;
    };

    /// Suspends the awaiting coroutine until `complete` is called for the id.
    struct Await {
        std::shared_ptr<Waiting> waiting;
        bool await_ready() const noexcept { return waiting->reply.has_value(); }
        void await_suspend(std::coroutine_handle<> caller) noexcept { waiting->caller = caller; }
        ServerReply await_resume() const { return *waiting->reply; }
    };

    /// Parks a caller under the id; `co_await` the result to wait.
    Await park(const QString& id);
    /// Takes the id's caller out and resumes it with the reply; false when none waits under it (a late,
    /// repeated or unknown reply).
    bool complete(const QString& id, ServerReply reply);
    /// Takes every caller out and resumes each with `reply` from the event loop (not from inside this call,
    /// which may be a destructor): nobody is left waiting for a reply that can no longer come.
    void abandonAll(const ServerReply& reply);
    bool contains(const QString& id) const { return waiting_.contains(id); }
    qsizetype size() const { return waiting_.size(); }

private:
    QHash<QString, std::shared_ptr<Waiting>> waiting_;
};

}  // namespace kestrune
