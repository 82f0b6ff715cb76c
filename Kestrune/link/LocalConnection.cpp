/*
 * Obtains and caches the app token, keeps the local key, and runs the LocalEndpoint that uses
 * both. A token request tries the cache first, then asks the identity provider for an identity
 * token and exchanges it at the server, which refills the cache. The key is loaded during
 * construction, so it is there before an endpoint can ask for it. The endpoint is made on the
 * first start; until then the state getters answer from the options or with empty values.
 */
#include "Kestrune/link/LocalConnection.h"

#include "Kestrune/link/LocalEndpoint.h"

#include "Kestrune/storage/SecretStore.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <array>

namespace kestrune {

namespace {

// Names the key in both the settings and the secret store. With another name loadKey would not
// find the stored key and would make a new one, which clients already set up don't have.
const QString keyAccount = QStringLiteral("localConnectionKey");

// The coroutine can resume from within the reply's own finished signal, where deleting the reply
// directly would destroy the sender while it is still emitting.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

}  // namespace

// Made on first use and never deleted, so its destructor does not run during static teardown. It
// has no identity provider until setIdentityProvider is called.
LocalConnection& LocalConnection::shared() {
    static LocalConnection* connection = [] {
        Options options;
        options.defaults = &UserDefaults::shared();
        return new LocalConnection(std::move(options));
    }();
    return *connection;
}

LocalConnection::LocalConnection(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>()) {
    // Needs `options_.defaults`, which loadKey dereferences without a test.
    loadKey();
}

// Defined here because the header only forward-declares the types held by unique_ptr, and
// destroying them needs the full types.
LocalConnection::~LocalConnection() = default;

// The provider is not owned and is used again after a co_await, so it must outlive any request in
// progress. The cached token may stay, since its user is compared before reuse.
void LocalConnection::setIdentityProvider(IdentityTokenProvider* identity) {
    options_.identity = identity;
}

QDateTime LocalConnection::now() const {
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

// Touches no member after the co_await, so it needs no check that the object still exists.
QCoro::Task<std::optional<QString>> LocalConnection::appToken() {
    const AppTokenResult result = co_await requestAppToken();
    if (result.status != AppTokenResult::Status::ok) co_return std::nullopt;
    co_return result.token;
}

QCoro::Task<AppTokenResult> LocalConnection::requestAppToken() {
    IdentityTokenProvider* identity = options_.identity;
    if (!identity) co_return AppTokenResult::signInNeeded();

    const QString userID = identity->signedInUserID();
    // The user must match, so that one user's token is never handed to the next. With the default
    // lifetime of 10,800 s a token is reused for about 10,200 s; one that lives 600 s or less is
    // never reused.
    if (cache_ && !userID.isEmpty() && cache_->userID == userID &&
        now().msecsTo(cache_->expires) > qint64(reuseMarginSeconds) * 1000)
        co_return AppTokenResult::ok(cache_->token);

    QPointer<LocalConnection> self(this);
    const IdentityTokenProvider::Result idToken = co_await identity->identityToken();
    // The object may have been destroyed during the wait; no member may be touched before this
    // test.
    if (!self) co_return AppTokenResult::unreachable();
    switch (idToken.status) {
        case IdentityTokenProvider::Result::Status::signedOut:
            co_return AppTokenResult::signInNeeded();
        case IdentityTokenProvider::Result::Status::unreachable:
            co_return AppTokenResult::unreachable();
        case IdentityTokenProvider::Result::Status::ok:
            break;
    }
    // The user is asked for again because the sign-in may have changed during the wait, and the
    // new token is cached under this user.
    co_return co_await fetchAppToken(idToken.token, identity->signedInUserID());
}

// The strings are taken by value so that they live in the coroutine's frame; references could
// dangle once it suspends.
QCoro::Task<AppTokenResult> LocalConnection::fetchAppToken(QString identityToken, QString userID) {
    const QUrl url(ServerBase::current(*options_.defaults) + QStringLiteral("/app-token"), QUrl::StrictMode);
    // The identity token goes only over https, or plain http to this machine.
    if (!ServerBase::mayCarryCredentials(url)) co_return AppTokenResult::unreachable();

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + identityToken.toUtf8());
    request.setTransferTimeout(int(options_.timeout.count()));
    // A redirect to another origin is not followed, so the identity token in the header stays with
    // this server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    QPointer<LocalConnection> self(this);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network_->post(request, QByteArray()));
    co_await reply.get();
    if (!self) co_return AppTokenResult::unreachable();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came at all, as with a refused connection or a timeout.
    if (!status.isValid()) co_return AppTokenResult::unreachable();
    const int code = status.toInt();
    // The server turned the identity down: a matter of signing in again, not of the network.
    if (code == 401 || code == 403) co_return AppTokenResult::signInNeeded();
    // The error is tested besides the code because a transfer can still break off after a 200 has
    // arrived.
    if (code != 200 || reply->error() != QNetworkReply::NoError) co_return AppTokenResult::unreachable();

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        co_return AppTokenResult::unreachable();
    const QJsonObject answer = document.object();
    const QJsonValue token = answer.value(QStringLiteral("token"));
    if (!token.isString()) co_return AppTokenResult::unreachable();
    const QJsonValue expiresIn = answer.value(QStringLiteral("expiresIn"));
    const double lifetime = expiresIn.isDouble() ? expiresIn.toDouble() : double(defaultLifetimeSeconds);

    // The lifetime counts from the answer's arrival, on the same clock that the reuse test reads:
    // an "expiresIn" of 3600 is served from the cache for 3000 s. Failures return earlier and
    // leave the old entry in place.
    cache_ = CachedToken{token.toString(), now().addMSecs(qint64(lifetime * 1000.0)), userID};
    co_return AppTokenResult::ok(token.toString());
}

QString LocalConnection::makeLocalKey() {
    std::array<quint32, 8> words{};
    // The system generator draws on the operating system's secure randomness, as a secret needs.
    // Eight words of 4 bytes make 32 bytes, which Base64 turns into 44 characters, the last one
    // padding.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), int(sizeof(words)));
    QByteArray text = bytes.toBase64();
    text.replace('/', '_').replace('+', '-').replace("=", "");
    return QStringLiteral("kvml_") + QString::fromLatin1(text);
}

void LocalConnection::loadKey() {
    // The key used to be kept in the plain settings file; it moves to the secret store once, and the plain
    // copy goes only when the secret store has it.
    UserDefaults& defaults = *options_.defaults;
    const bool hadPlainKey = defaults.contains(keyAccount);
    // A key in the secret store wins over a plain copy, which is then removed below.
    if (const std::optional<QString> stored = SecretStore::read(keyAccount)) {
        key_ = *stored;
    } else if (hadPlainKey) {
        key_ = defaults.string(keyAccount);
        // When the write fails the key still serves this run, and the plain copy stays so that the
        // next start can try the move again.
        if (!SecretStore::write(keyAccount, key_)) return;
    } else {
        key_ = makeLocalKey();
        SecretStore::write(keyAccount, key_);
        return;
    }
    if (hadPlainKey) {
        defaults.remove(keyAccount);
        defaults.sync();
    }
}

void LocalConnection::setKey(const QString& key) {
    SecretStore::write(keyAccount, key);
    if (key == key_) return;
    // Set before the signal, so that slots reading the key or the command get the new one. The
    // endpoint asks for the key at each request, so no restart is needed.
    key_ = key;
    emit keyChanged();
}

void LocalConnection::newKey() {
    setKey(makeLocalKey());
}

void LocalConnection::start() {
    if (!endpoint_) {
        endpoint_ = std::make_unique<LocalEndpoint>(
            *this, LocalEndpoint::Options{options_.defaults, options_.endpointPort});
        // Both signals are joined into the one that notifies for `running`, `problem` and
        // `address`. They are connected before the start below, which may already emit them.
        connect(endpoint_.get(), &LocalEndpoint::runningChanged, this, &LocalConnection::endpointChanged);
        connect(endpoint_.get(), &LocalEndpoint::problemChanged, this, &LocalConnection::endpointChanged);
    }
    endpoint_->start();
}

void LocalConnection::stop() {
    if (endpoint_) endpoint_->stop();
}

bool LocalConnection::running() const {
    return endpoint_ && endpoint_->running();
}

QString LocalConnection::problem() const {
    return endpoint_ ? endpoint_->problem() : QString();
}

bool LocalConnection::portTaken() const {
    return endpoint_ && endpoint_->portTaken();
}

quint16 LocalConnection::endpointPort() const {
    // The endpoint knows the port really opened. Before the first start the configured one is
    // given, so with port 0 the address ends in ":0/mcp" until then.
    return endpoint_ ? endpoint_->port() : options_.endpointPort;
}

QString LocalConnection::address() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(endpointPort()) + QStringLiteral("/mcp");
}

// The key stands in the command as plain text, so whoever shows or copies the command reveals the
// secret.
QString LocalConnection::command() const {
    return QStringLiteral("claude mcp add --transport http kestrune-mac ") + address() +
           QStringLiteral(" --header \"Authorization: Bearer ") + key_ + QLatin1Char('"');
}

}  // namespace kestrune
