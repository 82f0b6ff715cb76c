#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QTcpSocket;

namespace kestrune {

/// The model service that the stand-in server's relay forwards `v1/messages` to when a person runs it: its
/// address (https, or plain http to this computer) and API key. The key travels only in the request's
/// `x-api-key` header to that address; it is never printed, logged or put in an error text.
struct ModelUpstream {
    QUrl base;
    QByteArray apiKey;

    /// The variables a person sets before starting kestrune-server.
    static constexpr const char* urlVariable = "KESTRUNE_MODEL_URL";
    static constexpr const char* keyVariable = "KESTRUNE_MODEL_API_KEY";

    /// The upstream of these values; none with `problem` set when the address is not https (or loopback
    /// http), or the key is missing.
    static std::optional<ModelUpstream> make(const QString& url, const QByteArray& apiKey, QString* problem);
    /// The upstream the environment gives; none (and no problem) when the address is not set.
    static std::optional<ModelUpstream> fromEnvironment(QString* problem);

    /// The address requests go to: the base with "v1/messages" appended to its path.
    QUrl messagesUrl() const;

    /// Sends the client's request on and streams the answer back into `socket` as it arrives, closing the
    /// socket at the end. The client's own credentials stay here: only the content type and the model
    /// service's version and beta headers are passed on. A client that goes away aborts the request.
    void forward(QNetworkAccessManager& network, const QByteArray& body,
                 const QHash<QByteArray, QByteArray>& headers, QTcpSocket* socket) const;

    /// The event stream that tells the app no model is configured (an "error" event).
    static QByteArray notConfiguredStream();
};

}  // namespace kestrune
