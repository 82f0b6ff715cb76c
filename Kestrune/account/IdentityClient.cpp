/*
 * Turns account calls into JSON POSTs to a REST identity service, and its answers into a session
 * or a numeric error code. The public calls only choose a path and a body; one shared coroutine
 * checks the address, sends the request, waits and decodes the answer. That wait ends when the
 * reply finishes or is destroyed, so a call completes even if its network manager goes first.
 * Failures come back in the result's code and description.
 */
#include "Kestrune/account/IdentityClient.h"

#include "Kestrune/storage/ServerBase.h"

#include <QHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

namespace kestrune {

namespace {

/// Deletes a call's reply once the call is over, unless it went already.
struct OwnedReply {
    QPointer<QNetworkReply> reply;
    ~OwnedReply() {
        if (!reply) return;
        // Nothing resumes the call's frame once it is gone.
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        // The coroutine can resume inside the reply's own finished signal, and its frame may end
        // while that signal is still being emitted. Deleting the reply outright would then destroy
        // the emitter in mid-call.
        reply->deleteLater();
    }
};

/// Waits for the end of a reply: its answer, or its deletion before one (the network that made it goes,
/// taking its replies, when the program quits or the service's address changes during a call). Both end
/// the wait, so that nothing awaits an answer that cannot come.
struct ReplyEnd {
    QPointer<QNetworkReply> reply;

    // A finished reply won't emit its signal again, so suspending on it would wait for nothing but
    // its deletion; a null one has nothing to connect to.
    bool await_ready() const noexcept { return !reply || reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        // Both connections share this one handle, and the first signal to arrive empties it. A
        // reply can finish and later be destroyed, and a second resume would enter a coroutine
        // that has moved on or ended.
        auto handle = std::make_shared<std::coroutine_handle<>>(waiting);
        const auto resume = [handle] {
            if (auto h = std::exchange(*handle, {})) h.resume();
        };
        QObject::connect(reply.data(), &QNetworkReply::finished, resume);
        QObject::connect(reply.data(), &QObject::destroyed, resume);
    }
    void await_resume() const noexcept {}
};

// A field that is missing or isn't a string falls back to its other spelling, then to an empty
// string, so a partial answer gives a partial session and no error.
IdentityClient::Session sessionOf(const QJsonObject& o) {
    IdentityClient::Session s;
    // The sign-in calls and the token call spell their fields differently.
    s.uid = o.value("localId").toString(o.value("user_id").toString());
    s.email = o.value("email").toString();
    s.name = o.value("displayName").toString();
    s.idToken = o.value("idToken").toString(o.value("id_token").toString());
    s.refreshToken = o.value("refreshToken").toString(o.value("refresh_token").toString());
    const QJsonValue expires = o.contains("expiresIn") ? o.value("expiresIn") : o.value("expires_in");
    // The lifetime may come as text or as a number: "1800" and 1800 both give 1800. A missing or
    // unreadable value gives 0, which leaves the session's default of 3600 in place.
    const qint64 seconds = expires.isString() ? expires.toString().toLongLong() : qint64(expires.toDouble());
    if (seconds > 0) s.expiresIn = seconds;
    return s;
}

}  // namespace

IdentityClient::IdentityClient(QUrl base)
    : base_(std::move(base)), network_(std::make_unique<QNetworkAccessManager>()) {}

// Defined here because the header only forward-declares the network manager, and the unique
// pointer needs the full type to delete it.
IdentityClient::~IdentityClient() = default;

int IdentityClient::codeOfMessage(const QString& message) {
    static const QHash<QString, int> codes = {
        {"INVALID_LOGIN_CREDENTIALS", invalidCredential},
        {"INVALID_IDP_RESPONSE", invalidCredential},
        {"INVALID_CUSTOM_TOKEN", invalidCredential},
        {"USER_DISABLED", userDisabled},
        {"OPERATION_NOT_ALLOWED", operationNotAllowed},
        {"EMAIL_EXISTS", emailAlreadyInUse},
        {"INVALID_EMAIL", invalidEmail},
        {"INVALID_PASSWORD", wrongPassword},
        {"TOO_MANY_ATTEMPTS_TRY_LATER", tooManyRequests},
        {"EMAIL_NOT_FOUND", userNotFound},
        {"USER_NOT_FOUND", userNotFound},
        {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", requiresRecentLogin},
        {"TOKEN_EXPIRED", userTokenExpired},
        {"INVALID_REFRESH_TOKEN", userTokenExpired},
        {"INVALID_ID_TOKEN", userTokenExpired},
        {"WEAK_PASSWORD", weakPassword},
    };
    // The service may add a detail after the message ("WEAK_PASSWORD : Password should be ...").
    const QString key = message.section(QLatin1Char(' '), 0, 0).trimmed();
    return codes.value(key, internalError);
}

QCoro::Task<IdentityClient::Result> IdentityClient::post(QString path, QJsonObject body) {
    QUrl url = base_;
    // Trailing slashes go because the call paths start with one: a base path of "/auth/" and
    // "/v1/token" give "/auth/v1/token".
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    url.setPath(basePath + path);
    Result result;
    if (!url.isValid() || url.host().isEmpty() || !ServerBase::mayCarryCredentials(url)) {
        // Passwords and tokens go only over https, or plain http to this machine.
        result.code = networkError;
        result.description = QStringLiteral("The identity service's address isn't a secure one.");
        co_return result;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(30000);
    OwnedReply owned{network_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact))};
    ReplyEnd end{owned.reply};
    // Members are used only before this wait. The client may be destroyed while the call is
    // suspended, so what follows must keep to locals and static functions.
    co_await end;
    // Qt clears the pointer before it emits destroyed, so null here means the reply went before it
    // could be read.
    QNetworkReply* reply = owned.reply.data();
    if (!reply) {
        result.code = networkError;
        result.description = QStringLiteral("The call to the identity service was stopped.");
        co_return result;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = reply->readAll();
    // Without an HTTP answer the status attribute is unset and converts to 0.
    if (status == 0) {
        result.code = networkError;
        result.description = QStringLiteral("Network error.");
        co_return result;
    }
    // A body that isn't a JSON object becomes an empty object, so a plain error page ends as
    // internalError with the HTTP status in its description.
    const QJsonObject answer = QJsonDocument::fromJson(bytes).object();
    if (status != 200) {
        const QString message = answer.value("error").toObject().value("message").toString();
        result.code = message.isEmpty() ? internalError : codeOfMessage(message);
        result.description =
            message.isEmpty() ? QStringLiteral("The identity service answered %1.").arg(status) : message;
        co_return result;
    }
    result.session = sessionOf(answer);
    co_return result;
}

QCoro::Task<IdentityClient::Result> IdentityClient::signIn(QString email, QString password) {
    return post("/v1/accounts:signInWithPassword",
                QJsonObject{{"email", email}, {"password", password}, {"returnSecureToken", true}});
}

QCoro::Task<IdentityClient::Result> IdentityClient::signUp(QString email, QString password) {
    return post("/v1/accounts:signUp",
                QJsonObject{{"email", email}, {"password", password}, {"returnSecureToken", true}});
}

QCoro::Task<IdentityClient::Result> IdentityClient::sendPasswordReset(QString email) {
    return post("/v1/accounts:sendOobCode", QJsonObject{{"requestType", "PASSWORD_RESET"}, {"email", email}});
}

QCoro::Task<IdentityClient::Result> IdentityClient::signInWithCustomToken(QString token) {
    return post("/v1/accounts:signInWithCustomToken",
                QJsonObject{{"token", token}, {"returnSecureToken", true}});
}

// The token call's answer may use the underscore spellings, which sessionOf also reads.
QCoro::Task<IdentityClient::Result> IdentityClient::refresh(QString refreshToken) {
    return post("/v1/token", QJsonObject{{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
}

// Asks for no new tokens, so the result's session doesn't replace the one the caller holds.
QCoro::Task<IdentityClient::Result> IdentityClient::updateDisplayName(QString idToken, QString name) {
    return post("/v1/accounts:update",
                QJsonObject{{"idToken", idToken}, {"displayName", name}, {"returnSecureToken", false}});
}

QCoro::Task<IdentityClient::Result> IdentityClient::deleteUser(QString idToken) {
    return post("/v1/accounts:delete", QJsonObject{{"idToken", idToken}});
}

}  // namespace kestrune
