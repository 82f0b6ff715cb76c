#include "Kestrune/link/LocalEndpointConnection.h"

#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/UpstreamConnection.h"
#include "Kestrune/storage/ServerBase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <algorithm>
#include <array>

namespace kestrune {

namespace {

constexpr qint64 largestRead = 65'536;
constexpr qsizetype pieceBytes = 16'384;
/// A client this far behind stops the relay reading from the server until it catches up.
constexpr qint64 mostUnsent = 1'048'576;

/// The request headers passed on to the server, and the answer headers passed back to the client.
constexpr std::array forwardedRequestHeaders{"content-type", "accept", "mcp-session-id", "mcp-protocol-version",
                                             "last-event-id"};
constexpr std::array<std::pair<const char*, const char*>, 4> forwardedAnswerHeaders{{
    {"content-type", "Content-Type"},
    {"mcp-session-id", "Mcp-Session-Id"},
    {"mcp-protocol-version", "Mcp-Protocol-Version"},
    {"cache-control", "Cache-Control"},
}};

QByteArray errorResponse(int status, const QByteArray& text) {
    // A refused key says which scheme is asked for, as HTTP clients expect.
    const QByteArray challenge = status == 401 ? "WWW-Authenticate: Bearer realm=\"Kestro\"\r\n" : "";
    return "HTTP/1.1 " + QByteArray::number(status) + " Error\r\nConnection: close\r\n" + challenge +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(text.size()) +
           "\r\n\r\n" + text;
}

/// Whether a JSON-RPC body (one message or a batch) calls a tool: such a request may have acted on the
/// server once it was sent, so it is never sent twice. A body that does not read as JSON counts as one.
bool callsTools(const QByteArray& body) {
    if (body.isEmpty()) return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return true;
    const auto calls = [](const QJsonValue& message) {
        return message.toObject().value(QStringLiteral("method")).toString() == QLatin1String("tools/call");
    };
    if (document.isObject()) return calls(document.object());
    const QJsonArray batch = document.array();
    return std::any_of(batch.begin(), batch.end(), calls);
}

bool hasControl(const QByteArray& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

/// "host[:port]" as a Host header gives it: the port only when it is not the scheme's own.
QByteArray hostHeader(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) host = '[' + host + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) host += ':' + QByteArray::number(url.port());
    return host;
}

}  // namespace

LocalEndpoint::Connection::Connection(LocalEndpoint& endpoint, QTcpSocket* socket)
    : QObject(&endpoint), endpoint_(endpoint), socket_(socket) {
    socket_->setParent(this);
    // The next request waits in the socket while one is answered; this bounds what is held meanwhile.
    socket_->setReadBufferSize(mostUnsent);
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::read);
    connect(socket_, &QTcpSocket::disconnected, this, &Connection::finish);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (upstream_ && socket_->bytesToWrite() < mostUnsent) pump();
    });
    waitTimer_.setSingleShot(true);
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        if (relaying_) return;
        // Idle between requests: closed gracefully. A head or a body that does not come in its time: dropped.
        if (!request_ && buffer_.isEmpty()) {
            socket_->disconnectFromHost();
        } else {
            socket_->abort();
        }
    });
    // A client that has not shown the key yet holds its place only briefly.
    waitTimer_.start(endpoint_.options_.firstHeadTimeout);
    ++endpoint_.open_;
    // A client that waited in the queue may have sent its request already.
    if (socket_->bytesAvailable() > 0) QTimer::singleShot(0, this, &Connection::read);
}

LocalEndpoint::Connection::~Connection() {
    --endpoint_.open_;
    // A client waiting for a place takes this one.
    LocalEndpoint* endpoint = &endpoint_;
    QTimer::singleShot(0, endpoint, [endpoint] { endpoint->accept(); });
}

void LocalEndpoint::Connection::close() {
    if (idle()) {
        closing_ = true;
        socket_->disconnectFromHost();
    } else {
        keepAlive_ = false;
        stopping_ = true;
    }
}

void LocalEndpoint::Connection::read() {
    if (draining_) {
        socket_->readAll();
        return;
    }
    // A further request on the connection is read once this one's answer is out.
    if (relaying_ || closing_) return;
    const bool wasEmpty = buffer_.isEmpty();
    buffer_ += socket_->read(largestRead);
    if (socket_->bytesAvailable() > 0) QTimer::singleShot(0, this, &Connection::read);
    if (!request_) {
        // The first bytes of a request end the idle wait: the head has its own time from here.
        if (wasEmpty && !buffer_.isEmpty() && served_ > 0) waitTimer_.start(endpoint_.options_.headTimeout);
        const LocalRequest::Head head =
            LocalRequest::readHead(std::string_view(buffer_.constData(), std::size_t(buffer_.size())));
        if (head.status == LocalRequest::HeadStatus::needMore) return;
        if (head.status == LocalRequest::HeadStatus::drop) {
            socket_->abort();
            return;
        }
        if (head.status == LocalRequest::HeadStatus::bad) {
            waitTimer_.stop();
            refuse(400, "Bad request");
            return;
        }
        waitTimer_.stop();
        request_ = head.request;
        buffer_.remove(0, qsizetype(head.bodyStart));
        // Refused on its head alone: the body is neither buffered nor looked at.
        const std::string key = endpoint_.credentials_.key().toStdString();
        if (const auto refusal = request_->check(key, endpoint_.port())) {
            refuse(refusal->status, QByteArray::fromStdString(refusal->text));
            return;
        }
        ++served_;
        keepAlive_ = request_->keepAlive() && !stopping_ && endpoint_.server_ &&
                     served_ < endpoint_.options_.mostRequests;
        if (request_->contentLength > buffer_.size()) {
            // The body has its own time, however slowly it trickles in.
            waitTimer_.start(endpoint_.options_.bodyTimeout);
            if (QByteArray::fromStdString(request_->header("expect")).toLower() == "100-continue")
                socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    if (buffer_.size() < request_->contentLength) return;
    waitTimer_.stop();
    body_ = buffer_.left(qsizetype(request_->contentLength));
    // What follows is the start of the next request.
    buffer_.remove(0, qsizetype(request_->contentLength));
    relaying_ = true;
    relay();
}

void LocalEndpoint::Connection::refuse(int status, const QByteArray& text) {
    // What the client still sends is read and dropped, so that closing does not reset the answer away.
    draining_ = true;
    buffer_.clear();
    socket_->write(errorResponse(status, text));
    socket_->disconnectFromHost();
}

void LocalEndpoint::Connection::relay() {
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

void LocalEndpoint::Connection::forward(const QString& token) {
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
    const QByteArray bearer = token.toUtf8();
    if (hasControl(bearer)) {
        badGateway("the sign-in token isn't valid");
        return;
    }
    const QByteArray method = QByteArray::fromStdString(request_->method);
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty()) target = "/";
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
    for (const char* name : forwardedRequestHeaders) {
        const auto found = request_->headers.find(name);
        if (found != request_->headers.end())
            head += QByteArray(name) + ": " + QByteArray::fromStdString(found->second) + "\r\n";
    }
    head += "Authorization: Bearer " + bearer + "\r\n";
    if (!body_.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH")
        head += "Content-Length: " + QByteArray::number(body_.size()) + "\r\n";
    upstreamRequest_ = head + "\r\n" + body_;
    upstreamURL_ = url;
    // A tool call goes on a connection of its own, and never again once sent: a kept connection that the
    // server closes just then could otherwise have it run twice.
    callsTools_ = callsTools(body_);
    body_.clear();
    startUpstream(callsTools_);
}

void LocalEndpoint::Connection::startUpstream(bool fresh) {
    upstream_ = endpoint_.takeUpstream(upstreamURL_, fresh);
    upstream_->setParent(this);
    connect(upstream_, &UpstreamConnection::headReady, this, &Connection::writeHead);
    connect(upstream_, &UpstreamConnection::bodyReady, this, &Connection::pump);
    connect(upstream_, &UpstreamConnection::finished, this, &Connection::upstreamFinished);
    connect(upstream_, &UpstreamConnection::failed, this, &Connection::upstreamFailed);
    upstream_->send(upstreamRequest_, request_->method == "HEAD");
}

void LocalEndpoint::Connection::writeHead() {
    if (headWritten_ || !upstream_) return;
    headWritten_ = true;
    const ResponseReader::Head& answer = upstream_->head();
    const bool noBody = request_->method == "HEAD" || answer.status == 204 || answer.status == 304;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                      (answer.reason.empty() ? QByteArray("OK") : QByteArray::fromStdString(answer.reason)) +
                      "\r\n";
    // How the client learns where the answer ends: the server's length, else chunks on a kept
    // connection, else the close.
    if (noBody) {
        if (request_->method == "HEAD" && !answer.header("content-length").empty())
            head += "Content-Length: " + QByteArray::fromStdString(answer.header("content-length")) + "\r\n";
    } else if (upstream_->framing() == ResponseReader::Framing::length) {
        head += "Content-Length: " + QByteArray::fromStdString(answer.header("content-length")) + "\r\n";
    } else if (keepAlive_ && request_->version == "HTTP/1.1") {
        chunked_ = true;
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        keepAlive_ = false;
    }
    if (keepAlive_) {
        const auto idleSeconds = std::chrono::duration_cast<std::chrono::seconds>(endpoint_.options_.idleTimeout);
        head += "Connection: keep-alive\r\nKeep-Alive: timeout=" + QByteArray::number(qint64(idleSeconds.count())) +
                ", max=" + QByteArray::number(endpoint_.options_.mostRequests - served_) + "\r\n";
    } else {
        head += "Connection: close\r\n";
    }
    for (const auto& [lowerName, name] : forwardedAnswerHeaders) {
        const std::string value = answer.header(lowerName);
        if (!value.empty()) head += QByteArray(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    }
    socket_->write(head + "\r\n");
    socket_->flush();
}

void LocalEndpoint::Connection::pump() {
    // Writing can report bytes written at once, which asks for more: one pump at a time.
    if (!upstream_ || pumping_) return;
    pumping_ = true;
    pumpOnce();
    pumping_ = false;
    if (upstreamDone_) complete();
}

void LocalEndpoint::Connection::pumpOnce() {
    writeHead();
    // Each line goes out as soon as it is whole, so that event streams reach the client at once.
    while (upstream_->hasBody() && socket_->bytesToWrite() < mostUnsent) {
        const QByteArray bytes = upstream_->take(pieceBytes);
        qsizetype at = 0;
        while (at < bytes.size()) {
            const qsizetype lineEnd = bytes.indexOf('\n', at);
            const qsizetype end = lineEnd < 0 ? bytes.size() : lineEnd + 1;
            pending_ += bytes.mid(at, end - at);
            at = end;
            if (lineEnd >= 0 || pending_.size() >= pieceBytes) writePending();
        }
    }
}

void LocalEndpoint::Connection::writePending() {
    if (pending_.isEmpty()) return;
    if (chunked_) {
        socket_->write(QByteArray::number(pending_.size(), 16) + "\r\n" + pending_ + "\r\n");
    } else {
        socket_->write(pending_);
    }
    socket_->flush();
    pending_.clear();
}

void LocalEndpoint::Connection::upstreamFinished() {
    upstreamDone_ = true;
    pump();
}

void LocalEndpoint::Connection::complete() {
    if (!upstream_ || upstream_->hasBody()) return;
    writeHead();
    // Taken first: writing can report bytes written at once, which pumps again.
    UpstreamConnection* upstream = std::exchange(upstream_, nullptr);
    upstream->disconnect(this);
    writePending();
    if (chunked_) socket_->write("0\r\n\r\n");
    endpoint_.giveBack(upstream);
    if (!keepAlive_) {
        socket_->disconnectFromHost();
        return;
    }
    request_.reset();
    upstreamRequest_.clear();
    relaying_ = headWritten_ = chunked_ = upstreamDone_ = retried_ = callsTools_ = false;
    waitTimer_.start(endpoint_.options_.idleTimeout);
    if (!buffer_.isEmpty() || socket_->bytesAvailable() > 0) QTimer::singleShot(0, this, &Connection::read);
}

void LocalEndpoint::Connection::upstreamFailed(const QString& why, bool answered) {
    UpstreamConnection* upstream = std::exchange(upstream_, nullptr);
    const bool reused = upstream->reused();
    upstream->disconnect(this);
    upstream->deleteLater();
    // A kept connection that the server had closed meanwhile: the request goes again on a new one.
    if (!answered && reused && !retried_ && !headWritten_ && !callsTools_) {
        retried_ = true;
        startUpstream(true);
        return;
    }
    if (!headWritten_) {
        badGateway(why.toUtf8());
        return;
    }
    // Part of the answer is out: the client must see it cut short, not as a whole answer.
    socket_->abort();
}

void LocalEndpoint::Connection::badGateway(const QByteArray& why) {
    socket_->write(
        "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nKestro's "
        "server: " +
        why);
    socket_->disconnectFromHost();
}

void LocalEndpoint::Connection::finish() {
    // A client gone mid-stream: the server's stream is abandoned too.
    if (upstream_) {
        upstream_->disconnect(this);
        upstream_->abort();
    }
    closing_ = true;
    deleteLater();
}

}  // namespace kestrune
