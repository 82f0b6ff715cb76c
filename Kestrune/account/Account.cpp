/*
 * Holds the signed-in user and tokens, and runs each flow that changes them. Sign-ins go through
 * the identity client and end in adopt(), which fills the tokens, announces the user and stores
 * the session; signOut() undoes all three. idToken() hands out the cached ID token or trades the
 * refresh token for a new one. The flows are coroutines on one thread, so state can change at each
 * co_await: they recheck a QPointer to the account, and idToken() also compares generation_,
 * before touching members. The web sign-in parks on a PendingWeb object until handleCallback(),
 * cancelWebSignIn() or a timeout ends the wait.
 */
#include "Kestrune/account/Account.h"

#include "Kestrune/storage/SecretStore.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <QUuid>

namespace kestrune {

/// The web sign-in that waits for its callback.
struct Account::PendingWeb : QObject {
    Q_OBJECT
public:
    // Random value sent with the sign-in page's address; a callback is taken only if it carries
    // the same text.
    QString state;
signals:
    // Wakes the waiting coroutine. An empty URL means the sign-in was cancelled; otherwise it is a
    // callback whose state matched.
    void answered(QUrl url);
};

namespace {

// The margin keeps a token from running out on its way to the server that has to check it.
constexpr qint64 tokenMargin = 60;  // refresh an ID token this many seconds before it expires

// Counts whole seconds from the first call, so the values mean something only when compared with
// each other in this run. Expiry times based on it don't move when the wall clock is changed. 1999
// ms reads as 1.
qint64 steadySeconds() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed() / 1000;
}

}  // namespace

Account::Account(Environment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {
    // The settings object must outlive the account: identityBase() and serverUrl() read through
    // this raw pointer at each call.
    Q_ASSERT(env_.defaults);
    // Each hook left empty gets its real implementation here. This has to come before
    // restoreSession(), which already calls readSecret.
    if (!env_.readSecret) env_.readSecret = [](const QString& k) { return SecretStore::read(k); };
    if (!env_.writeSecret)
        env_.writeSecret = [](const QString& k, const QString& v) { return SecretStore::write(k, v); };
    if (!env_.removeSecret) env_.removeSecret = [](const QString& k) { SecretStore::remove(k); };
    if (!env_.openBrowser) env_.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!env_.clock) env_.clock = steadySeconds;
    restoreSession();
    ready_ = true;
}

Account::~Account() {
    // A web sign-in still waiting for its callback ends without one.
    cancelWebSignIn();
    // Calls to the identity service in flight end now, while the account is whole: their network goes with
    // the client, and a token they were fetching belongs to no one any more.
    ++generation_;
    client_.reset();
}

QUrl Account::identityBase() const {
    const QString own = env_.defaults->string(QStringLiteral("identityURL"));
    if (!own.isEmpty()) return QUrl(own);
    QString base = ServerBase::current(*env_.defaults);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + QStringLiteral("/identity"));
}

// The path is expected to begin with a slash, since the base has lost its own. The result can lack
// a host when the base is unusable, so callers check validity and host before using it.
QUrl Account::serverUrl(const QString& path) const {
    QString base = ServerBase::current(*env_.defaults);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + path);
}

// The client is made on first use and made anew when the configured base differs from the one it
// was built for, so a settings change takes effect at the next call. Don't keep the returned
// reference: a later call may replace the object behind it.
IdentityClient& Account::client() {
    const QUrl base = identityBase();
    if (!client_ || base != clientBase_) {
        client_ = std::make_unique<IdentityClient>(base);
        clientBase_ = base;
    }
    return *client_;
}

QString Account::authErrorText(int code, const QString& description) {
    // The first three codes share one sentence, which leaves open whether the email or the
    // password was wrong.
    switch (code) {
        case IdentityClient::invalidCredential:
        case IdentityClient::wrongPassword:
        case IdentityClient::userNotFound:
            return QStringLiteral("That email and password don't match a Kestro account.");
        case IdentityClient::operationNotAllowed:
            return QStringLiteral("This sign-in method isn't switched on yet.");
        case IdentityClient::emailAlreadyInUse:
            return QStringLiteral("There's already an account with that email. Sign in instead.");
        case IdentityClient::invalidEmail:
            return QStringLiteral("That doesn't look like an email address.");
        case IdentityClient::tooManyRequests:
            return QStringLiteral("Too many tries. Wait a minute and try again.");
        case IdentityClient::networkError:
            return QStringLiteral("No connection. Check your internet and try again.");
        case IdentityClient::weakPassword:
            return QStringLiteral("Use a password with at least 6 characters.");
        default:
            return description;
    }
}

// Compares uid, email and name, so signing in again with the same details emits nothing, while a
// changed name alone does.
void Account::setUser(std::optional<User> user) {
    if (user == user_) return;
    user_ = std::move(user);
    emit userChanged();
}

// The one place where a new session enters. Raising the count first makes a token refresh still in
// flight for the former session throw its answer away. The tokens are set before setUser() emits,
// so a slot that asks for idToken() at once gets the new user's token.
void Account::adopt(const IdentityClient::Session& session) {
    ++generation_;
    idToken_ = session.idToken;
    // The service gives a lifetime, not a moment. At clock 1000 with 3600 seconds to live, the
    // expiry is 4600.
    idTokenExpiry_ = env_.clock() + session.expiresIn;
    refreshToken_ = session.refreshToken;
    // Empty texts become nullopt, so a missing email or name has one form in User and comparisons
    // stay meaningful.
    User user{session.uid, session.email.isEmpty() ? std::nullopt : std::optional(session.email),
              session.name.isEmpty() ? std::nullopt : std::optional(session.name)};
    setUser(user);
    saveSession();
}

void Account::saveSession() {
    // Without both a user and a refresh token there is nothing to resume, so a stored session is
    // removed rather than left stale.
    if (!user_ || refreshToken_.isEmpty()) {
        env_.removeSecret(QString::fromLatin1(sessionSecret));
        return;
    }
    QJsonObject o{{"uid", user_->uid}, {"refreshToken", refreshToken_}};
    // Left out when unset, because restoreSession() tells a missing value by the missing key.
    if (user_->email) o["email"] = *user_->email;
    if (user_->name) o["name"] = *user_->name;
    env_.writeSecret(QString::fromLatin1(sessionSecret),
                     QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

// Sets the members directly instead of through setUser(): it runs in the constructor, before
// anyone can be connected to userChanged. No ID token is stored, so the first idToken() call after
// a start goes to the service.
void Account::restoreSession() {
    const auto stored = env_.readSecret(QString::fromLatin1(sessionSecret));
    if (!stored) return;
    // Text that isn't a JSON object parses to an empty one, fails the uid check below and leaves
    // the account signed out.
    const QJsonObject o = QJsonDocument::fromJson(stored->toUtf8()).object();
    const QString uid = o.value("uid").toString();
    const QString refresh = o.value("refreshToken").toString();
    if (uid.isEmpty() || refresh.isEmpty()) return;
    refreshToken_ = refresh;
    User user{uid, o.contains("email") ? std::optional(o.value("email").toString()) : std::nullopt,
              o.contains("name") ? std::optional(o.value("name").toString()) : std::nullopt};
    user_ = user;
}

QCoro::Task<Account::Outcome> Account::signIn(QString email, QString password) {
    // The account may be destroyed while the service answers. The QPointer lives in the coroutine
    // frame and turns null then, so it is checked before any member is used. A failed sign-in
    // leaves an existing session untouched.
    QPointer<Account> self(this);
    const auto result = co_await client().signIn(email, password);
    if (!self) co_return Outcome{QStringLiteral("Cancelled.")};
    if (!result.ok()) co_return Outcome{authErrorText(result.code, result.description)};
    adopt(result.session);
    co_return Outcome{};
}

// Takes the same route as signIn(): a successful sign-up already brings a session, so the new user
// is signed in without a second call.
QCoro::Task<Account::Outcome> Account::createAccount(QString email, QString password) {
    QPointer<Account> self(this);
    const auto result = co_await client().signUp(email, password);
    if (!self) co_return Outcome{QStringLiteral("Cancelled.")};
    if (!result.ok()) co_return Outcome{authErrorText(result.code, result.description)};
    adopt(result.session);
    co_return Outcome{};
}

QCoro::Task<Account::Outcome> Account::sendPasswordReset(QString email) {
    // Nothing of the account is used after the wait (authErrorText is static), so no QPointer is
    // needed here.
    const auto result = co_await client().sendPasswordReset(email);
    if (!result.ok()) co_return Outcome{authErrorText(result.code, result.description)};
    co_return Outcome{};
}

// The count goes up so that a refresh in flight can't bring the old session back. The tokens and
// the stored secret are gone before setUser() emits, so slots see the finished sign-out.
void Account::signOut() {
    ++generation_;
    idToken_.clear();
    idTokenExpiry_ = 0;
    refreshToken_.clear();
    env_.removeSecret(QString::fromLatin1(sessionSecret));
    setUser(std::nullopt);
}

QCoro::Task<Account::TokenResult> Account::idToken() {
    if (!user_) co_return TokenResult{{}, QString::fromLatin1(signInFirstText), true};
    // With an expiry of 4600 the cached token is used up to clock 4539; at 4540 the sum reaches
    // 4600 and a refresh starts.
    if (!idToken_.isEmpty() && env_.clock() + tokenMargin < idTokenExpiry_)
        co_return TokenResult{idToken_, {}};
    QPointer<Account> self(this);
    // Remembered before the wait and compared after it. The uid alone wouldn't notice the same
    // person signing out and in again, which replaces the refresh token.
    const quint64 generation = generation_;
    const QString uid = user_->uid;
    const auto result = co_await client().refresh(refreshToken_);
    // A sign-out or another sign-in while the token was fetched: the answer belongs to the earlier user.
    if (!self || generation != generation_ || !user_ || user_->uid != uid)
        co_return TokenResult{{}, QString::fromLatin1(signInFirstText), true};
    if (!result.ok()) {
        // These codes mean that the refresh token will not work again, so the session ends here.
        // Other errors, such as a lost connection, keep the session so that a later call can try
        // again.
        if (result.code == IdentityClient::userTokenExpired || result.code == IdentityClient::userNotFound ||
            result.code == IdentityClient::userDisabled) {
            signOut();
            co_return TokenResult{{}, QString::fromLatin1(signInFirstText), true};
        }
        co_return TokenResult{{}, authErrorText(result.code, result.description)};
    }
    if (!result.session.uid.isEmpty() && result.session.uid != uid) {
        // A token of someone else is never handed out.
        co_return TokenResult{{}, QString::fromLatin1(signInFirstText), true};
    }
    idToken_ = result.session.idToken;
    idTokenExpiry_ = env_.clock() + result.session.expiresIn;
    // The service may hand out a new refresh token along with the ID token. It is stored at once,
    // since the next start depends on it; an unchanged one costs no write. The count stays as it
    // is, because the session is still the same.
    if (!result.session.refreshToken.isEmpty() && result.session.refreshToken != refreshToken_) {
        refreshToken_ = result.session.refreshToken;
        saveSession();
    }
    co_return TokenResult{idToken_, {}};
}

void Account::cancelWebSignIn() {
    // Moved out first, so pendingWeb_ is already empty when the waiting coroutine runs on. The
    // local pointer keeps the sender alive while it emits.
    if (auto pending = std::move(pendingWeb_)) emit pending->answered(QUrl());
}

QCoro::Task<Account::Outcome> Account::signInWithAppleWeb() {
    // A fresh value for each attempt. handleCallback() compares it exactly, letter case included,
    // so the server has to return it unchanged.
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QUrl url = serverUrl(QStringLiteral("/signin/apple"));
    if (!url.isValid() || url.host().isEmpty()) co_return Outcome{QStringLiteral("No server address.")};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("state"), state);
    url.setQuery(query);

    auto pending = std::make_shared<PendingWeb>();
    pending->state = state;
    pendingWeb_ = pending;  // a newer sign-in replaces an older one; the older's state is no longer accepted
    if (!env_.openBrowser(url)) {
        // No page was opened, so no callback can come and nothing may stay pending.
        pendingWeb_.reset();
        co_return Outcome{QStringLiteral("Couldn't open the sign-in page in your browser.")};
    }
    QPointer<Account> self(this);
    // Gives nullopt when ten minutes pass without the signal. The local shared pointer keeps the
    // object alive during the wait, even after pendingWeb_ has let go of it.
    const auto answered = co_await qCoro(pending.get(), &PendingWeb::answered, std::chrono::minutes(10));
    if (!self) co_return Outcome{};
    // After a callback or a cancel pendingWeb_ is already empty, so this matters after a timeout.
    // The comparison protects a newer sign-in that has put its own object there.
    if (pendingWeb_ == pending) pendingWeb_.reset();  // the state is single-use
    if (!answered) co_return Outcome{};               // timed out or replaced: nothing to show
    const QUrl callback = *answered;
    // The empty URL of cancelWebSignIn(): giving up is not an error, so the outcome has no text.
    if (callback.isEmpty()) co_return Outcome{};

    QHash<QString, QString> items;
    // A repeated key keeps its last value here, while handleCallback() reads the first one. With
    // "state=A&state=B" the two differ, and the check below ends the sign-in.
    for (const auto& [key, value] : QUrlQuery(callback).queryItems(QUrl::FullyDecoded))
        items.insert(key, value);
    if (items.value(QStringLiteral("state")) != state)
        co_return Outcome{QStringLiteral("Apple's answer didn't match this sign-in. Try again.")};
    if (items.contains(QStringLiteral("error"))) {
        const QString error = items.value(QStringLiteral("error"));
        // Turning back on Apple's page counts as giving up, like a cancel, and shows no message.
        if (error == QLatin1String("user_cancelled_authorize")) co_return Outcome{};
        co_return Outcome{QStringLiteral("Apple didn't finish signing you in (%1).").arg(error)};
    }
    const QString token = items.value(QStringLiteral("token"));
    if (token.isEmpty()) co_return Outcome{QStringLiteral("Apple didn't return a sign-in token.")};
    const auto result = co_await client().signInWithCustomToken(token);
    if (!self) co_return Outcome{};
    if (!result.ok()) {
        if (result.code == IdentityClient::networkError) co_return Outcome{authErrorText(result.code, {})};
        co_return Outcome{QStringLiteral("Sign in with Apple didn't go through (%1): %2")
                              .arg(result.code)
                              .arg(result.description)};
    }
    IdentityClient::Session session = result.session;
    const QString name = items.value(QStringLiteral("name"));
    // A name the service already knows wins over the one in the callback.
    if (!name.isEmpty() && session.name.isEmpty()) {
        // Uses the token from the answer, since adopt() hasn't run yet. Doing this first lets one
        // userChanged carry both the user and the name.
        const auto named = co_await client().updateDisplayName(session.idToken, name);
        if (!self) co_return Outcome{};
        if (named.ok()) session.name = name;  // a failed commit is ignored
    }
    adopt(session);
    // Emitted after adopt(), so slots already find the user signed in.
    emit webSignInFinished();
    co_return Outcome{};
}

bool Account::handleCallback(const QUrl& url) {
    if (!pendingWeb_ || url.scheme() != QLatin1String("kestrune")) return false;
    const QString state = QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // Only the pending sign-in's own state is taken: any page or program can open a kestrune: link.
    if (state.isEmpty() || state != pendingWeb_->state) return false;
    // pendingWeb_ is emptied before the signal, so the same link opened twice is refused the
    // second time. The local copy keeps the object alive while it emits.
    auto pending = pendingWeb_;
    pendingWeb_.reset();
    emit pending->answered(url);
    return true;
}

// Deletes in two stages: first the data on the program's server, then the sign-in at the identity
// service. The server call needs a valid token of the user, so the identity has to go last.
QCoro::Task<Account::Outcome> Account::deleteAccount() {
    QPointer<Account> self(this);
    const TokenResult token = co_await idToken();
    if (!self) co_return Outcome{};
    if (token.token.isEmpty()) co_return Outcome{token.error};
    const QUrl url = serverUrl(QStringLiteral("/account"));
    // Checked before the request is built, so the bearer token is not sent to an address that may
    // not carry it.
    if (!url.isValid() || url.host().isEmpty() || !ServerBase::mayCarryCredentials(url))
        co_return Outcome{QStringLiteral("No server address.")};
    const QString uid = this->uid();
    // Lives in the coroutine frame for the length of the call. The reply is declared later and so
    // is destroyed first, before the manager that made it.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.token.toUtf8());
    request.setTransferTimeout(60000);
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, "DELETE"));
    co_await qCoro(reply.get()).waitForFinished();
    if (!self) co_return Outcome{};
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 with an error means that no HTTP answer arrived, for example after the 60 second
    // timeout.
    if (status == 0 && reply->error() != QNetworkReply::NoError)
        co_return Outcome{authErrorText(IdentityClient::networkError, {})};
    if (status != 200)
        co_return Outcome{QStringLiteral(
            "Couldn't reach Kestro to delete your account. Check your connection and try again.")};
    if (!user_ || user_->uid != uid) {
        signOut();
        co_return Outcome{};
    }
    // Asked for again because the server call may have used up the first token's remaining time.
    // It comes from the cache if it is still good.
    const auto fresh = co_await idToken();
    if (!self) co_return Outcome{};
    if (fresh.token.isEmpty()) {
        signOut();
        co_return Outcome{};
    }
    const auto deleted = co_await client().deleteUser(fresh.token);
    if (!self) co_return Outcome{};
    if (deleted.ok()) {
        signOut();
        co_return Outcome{};
    }
    // The service wants a recent sign-in before it removes a user. Signing out leads the person to
    // one; the next attempt then goes through both stages again.
    if (deleted.code == IdentityClient::requiresRecentLogin) {
        signOut();
        co_return Outcome{
            QStringLiteral("Your videos and data are deleted. To remove the sign-in too, sign in "
                           "once more and tap Delete account again.")};
    }
    co_return Outcome{authErrorText(deleted.code, deleted.description)};
}

}  // namespace kestrune

#include "Account.moc"
