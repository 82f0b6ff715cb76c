/*
 * Sends a messages request to the relay with the user's identity token and hands the body on as it
 * arrives. stream does the network work: it checks the address, waits for the token, posts, waits
 * for the end and turns what went wrong into a Failure or TurnCancelled. streamText builds a
 * one-message request on top of it and reads the answer through an EventStream. The relay's
 * address is read from the defaults at each use, so a changed setting takes effect with the next
 * call.
 */
#include "Kestrune/agent/RelayClient.h"

#include "Kestrune/agent/EventStream.h"
#include "Kestrune/agent/TurnCancel.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/storage/SecretStore.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <cstdio>
#include <exception>
#include <memory>

namespace kestrune {

namespace {

// Deletes through the event loop, since the reply may still be inside one of its own signals. The
// QPointer covers a reply that was already destroyed together with its network access.
struct ReplyDeleter {
    QPointer<QNetworkReply> alive;
    void operator()(QNetworkReply*) const {
        if (alive) alive->deleteLater();
    }
};

// The limit on each piece kept of an error body. The total is tested before a piece is added, so
// 65,535 bytes held plus a full piece make 131,071 at most.
constexpr qsizetype errorBodyKept = 64 * 1024;
constexpr int errorExcerpt = 300;

}  // namespace

// A network access passed in stays the caller's and has to outlive this client's requests;
// otherwise the client makes and owns one.
RelayClient::RelayClient(Options options) : options_(options) {
    if (!options_.network) {
        ownNetwork_ = std::make_unique<QNetworkAccessManager>();
        options_.network = ownNetwork_.get();
    }
}

RelayClient::~RelayClient() = default;

// A stored relayURL is taken as it stands, without falling back to the built-in address when it is
// malformed; messagesURL and isAvailable then refuse it.
QString RelayClient::relayBaseURL() const {
    const UserDefaults& defaults = options_.defaults ? *options_.defaults : UserDefaults::shared();
    if (!defaults.contains(QStringLiteral("relayURL"))) return ServerBase::builtIn();
    return defaults.string(QStringLiteral("relayURL"));
}

std::optional<QUrl> RelayClient::messagesURL() const {
    QUrl url(relayBaseURL(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    QString path = url.path();
    // The paths "/api" and "/api/" both lead to "/api/v1/messages", and an empty path to
    // "/v1/messages".
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("v1/messages"));
    return url;
}

// Needs a usable address, a signed-in user and a host other than localhost. stream does not ask
// this, so a request to localhost can still be made.
bool RelayClient::isAvailable() const {
    const QUrl url(relayBaseURL(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (!options_.identity || options_.identity->signedInUserID().isEmpty()) return false;
    return url.host() != QLatin1String("localhost");
}

// The mark is tied to the address it was made for: after relayURL changes it no longer applies,
// and it applies again if the old address returns.
bool RelayClient::knownWithoutModel() const {
    return !withoutModelAt_.isEmpty() && withoutModelAt_ == relayBaseURL();
}

void RelayClient::setWithoutModel(bool without) {
    const bool before = knownWithoutModel();
    withoutModelAt_ = without ? relayBaseURL() : QString();
    // Tells the listener only when the answer really changed, so setting the same state twice
    // stays quiet.
    if (knownWithoutModel() != before && modelServiceChanged) modelServiceChanged();
}

QString RelayClient::hideSecret(QString text, const QString& secret) {
    // Replacing an empty string would insert the mark between all the characters.
    if (!secret.isEmpty()) text.replace(secret, QStringLiteral("[hidden]"));
    return text;
}

QCoro::Task<void> RelayClient::stream(Request request, std::function<void(std::string_view)> onBytes,
                                      TurnCancel* cancel) {
    QPointer<TurnCancel> stop(cancel);
    // A stop that came before the call ends it without asking for a token or touching the network.
    if (stop && stop->isCancelled()) throw TurnCancelled();
    const std::optional<QUrl> url = messagesURL();
    if (!url) throw Failure(request.badAddress);
    // The identity token goes only over https, or plain http to this machine.
    if (!ServerBase::mayCarryCredentials(*url))
        throw Failure(QStringLiteral("The relay address must use https."));
    if (!options_.identity) throw Failure(QStringLiteral("sign in to Kestro first"));
    // A stop ends the wait for the token at once; the token's request goes on by itself.
    QCoro::Task<IdentityTokenProvider::Result> asking = options_.identity->identityToken();
    QCoro::Task<IdentityTokenProvider::Result> asked = untilCancelled(std::move(asking), stop.data());
    const IdentityTokenProvider::Result identity = co_await std::move(asked);
    if (identity.status == IdentityTokenProvider::Result::Status::signedOut || identity.token.isEmpty())
        throw Failure(QStringLiteral("sign in to Kestro first"));
    if (identity.status == IdentityTokenProvider::Result::Status::unreachable)
        throw Failure(QStringLiteral("The sign-in service could not be reached."));
    // Checked again because the wait for the token may have been long; nothing is posted for a
    // stopped turn.
    if (stop && stop->isCancelled()) throw TurnCancelled();
    const QString token = identity.token;

    QNetworkRequest http(*url);
    http.setRawHeader("content-type", "application/json");
    http.setRawHeader("authorization", "Bearer " + token.toUtf8());
    for (const auto& [name, value] : request.headers) http.setRawHeader(name, value);
    // Limits the time without any transfer, not the whole reply: a long stream goes on as long as
    // bytes keep coming.
    http.setTransferTimeout(int(request.idleTimeout.count()));
    // A redirect elsewhere would carry the token along.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    struct State {
        bool statusKnown = false;
        int status = 0;
        QByteArray errorBody;
        std::exception_ptr thrown;
    };
    // Shared with the readyRead handler, which belongs to the reply and can outlast this
    // coroutine's frame.
    auto state = std::make_shared<State>();
    QNetworkReply* raw = options_.network->post(http, request.body);
    // The reply goes with the network access when that goes first.
    const QPointer<QNetworkReply> alive(raw);
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw, ReplyDeleter{alive});
    auto take = [raw, state, onBytes] {
        const QByteArray bytes = raw->readAll();
        if (state->thrown || bytes.isEmpty()) return;
        if (!state->statusKnown) {
            const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Without a status yet, the code counts as 0 and is asked for again with the next
            // bytes.
            state->statusKnown = status.isValid();
            state->status = status.isValid() ? status.toInt() : 0;
        }
        if (state->status != 200) {
            if (state->errorBody.size() < errorBodyKept) state->errorBody += bytes.left(errorBodyKept);
            return;
        }
        try {
            onBytes(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        } catch (...) {
            // An exception must not pass through Qt's signal delivery, so it is kept and thrown
            // again after the wait. The abort is queued because it would otherwise emit finished
            // from within this handler.
            state->thrown = std::current_exception();
            QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, take);
    // The wait ends from within the reply's end, a stop or the reply's going, not from the event loop: a
    // stream stopped while its turn's owner goes has ended by the time the owner is gone.
    TurnCancel ended;
    QObject::connect(raw, &QNetworkReply::finished, &ended, &TurnCancel::cancel);
    QObject::connect(raw, &QObject::destroyed, &ended, &TurnCancel::cancel);
    if (stop) {
        // The abort makes the reply finish early; the connection below ends the wait as well.
        QObject::connect(stop.data(), &TurnCancel::cancelled, raw, &QNetworkReply::abort);
        QObject::connect(stop.data(), &TurnCancel::cancelled, &ended, &TurnCancel::cancel);
    }
    // A reply that has already finished will not emit the signal again, and the wait would never
    // end.
    if (!raw->isFinished()) co_await ended;
    // From here on `raw` may point to a destroyed reply, so this test comes before any use of it.
    if (!alive) {
        if (stop && stop->isCancelled()) throw TurnCancelled();
        throw Failure(QStringLiteral("The relay stopped answering."));
    }
    // Takes the bytes that no readyRead has delivered yet.
    take();
    // The consumer's own exception comes first, then the stop: both abort the reply, and its error
    // would otherwise read as a relay that stopped answering.
    if (state->thrown) std::rethrow_exception(state->thrown);
    if (stop && stop->isCancelled()) throw TurnCancelled();

    // Asked of the reply again, since `take` notes a status only when bytes come: a 503 with an
    // empty body would be missed.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (raw->error() == QNetworkReply::OperationCanceledError ||
            raw->error() == QNetworkReply::TimeoutError)
            throw Failure(QStringLiteral("The relay stopped answering."));
        throw Failure(hideSecret(raw->errorString(), token));
    }
    // Comes before the test of raw->error(), because Qt reports an error for 4xx and 5xx answers
    // too and the body says more. A redirect also ends here, as it is not followed.
    if (status.toInt() != 200) {
        QString body = QString::fromUtf8(state->errorBody);
        body.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        // Hidden before the text is cut to 300 characters; a token cut in half would no longer
        // match.
        body = hideSecret(body, token);
        // The body goes in last, so a "%1" inside it is not taken for a placeholder. A 503 with
        // "busy" gives "relay 503: busy" in streamText.
        throw Failure(request.statusText.arg(status.toInt()).arg(body.left(errorExcerpt)));
    }
    // The answer began with 200 but the connection failed before the body was complete.
    if (raw->error() != QNetworkReply::NoError) {
        if (raw->error() == QNetworkReply::OperationCanceledError ||
            raw->error() == QNetworkReply::TimeoutError)
            throw Failure(QStringLiteral("The relay stopped answering."));
        throw Failure(hideSecret(raw->errorString(), token));
    }
}

// The strings are taken by value because the coroutine outlives the call that starts it. Text
// reaches the caller only through onText; the finished blocks are not returned.
QCoro::Task<void> RelayClient::streamText(QString model, int maxTokens, QString prompt,
                                          std::function<void(const QString&)> onText, TurnCancel* cancel) {
    QJsonObject message{{"role", "user"}, {"content", prompt}};
    QJsonObject body{
        {"model", model}, {"max_tokens", maxTokens}, {"stream", true}, {"messages", QJsonArray{message}}};
    Request request;
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.idleTimeout = std::chrono::seconds(60);
    request.badAddress = QStringLiteral("bad relay URL");
    request.statusText = QStringLiteral("relay %1: %2");

    EventStream reader([onText](const EventStream::Event& event) {
        if (event.kind == EventStream::Event::Kind::text) onText(QString::fromStdString(event.text));
    });
    try {
        // The reader is held by reference, which works because it lives in this frame until stream
        // has ended.
        co_await stream(
            std::move(request), [&reader](std::string_view bytes) { reader.feed(bytes); }, cancel);
        // Its result is not needed, but the call reads a last line without a line break and throws
        // when the reply broke off.
        reader.finish();
    } catch (const EventStream::Failure& failure) {
        // Callers thus meet one Failure type, whether the network or the stream's content failed.
        throw Failure(QString::fromStdString(failure.what()));
    }
}

std::optional<QString> RelayClient::keychainRead(const QString& account) {
    return SecretStore::read(account);
}

// A failed write is reported only on stderr, with the account's name and not the secret; the
// caller is not told.
void RelayClient::keychainSave(const QString& account, const QString& secret) {
    // Written over in place: a write that fails keeps the secret stored before.
    if (!SecretStore::write(account, secret))
        std::fprintf(stderr, "keychain: could not store %s\n", qPrintable(account));
}

void RelayClient::keychainDelete(const QString& account) {
    SecretStore::remove(account);
}

}  // namespace kestrune
