/*
 * Relays one model request to a configured service and copies the answer back over a raw client
 * socket while it is still arriving. `make` vets the address and key first; `forward` then posts
 * the body and attaches handlers to the reply that write one response head, pass the bytes along
 * and close the socket at the end. Either side can end first, so the reply's handlers check that
 * the socket still exists, and the socket's going away stops the reply.
 */
#include "server/ModelUpstream.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

namespace kestrune {

namespace {

// Only the text of the host is examined, with no name lookup: a numeric loopback address passes,
// while a name other than "localhost" parses to a null address and fails, even if it would resolve
// to this computer.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QByteArray errorEvent(const QString& type, const QString& message) {
    const QJsonObject event{{"type", "error"}, {"error", QJsonObject{{"type", type}, {"message", message}}}};
    return "event: error\ndata: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// There is no Content-Length because the size isn't known when the answer starts, so closing the
// connection marks the end of the body. A status of 429 gives "HTTP/1.1 429 Error".
QByteArray streamHead(int status, const QByteArray& contentType) {
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: " + contentType + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
}

}  // namespace

std::optional<ModelUpstream> ModelUpstream::make(const QString& url, const QByteArray& apiKey,
                                                 QString* problem) {
    const QUrl base(url, QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    const bool allowed = base.isValid() && !base.host().isEmpty() && base.userInfo().isEmpty() &&
                         (scheme == u"https" || (scheme == u"http" && isLoopbackHost(base.host())));
    if (!allowed) {
        if (problem)
            *problem = QString::fromLatin1(urlVariable) +
                       QStringLiteral(" must be an https address (or http to this computer)");
        return std::nullopt;
    }
    if (apiKey.trimmed().isEmpty()) {
        if (problem) *problem = QString::fromLatin1(keyVariable) + QStringLiteral(" is not set");
        return std::nullopt;
    }
    return ModelUpstream{base, apiKey.trimmed()};
}

std::optional<ModelUpstream> ModelUpstream::fromEnvironment(QString* problem) {
    const QString url = qEnvironmentVariable(urlVariable);
    // An empty address returns before `make` runs, so a key set on its own is not reported as a
    // problem.
    if (url.isEmpty()) return std::nullopt;
    return make(url, qgetenv(keyVariable), problem);
}

QUrl ModelUpstream::messagesUrl() const {
    QUrl url = base;
    QString path = url.path();
    // A base path of "/proxy" becomes "/proxy/v1/messages", and an empty one "/v1/messages".
    if (!path.endsWith(u'/')) path += u'/';
    url.setPath(path + QStringLiteral("v1/messages"));
    return url;
}

QByteArray ModelUpstream::notConfiguredStream() {
    return errorEvent(QStringLiteral("not_configured_error"),
                      QStringLiteral("No model is configured on this kestrune-server. Start it with %1 (an "
                                     "https address) and %2 set to use one.")
                          .arg(QString::fromLatin1(urlVariable), QString::fromLatin1(keyVariable)));
}

void ModelUpstream::forward(QNetworkAccessManager& network, const QByteArray& body,
                            const QHash<QByteArray, QByteArray>& headers, QTcpSocket* socket) const {
    QNetworkRequest request(messagesUrl());
    request.setRawHeader("content-type", "application/json");
    request.setRawHeader("x-api-key", apiKey);
    // The lookup is case-sensitive, so `headers` must hold its names in lower case.
    request.setRawHeader("anthropic-version", headers.value("anthropic-version", "2023-06-01"));
    if (headers.contains("anthropic-beta"))
        request.setRawHeader("anthropic-beta", headers.value("anthropic-beta"));
    // A redirect could take the key somewhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(600'000);

    QNetworkReply* reply = network.post(request, body);
    QPointer<QTcpSocket> client(socket);
    // Shared by the handlers below, which outlive this call, so that whichever runs first writes
    // the head and the others skip it.
    auto headSent = std::make_shared<bool>(false);
    auto sendHead = [reply, client, headSent] {
        if (*headSent || !client) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means no HTTP response has been received yet; `headSent` stays false, which is
        // how the finished handler recognises a failed connection.
        if (!status.isValid()) return;
        *headSent = true;
        QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        if (type.isEmpty()) type = "application/octet-stream";
        client->write(streamHead(status.toInt(), type));
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, socket, sendHead);
    QObject::connect(reply, &QNetworkReply::readyRead, socket, [reply, client, sendHead] {
        sendHead();
        if (client) client->write(reply->readAll());
    });
    QObject::connect(reply, &QNetworkReply::finished, socket, [reply, client, sendHead, headSent] {
        sendHead();
        if (client) {
            if (!*headSent) {
                // No HTTP answer at all: the app gets an error event it can show.
                client->write(streamHead(200, "text/event-stream"));
                client->write(errorEvent(
                    QStringLiteral("api_error"),
                    QStringLiteral("The model service couldn't be reached: ") + reply->errorString()));
            } else {
                // The head is already out and its status can't change, so only the bytes not yet
                // read are added.
                client->write(reply->readAll());
            }
            client->disconnectFromHost();
        }
        reply->deleteLater();
    });
    // The app gave up: so does the request above.
    QObject::connect(socket, &QTcpSocket::disconnected, reply, [reply] {
        // The socket also disconnects after a normal end, when the reply is no longer running and
        // there is nothing to abort.
        if (reply->isRunning()) reply->abort();
    });
    QObject::connect(socket, &QObject::destroyed, reply, [reply] {
        if (reply->isRunning()) reply->abort();
    });
}

}  // namespace kestrune
