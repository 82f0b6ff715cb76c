#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;

namespace kestrune {

/// Our client of the hosted identity service's REST API: email and password accounts, custom tokens,
/// ID tokens and their refresh, the display name and user deletion. Every call is a JSON POST under the
/// service's base (`<base>/v1/accounts:<call>`, `<base>/v1/token`). Stateless: the account keeps the
/// tokens. Main thread. Passwords and tokens never reach a log line.
class IdentityClient {
public:
    /// The identity service's error codes the program knows by number.
    enum Code : int {
        invalidCredential = 17004,
        userDisabled = 17005,
        operationNotAllowed = 17006,
        emailAlreadyInUse = 17007,
        invalidEmail = 17008,
        wrongPassword = 17009,
        tooManyRequests = 17010,
        userNotFound = 17011,
        requiresRecentLogin = 17014,
        networkError = 17020,
        userTokenExpired = 17021,
        weakPassword = 17026,
        internalError = 17999,
    };

    /// A signed-in session as the service returns it.
    struct Session {
        QString uid;
        QString email;
        QString name;
        QString idToken;
        QString refreshToken;
        qint64 expiresIn = 3600;  ///< seconds the ID token is good for
    };

    /// The outcome of a call: `code` 0 on success; otherwise the service's error code (by number) and its
    /// own description.
    struct Result {
        int code = 0;
        QString description;
        Session session;  ///< for the calls that sign in or refresh

        bool ok() const { return code == 0; }
    };

    explicit IdentityClient(QUrl base);
    ~IdentityClient();

    QUrl base() const { return base_; }

    QCoro::Task<Result> signIn(QString email, QString password);
    QCoro::Task<Result> signUp(QString email, QString password);
    QCoro::Task<Result> sendPasswordReset(QString email);
    QCoro::Task<Result> signInWithCustomToken(QString token);
    /// A fresh ID token (and possibly a new refresh token) for a refresh token.
    QCoro::Task<Result> refresh(QString refreshToken);
    QCoro::Task<Result> updateDisplayName(QString idToken, QString name);
    QCoro::Task<Result> deleteUser(QString idToken);

    /// The code of one of the service's error messages ("INVALID_PASSWORD" ...); `internalError` for others.
    static int codeOfMessage(const QString& message);

private:
    QCoro::Task<Result> post(QString path, QJsonObject body);

    QUrl base_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace kestrune
