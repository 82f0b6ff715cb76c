/*
 * Sends one tool call to the server and reduces every outcome to ok, refused or unreachable. A
 * call first obtains an app token, then checks that the address may carry it, posts the JSON-RPC
 * body and hands the reply to the interpreter. The coroutine can be suspended at the token request
 * and at the network reply, and after each it checks whether the owner still exists. Calls share
 * the network manager and the options but keep their own state in the coroutine frame, which is
 * why they may overlap.
 */
#include "Kestrune/storage/ServerToolCall.h"

#include "Kestrune/storage/AppTokenProvider.h"
#include "Kestrune/storage/EditSync.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace kestrune {

ServerToolResult ServerToolResult::ok(const QJsonObject& answer) {
    ServerToolResult result;
    result.kind = Kind::ok;
    result.answer = answer;
    return result;
}

ServerToolResult ServerToolResult::refused(const QString& message) {
    ServerToolResult result;
    result.kind = Kind::refused;
    result.message = message;
    return result;
}

ServerToolResult ServerToolResult::unreachable() {
    // A default-constructed result already has the kind unreachable.
    return {};
}

ServerToolResult ServerToolResult::notSignedIn() {
    // The kind stays refused, so callers that only show the message need no special case; the flag
    // alone sets this apart from a refusal by the server.
    ServerToolResult result = refused(QString::fromUtf8(ServerToolCall::signInText));
    result.signInNeeded = true;
    return result;
}

QString sha256Hex(const QByteArray& bytes) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // 12 of the digest's 32 bytes are kept, and each gives two digits, hence 24.
    return QString::fromLatin1(digest.left(12).toHex());
}

namespace {

struct ReplyDeleter {
    // The coroutine can resume from within the reply's own finished signal, where deleting the
    // reply directly is not allowed; deleteLater() waits for the event loop.
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Errors below 200 are those of the connection itself (network, proxy); a broken HTTP exchange is a
// protocol failure. Every other error code stands for an HTTP status, whose reply is read like any other.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    if (error == QNetworkReply::NoError) return false;
    // A host that is not found has code 3 and counts as a transport failure. A 404 has code 203
    // and does not, so its body is still interpreted. An aborted or timed-out request has code 5
    // and ends as unreachable.
    return error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure;
}

}  // namespace

ServerToolCall& ServerToolCall::shared() {
    // Created on first use and never deleted, so it stays valid for calls still under way at exit.
    // It starts without a token provider; until one is set, calls end as not signed in, or as
    // unreachable when offline.
    static ServerToolCall* caller = [] {
        Options options;
        options.defaults = &UserDefaults::shared();
        options.online = [] { return EditSync::shared().online(); };
        return new ServerToolCall(std::move(options));
    }();
    return *caller;
}

ServerToolCall::ServerToolCall(Options options)
    : options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>()) {}

ServerToolCall::~ServerToolCall() = default;

void ServerToolCall::setTokenProvider(AppTokenProvider* tokens) {
    options_.tokens = tokens;
}

QByteArray ServerToolCall::requestBody(const QString& tool, const QJsonObject& arguments) {
    QJsonObject params;
    params.insert(QStringLiteral("name"), tool);
    params.insert(QStringLiteral("arguments"), arguments);
    QJsonObject body;
    body.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    body.insert(QStringLiteral("id"), 1);
    body.insert(QStringLiteral("method"), QStringLiteral("tools/call"));
    body.insert(QStringLiteral("params"), params);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

ServerToolResult ServerToolCall::interpretReply(const QByteArray& body) {
    // An event stream carries the answer on its first "data:" line; a plain reply is the answer itself.
    const QString text = QString::fromUtf8(body);
    QString replyText = text;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("data:"))) {
            // Drops the five characters of "data:"; a space after the colon may stay, as JSON
            // allows leading white space.
            replyText = line.mid(5);
            break;
        }
    }

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(replyText.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return ServerToolResult::refused(QString::fromUtf8(unreadableText));
    const QJsonObject reply = document.object();

    const QJsonValue error = reply.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QStringLiteral("message"));
        return ServerToolResult::refused(message.isString() ? message.toString()
                                                            : QString::fromUtf8(refusedText));
    }

    const QJsonObject result = reply.value(QStringLiteral("result")).toObject();
    QString toolText;
    const QJsonValue content = result.value(QStringLiteral("content"));
    if (content.isArray()) {
        QStringList pieces;
        // One block that is not an object discards the text of all blocks, leaving toolText empty.
        // An object without a text string is merely skipped.
        bool allObjects = true;
        for (const QJsonValue& block : content.toArray()) {
            if (!block.isObject()) {
                allObjects = false;
                break;
            }
            const QJsonValue blockText = block.toObject().value(QStringLiteral("text"));
            if (blockText.isString()) pieces.append(blockText.toString());
        }
        if (allObjects) toolText = pieces.join(QLatin1Char('\n'));
    }

    const QJsonValue isError = result.value(QStringLiteral("isError"));
    if (isError.isBool() && isError.toBool())
        return ServerToolResult::refused(toolText.isEmpty() ? QString::fromUtf8(refusedText) : toolText);

    // Tool text that is itself a JSON object becomes the answer; any other text is wrapped. So
    // {"a":1} is returned as it is, while the text done becomes {"note":"done"}. An empty text
    // gives an empty note, still as ok.
    const QJsonDocument answer = QJsonDocument::fromJson(toolText.toUtf8(), &parseError);
    if (parseError.error == QJsonParseError::NoError && answer.isObject()) return ServerToolResult::ok(answer.object());
    QJsonObject note;
    note.insert(QStringLiteral("note"), toolText);
    return ServerToolResult::ok(note);
}

// The tool name and arguments are taken by value because the coroutine outlives the calling
// expression; references could dangle after the first suspension.
QCoro::Task<ServerToolResult> ServerToolCall::call(QString tool, QJsonObject arguments, bool byYou,
                                                   QObject* owner) {
    const QPointer<QObject> ownerAlive(owner);
    // Without an owner this is always false. The raw pointer only tells whether one was given; the
    // QPointer turns null when that object is destroyed.
    const auto ownerGone = [&] { return owner && !ownerAlive; };
    // This starting value stands when no provider is set, so that case takes the same path as a
    // missing sign-in.
    AppTokenResult token = AppTokenResult::signInNeeded();
    if (options_.tokens) token = co_await options_.tokens->requestAppToken();
    if (ownerGone()) co_return ServerToolResult::unreachable();
    if (token.status == AppTokenResult::Status::unreachable) co_return ServerToolResult::unreachable();
    if (token.status != AppTokenResult::Status::ok) {
        // Offline, a missing token is reported as unreachable instead of asking the user to sign
        // in.
        const bool online = !options_.online || options_.online();
        co_return online ? ServerToolResult::notSignedIn() : ServerToolResult::unreachable();
    }

    const QString address =
        ServerBase::current(*options_.defaults) + (byYou ? QStringLiteral("/mcp?by=you") : QStringLiteral("/mcp"));
    // Strict parsing makes a malformed stored address invalid instead of repairing it, and the
    // check below refuses an invalid URL.
    const QUrl url(address, QUrl::StrictMode);
    // The token only goes over https, or plain http to this machine.
    if (!ServerBase::mayCarryCredentials(url)) co_return ServerToolResult::unreachable();

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json, text/event-stream");
    request.setRawHeader("Authorization", "Bearer " + token.token.toUtf8());
    request.setTransferTimeout(int(options_.timeout.count()));
    // Redirects are followed only to the same scheme, host and port, so the bearer token is not
    // carried to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network_->post(request, requestBody(tool, arguments)));
    // The owner's end aborts the request, which finishes the reply at once and so ends this call.
    if (owner) QObject::connect(owner, &QObject::destroyed, reply.get(), &QNetworkReply::abort);
    co_await reply.get();
    // The owner comes first: once it is gone, even a complete reply is dropped.
    if (ownerGone() || isTransportFailure(reply->error())) co_return ServerToolResult::unreachable();
    co_return interpretReply(reply->readAll());
}

QCoro::Task<ServerToolResult> callServerTool(QString tool, QJsonObject arguments, bool byYou) {
    co_return co_await ServerToolCall::shared().call(std::move(tool), std::move(arguments), byYou);
}

}  // namespace kestrune
