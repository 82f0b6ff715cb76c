/*
 * Plays an identity service from tables in memory: users keyed by lowercased email, and three
 * token tables that lead to a user's uid. Password and custom-token sign-ins both end in session,
 * which issues an ID token and a refresh token. The web sign-in page issues a custom token, which
 * the client trades for a session. Refresh, update and delete go from token to uid and then search
 * the users for it, so a token whose user is gone is refused there.
 */
#include "server/IdentityRoutes.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace kestrune {

namespace {

// The 24 bytes are filled as six 32-bit numbers, so the length must stay a multiple of 4; in hex
// they make 48 characters after the prefix.
QString randomToken(const char* prefix) {
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(prefix) + QString::fromLatin1(bytes.toHex());
}

bool wellFormedEmail(const QString& email) {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern.match(email).hasMatch();
}

// This is also the user's key in usersByEmail_, so it has to be lowercase like the keys signIn
// makes.
const QString appleEmail = QStringLiteral("apple-user@kestro.invalid");

}  // namespace

IdentityRoutes::IdentityRoutes(FakeServer& http) {
    http.route("/identity/v1/accounts:signInWithPassword",
               [this](const FakeServer::Request& r) { return signIn(r, false); });
    http.route("/identity/v1/accounts:signUp",
               [this](const FakeServer::Request& r) { return signIn(r, true); });
    http.route("/identity/v1/accounts:sendOobCode", [this](const FakeServer::Request& r) {
        const QString email = r.json().value("email").toString();
        if (!wellFormedEmail(email)) return error("INVALID_EMAIL");
        resetMails_.append(email);  // no mail leaves this machine
        return FakeServer::Reply::json({{"email", email}});
    });
    http.route("/identity/v1/accounts:signInWithCustomToken", [this](const FakeServer::Request& r) {
        // take removes the token, so it works once. An unknown token gives an empty uid, which
        // matches no user because each one is created with a "u" and a number.
        const QString uid = customTokens_.take(r.json().value("token").toString());
        for (const User& user : std::as_const(usersByEmail_))
            if (user.uid == uid) return session(user);
        return error("INVALID_CUSTOM_TOKEN");
    });
    http.route("/identity/v1/token", [this](const FakeServer::Request& r) {
        const QString uid = refreshTokens_.value(r.json().value("refresh_token").toString());
        FakeServer::Reply reply;
        bool known = false;
        for (const User& user : std::as_const(usersByEmail_)) {
            // An unknown refresh token gives an empty uid, which must never count as a match.
            if (user.uid != uid || uid.isEmpty()) continue;
            known = true;
            const QString idToken = randomToken("id-");
            // The new ID token joins the earlier ones, which stay good until expireIdTokens, and
            // the client gets back the same refresh token it sent.
            idTokens_.insert(idToken, uid);
            reply = FakeServer::Reply::json({{"id_token", idToken},
                                             {"refresh_token", r.json().value("refresh_token").toString()},
                                             {"user_id", uid},
                                             {"expires_in", "3600"}});
        }
        if (!known) reply = error("INVALID_REFRESH_TOKEN");
        // The delay holds for refusals as well as for good answers.
        return reply.after(std::chrono::milliseconds(refreshDelay_));
    });
    http.route("/identity/v1/accounts:update", [this](const FakeServer::Request& r) {
        const QString uid = idTokens_.value(r.json().value("idToken").toString());
        // The loop takes references into the table, so the new name is stored and later sessions
        // carry it as displayName.
        for (User& user : usersByEmail_) {
            if (user.uid != uid || uid.isEmpty()) continue;
            user.name = r.json().value("displayName").toString();
            return FakeServer::Reply::json({{"localId", uid}, {"displayName", user.name}});
        }
        return error("INVALID_ID_TOKEN");
    });
    http.route("/identity/v1/accounts:delete", [this](const FakeServer::Request& r) {
        const QString uid = idTokens_.value(r.json().value("idToken").toString());
        for (auto it = usersByEmail_.begin(); it != usersByEmail_.end(); ++it) {
            if (it->uid != uid || uid.isEmpty()) continue;
            // Erasing makes the iterator unusable for the loop, so the handler returns at once.
            usersByEmail_.erase(it);
            return FakeServer::Reply::json({});
        }
        return error("INVALID_ID_TOKEN");
    });
    http.route("/signin/apple", [this](const FakeServer::Request& r) {
        const QString state = QUrlQuery(r.query).queryItemValue("state", QUrl::FullyDecoded);
        // The user is created on the first visit and reused afterwards. It has an empty password,
        // which no password sign-in can match, as signIn asks for at least 6 characters.
        if (!usersByEmail_.contains(appleEmail))
            usersByEmail_.insert(appleEmail, User{QStringLiteral("u%1").arg(nextUid_++), appleEmail, {}, {}});
        const QString token = randomToken("custom-");
        customTokens_.insert(token, usersByEmail_.value(appleEmail).uid);
        QUrl callback(QStringLiteral("kestrune://signin"));
        QUrlQuery query;
        // The caller's state goes back unchanged, so that the client can match the callback to the
        // sign-in it began.
        query.addQueryItem("state", state);
        query.addQueryItem("token", token);
        query.addQueryItem("name", QStringLiteral("Apple User"));
        callback.setQuery(query);
        auto reply = FakeServer::Reply::raw(302, "text/plain", "Back to Kestro.\n");
        reply.headers.insert("Location", callback.toEncoded());
        return reply;
    });
    http.route("/account", [this](const FakeServer::Request& r) {
        if (r.method != "DELETE") return FakeServer::Reply::raw(405, "text/plain", "DELETE only\n");
        const QByteArray auth = r.header("authorization");
        if (!auth.startsWith("Bearer ") || uidOfIdToken(QString::fromUtf8(auth.mid(7))).isEmpty())
            return FakeServer::Reply::raw(401, "text/plain", "sign in first\n");
        // Only the token is checked before the status set by the test is returned; the user leaves
        // usersByEmail_ through accounts:delete.
        return FakeServer::Reply::json({}, deleteStatus_);
    });
}

QString IdentityRoutes::uidOfIdToken(const QString& token) const {
    return idTokens_.value(token);
}

FakeServer::Reply IdentityRoutes::error(const QString& message, int status) {
    // The code in the body repeats the HTTP status, so a client can read either.
    return FakeServer::Reply::json({{"error", QJsonObject{{"code", status}, {"message", message}}}}, status);
}

// Each call adds a fresh pair of tokens and removes none, so one user can hold several sessions at
// a time.
FakeServer::Reply IdentityRoutes::session(const User& user) {
    const QString idToken = randomToken("id-");
    const QString refreshToken = randomToken("refresh-");
    idTokens_.insert(idToken, user.uid);
    refreshTokens_.insert(refreshToken, user.uid);
    QJsonObject o{{"localId", user.uid},
                  {"email", user.email},
                  {"idToken", idToken},
                  {"refreshToken", refreshToken},
                  {"expiresIn", "3600"}};
    if (!user.name.isEmpty()) o["displayName"] = user.name;
    return FakeServer::Reply::json(o);
}

// Both sign-in routes share this, and an unknown email becomes an account in either. They part
// only on a known email: creating answers EMAIL_EXISTS, signing in compares the password.
FakeServer::Reply IdentityRoutes::signIn(const FakeServer::Request& request, bool creating) {
    const QJsonObject body = request.json();
    const QString email = body.value("email").toString();
    const QString password = body.value("password").toString();
    if (!wellFormedEmail(email)) return error("INVALID_EMAIL");
    // The length is tested before the account is looked up, so five characters are refused even
    // for an unknown email.
    if (password.size() < 6)
        return error(creating ? "WEAK_PASSWORD : Password should be at least 6 characters"
                              : "INVALID_PASSWORD");
    // Spellings that differ only in case share one account, while the user's email field keeps the
    // spelling first given.
    const QString key = email.toLower();
    auto it = usersByEmail_.find(key);
    if (it != usersByEmail_.end()) {
        if (creating) return error("EMAIL_EXISTS");
        if (it->password != password) return error("INVALID_PASSWORD");
        return session(*it);
    }
    const User user{QStringLiteral("u%1").arg(nextUid_++), email, password, {}};
    usersByEmail_.insert(key, user);
    return session(user);
}

}  // namespace kestrune
