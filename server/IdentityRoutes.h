#pragma once

#include "server/FakeServer.h"

#include <QHash>
#include <QString>

namespace kestrune {

/// The stand-in's identity service (`/identity/v1/...`), its web sign-in page (`/signin/apple`) and the
/// account's deletion (`DELETE /account`). Anyone can sign in with any well-formed email and a password of
/// at least 6 characters: an unknown email becomes a new account, a known one must give its own password.
/// The web sign-in page sends the browser straight back to the `kestrune:` callback as one stand-in user.
/// Tokens are random and held in memory only.
class IdentityRoutes {
public:
    struct User {
        QString uid;
        QString email;
        QString password;
        QString name;
    };

    explicit IdentityRoutes(FakeServer& http);

    /// The user an ID token belongs to; empty when the token is unknown.
    QString uidOfIdToken(const QString& token) const;
    /// Makes every ID token expire, as time passing would (refresh tokens stay good).
    void expireIdTokens() { idTokens_.clear(); }
    /// The next refresh answers after this many milliseconds (to catch races in the client).
    void delayRefresh(int ms) { refreshDelay_ = ms; }
    /// The answer for the next account deletion (200 unless set).
    void setDeleteStatus(int status) { deleteStatus_ = status; }
    const QHash<QString, User>& users() const { return usersByEmail_; }
    QStringList resetMails() const { return resetMails_; }

private:
    FakeServer::Reply signIn(const FakeServer::Request& request, bool creating);
    FakeServer::Reply session(const User& user);
    static FakeServer::Reply error(const QString& message, int status = 400);

    QHash<QString, User> usersByEmail_;
    QHash<QString, QString> idTokens_;       // token -> uid
    QHash<QString, QString> refreshTokens_;  // token -> uid
    QHash<QString, QString> customTokens_;   // token -> uid
    QStringList resetMails_;
    int refreshDelay_ = 0;
    int deleteStatus_ = 200;
    int nextUid_ = 1;
};

}  // namespace kestrune
