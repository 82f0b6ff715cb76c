#pragma once

#include <QString>
#include <QCoroTask>

namespace kestrune {

/// What a request for the app token came to. `signInNeeded`: nobody is signed in, or the server turned the
/// identity down. `unreachable`: no answer that could give a token (no network, time-out, server trouble).
struct AppTokenResult {
    enum class Status { ok, signInNeeded, unreachable };
    Status status = Status::unreachable;
    QString token;  ///< set only when `status` is `ok`

    static AppTokenResult ok(const QString& token) { return {Status::ok, token}; }
    static AppTokenResult signInNeeded() { return {Status::signInNeeded, {}}; }
    static AppTokenResult unreachable() { return {Status::unreachable, {}}; }
};

/// Gives the app token with which the program calls the tool server. Storage owns this interface; the
/// server link's local connection implements it and the app sets it at start-up. Main thread; never throws.
class AppTokenProvider {
public:
    virtual ~AppTokenProvider() = default;
    virtual QCoro::Task<AppTokenResult> requestAppToken() = 0;
};

}  // namespace kestrune
