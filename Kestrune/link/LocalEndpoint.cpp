#include "Kestrune/link/LocalEndpoint.h"

#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/storage/ServerBase.h"
#include "KestruneCore/link/LocalRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace kestrune {

namespace {

constexpr qint64 largestRead = 65'536;
constexpr qsizetype pieceBytes = 16'384;
/// A client this far behind stops the relay reading from the server until it catches up.
constexpr qint64 mostUnsent = 1'048'576;

QByteArray errorResponse(int status, const QByteArray& text) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " Error\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(text.size()) + "\r\n\r\n" + text;
}

}  // namespace

/// One client connection: reads one request, checks it, relays it, and deletes itself when done.
class LocalEndpoint::Connection : public QObject {
public:
    Connection(LocalEndpoint& endpoint, QTcpSocket* socket)
        : QObject(&endpoint), endpoint_(endpoint), socket_(socket) {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &Connection::read);
        connect(socket_, &QTcpSocket::disconnected, this, &Connection::finish);
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
            if (reply_ && socket_->bytesToWrite() < mostUnsent) pump();
        });
        headTimer_.setSingleShot(true);
        connect(&headTimer_, &QTimer::timeout, this, [this] {
            if (!request_) socket_->abort();
        });
        headTimer_.start(endpoint_.options_.headTimeout);
        ++endpoint_.open_;
    }
    ~Connection() override { --endpoint_.open_; }

private:
    void read() {
        if (draining_) {
            socket_->readAll();
            return;
        }
        buffer_ += socket_->read(largestRead);
        if (socket_->bytesAvailable() > 0) QTimer::singleShot(0, this, &Connection::read);
        if (!request_) {
            const LocalRequest::Head head =
                LocalRequest::readHead(std::string_view(buffer_.constData(), std::size_t(buffer_.size())));
            if (head.status == LocalRequest::HeadStatus::needMore) return;
            if (head.status == LocalRequest::HeadStatus::drop) {
                socket_->abort();
                return;
            }
            headTimer_.stop();
            request_ = head.request;
            buffer_.remove(0, qsizetype(head.bodyStart));
            // Refused on its head alone: the body is neither buffered nor looked at.
            const std::string key = endpoint_.credentials_.key().toStdString();
            if (const auto refusal = request_->check(key, endpoint_.port())) {
                refuse(refusal->status, QByteArray::fromStdString(refusal->text));
                return;
            }
        }
        if (relaying_ || buffer_.size() < request_->contentLength) return;
        buffer_.truncate(qsizetype(request_->contentLength));
        relaying_ = true;
        relay();
    }

    void refuse(int status, const QByteArray& text) {
        // What the client still sends is read and dropped, so that closing does not reset the answer away.
        draining_ = true;
        buffer_.clear();
        socket_->write(errorResponse(status, text));
        socket_->disconnectFromHost();
    }

    void relay() {
        QPointer<Connection> self(this);
        auto task = [](QPointer<Connection> self) -> QCoro::Task<void> {
            const std::optional<QString> token = co_await self->endpoint_.credentials_.appToken();
            if (!self || !self->socket_ || self->socket_->state() != QAbstractSocket::ConnectedState)
                co_return;
            if (!token) {
                self->refuse(503, "Sign in to Kestro on this computer first.");
                co_return;
            }
            self->forward(*token);
        };
        task(self);
    }

    void forward(const QString& token) {
        const QUrl url(ServerBase::current(*endpoint_.options_.defaults) + QStringLiteral("/mcp"),
                       QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) {
            badGateway("the server address isn't valid");
            return;
        }
        if (!ServerBase::mayCarryCredentials(url)) {
            badGateway("the server address must use https");
            return;
        }
        QNetworkRequest request(url);
        for (const char* name :
             {"content-type", "accept", "mcp-session-id", "mcp-protocol-version", "last-event-id"}) {
            const auto found = request_->headers.find(name);
            if (found != request_->headers.end())
                request.setRawHeader(name, QByteArray::fromStdString(found->second));
        }
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setTransferTimeout(int(endpoint_.options_.upstreamTimeout.count()));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const QByteArray method = QByteArray::fromStdString(request_->method);
        reply_ = buffer_.isEmpty() ? endpoint_.network_->sendCustomRequest(request, method)
                                   : endpoint_.network_->sendCustomRequest(request, method, buffer_);
        reply_->setParent(this);
        reply_->setReadBufferSize(mostUnsent);
        buffer_.clear();
        connect(reply_, &QNetworkReply::metaDataChanged, this, &Connection::writeHead);
        connect(reply_, &QNetworkReply::readyRead, this, &Connection::pump);
        connect(reply_, &QNetworkReply::finished, this, &Connection::upstreamFinished);
    }

    void writeHead() {
        if (headWritten_ || !reply_) return;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        headWritten_ = true;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status.toInt()) + " OK\r\nConnection: close\r\n";
        for (const char* name : {"Content-Type", "Mcp-Session-Id", "Mcp-Protocol-Version", "Cache-Control"})
            if (reply_->hasRawHeader(name))
                head += QByteArray(name) + ": " + reply_->rawHeader(name) + "\r\n";
        socket_->write(head + "\r\n");
        socket_->flush();
    }

    void pump() {
        // Writing can report bytes written at once, which asks for more: one pump at a time.
        if (!reply_ || pumping_) return;
        pumping_ = true;
        pumpOnce();
        pumping_ = false;
    }

    void pumpOnce() {
        writeHead();
        if (!headWritten_) return;
        // Each line goes out as soon as it is whole, so that event streams reach the client at once.
        while (reply_->bytesAvailable() > 0 && socket_->bytesToWrite() < mostUnsent) {
            const QByteArray bytes = reply_->read(pieceBytes);
            qsizetype at = 0;
            while (at < bytes.size()) {
                const qsizetype lineEnd = bytes.indexOf('\n', at);
                const qsizetype end = lineEnd < 0 ? bytes.size() : lineEnd + 1;
                pending_ += bytes.mid(at, end - at);
                at = end;
                if (lineEnd >= 0 || pending_.size() >= pieceBytes) {
                    socket_->write(pending_);
                    socket_->flush();
                    pending_.clear();
                }
            }
        }
    }

    void upstreamFinished() {
        if (!reply_) return;
        pump();
        if (!headWritten_) {
            badGateway(reply_->errorString().toUtf8());
            return;
        }
        if (reply_->bytesAvailable() > 0) {
            // The client is behind: finish once it has taken the rest.
            QTimer::singleShot(10, this, &Connection::upstreamFinished);
            return;
        }
        if (!pending_.isEmpty()) socket_->write(pending_);
        pending_.clear();
        reply_->deleteLater();
        reply_ = nullptr;
        socket_->disconnectFromHost();
    }

    void badGateway(const QByteArray& why) {
        if (reply_) {
            reply_->disconnect(this);
            reply_->deleteLater();
            reply_ = nullptr;
        }
        socket_->write(
            "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nKestro's "
            "server: " +
            why);
        socket_->disconnectFromHost();
    }

    void finish() {
        // A client gone mid-stream: the server's stream is abandoned too.
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
        }
        deleteLater();
    }

    LocalEndpoint& endpoint_;
    QTcpSocket* socket_;
    QByteArray buffer_;
    QByteArray pending_;
    std::optional<LocalRequest> request_;
    QTimer headTimer_;
    QNetworkReply* reply_ = nullptr;
    bool relaying_ = false;
    bool draining_ = false;
    bool headWritten_ = false;
    bool pumping_ = false;
};

LocalEndpoint::LocalEndpoint(LocalConnection& credentials, Options options, QObject* parent)
    : QObject(parent),
      credentials_(credentials),
      options_(std::move(options)),
      network_(std::make_unique<QNetworkAccessManager>()) {}

LocalEndpoint::~LocalEndpoint() {
    stop();
    // Connections are children; they go with the endpoint.
}

quint16 LocalEndpoint::port() const {
    return server_ ? server_->serverPort() : options_.port;
}

void LocalEndpoint::start() {
    if (server_) return;
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &LocalEndpoint::accept);
    if (!server_->listen(QHostAddress(QHostAddress::LocalHost), options_.port)) {
        const QString text =
            QStringLiteral("Couldn't open port %1: %2").arg(options_.port).arg(server_->errorString());
        delete server_;
        server_ = nullptr;
        if (running_) {
            running_ = false;
            emit runningChanged();
        }
        if (problem_ != text) {
            problem_ = text;
            emit problemChanged();
        }
        return;
    }
    if (!running_) {
        running_ = true;
        emit runningChanged();
    }
    if (!problem_.isEmpty()) {
        problem_.clear();
        emit problemChanged();
    }
}

void LocalEndpoint::stop() {
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (running_) {
        running_ = false;
        emit runningChanged();
    }
}

void LocalEndpoint::accept() {
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (open_ >= options_.mostConnections || !socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Answers go out in a few small writes (head, then each line): none may wait for an acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        new Connection(*this, socket);
    }
}

}  // namespace kestrune
