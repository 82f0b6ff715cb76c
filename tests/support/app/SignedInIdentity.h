#pragma once

// A signed-in user for the server link, the local connection and the relay in tests, standing where the
// account gives identity tokens: "u1" with the token "id-u1" unless a test says otherwise. An empty user, or
// the status `signedOut`, is nobody signed in.
#include <QCoroTimer>
#include <QString>
#include <chrono>

#include "Kestrune/link/LocalConnection.h"

namespace kestrune::testing {

class SignedInIdentity : public IdentityTokenProvider {
public:
    QString user = QStringLiteral("u1");
    /// The token handed out; empty gives "id-" and the user.
    QString token;
    /// What a token request answers (`ok` gives the token).
    Result::Status status = Result::Status::ok;
    /// How long a token request takes.
    std::chrono::milliseconds delay{0};
    /// How many tokens were asked for.
    int requests = 0;

    QString signedInUserID() const override {
        return status == Result::Status::signedOut ? QString() : user;
    }
    QCoro::Task<Result> identityToken() override {
        ++requests;
        if (delay.count() > 0) co_await QCoro::sleepFor(delay);
        if (user.isEmpty()) co_return Result{Result::Status::signedOut, {}};
        if (status != Result::Status::ok) co_return Result{status, {}};
        co_return Result{Result::Status::ok, token.isEmpty() ? QStringLiteral("id-") + user : token};
    }
};

}  // namespace kestrune::testing
