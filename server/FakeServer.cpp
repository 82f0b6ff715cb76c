/*
 * A small HTTP and WebSocket server on the local machine that answers from scripts and handlers
 * and records what it was asked. accept() gives each connection a buffer, readFrom() cuts complete
 * requests out of it, records them, and passes them to a stream handler, an async handler or
 * answer(), and send() writes the reply. An entry in buffers_ means the HTTP side still owns the
 * socket; removing it hands the socket over or marks it as gone. Everything runs on one thread's
 * event loop, so whoever waits for a request has to keep that loop turning.
 */
#include "server/FakeServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace kestrune {

namespace {

// Clients go by the number, so a status not listed here can do with a general word.
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 405:
            return "Method Not Allowed";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

// A body that is not a JSON object gives an empty one, so toolName() is then "" and
// toolArguments() is empty, with no error raised.
QJsonObject FakeServer::Request::json() const {
    return QJsonDocument::fromJson(body).object();
}

QString FakeServer::Request::toolName() const {
    return json().value(QStringLiteral("params")).toObject().value(QStringLiteral("name")).toString();
}

QJsonObject FakeServer::Request::toolArguments() const {
    return json().value(QStringLiteral("params")).toObject().value(QStringLiteral("arguments")).toObject();
}

FakeServer::Reply FakeServer::Reply::json(const QJsonObject& object, int status) {
    return raw(status, "application/json", compact(object));
}

FakeServer::Reply FakeServer::Reply::raw(int status, const QByteArray& contentType, const QByteArray& body) {
    Reply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = body;
    return reply;
}

// Makes send() cut the connection instead of writing, so the client sees a broken connection and
// no status.
FakeServer::Reply FakeServer::Reply::dropped() {
    Reply reply;
    reply.drop = true;
    return reply;
}

// Wraps the texts in a JSON-RPC result, one content item per text. "isError" is left out unless
// true, and the id is 1 whatever the request carried.
FakeServer::Reply FakeServer::Reply::toolText(const QStringList& texts, bool isError) {
    QJsonArray content;
    for (const QString& text : texts)
        content.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}});
    QJsonObject result{{QStringLiteral("content"), content}};
    if (isError) result.insert(QStringLiteral("isError"), true);
    return json(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), 1},
                            {QStringLiteral("result"), result}});
}

// The object travels as text inside the result: {"ok":true} becomes one text item holding those
// characters, which the caller has to parse again.
FakeServer::Reply FakeServer::Reply::toolAnswer(const QJsonObject& answer) {
    return toolText(QString::fromUtf8(compact(answer)));
}

// A protocol error: the answer has "error" in place of "result", unlike toolText with isError,
// which is a result that reports a failure.
FakeServer::Reply FakeServer::Reply::rpcError(const QString& message) {
    return json(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), 1},
                            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32000},
                                                                  {QStringLiteral("message"), message}}}});
}

// The body has to be a single line, because a line break would end the data field. The compact
// JSON made by json() has none.
FakeServer::Reply FakeServer::Reply::asEventStream() const {
    Reply reply = *this;
    reply.contentType = "text/event-stream";
    reply.body = "event: message\ndata: " + body + "\n\n";
    return reply;
}

FakeServer::Reply FakeServer::Reply::after(std::chrono::milliseconds wait) const {
    Reply reply = *this;
    reply.delay = wait;
    return reply;
}

// Queued replies go first and are used up; the sticky one then repeats. With A set and B queued,
// the answers are B, A, A. With neither, the caller falls back to something else.
std::optional<FakeServer::Reply> FakeServer::Script::next() {
    if (!queued.isEmpty()) return queued.dequeue();
    return sticky;
}

FakeServer::FakeServer(QObject* parent) : QObject(parent) {
    appToken_.sticky = Reply::json(QJsonObject{{QStringLiteral("token"), QStringLiteral("app-token-1")},
                                               {QStringLiteral("expiresIn"), 10800}});
}

// Stops while the members still exist, since stop() works through buffers_ and webSocketPeers_.
FakeServer::~FakeServer() {
    stop();
}

// On a running server this changes nothing, not even the port. Port 0 lets the system choose one,
// which baseUrl() then reports.
bool FakeServer::start(quint16 port) {
    if (server_) return true;
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &FakeServer::accept);
    // Made once and kept over stop() and start(), so its handler is not connected twice. It does
    // not listen itself: its connections come from upgrade().
    if (!webSockets_) {
        webSockets_ =
            new QWebSocketServer(QStringLiteral("kestrune-server"), QWebSocketServer::NonSecureMode, this);
        connect(webSockets_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = webSockets_->nextPendingConnection()) {
                connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
                webSocketPeers_.append(socket);
                const QString path = socket->requestUrl().path();
                const auto handler = webSocketRoutes_.constFind(path);
                if (handler == webSocketRoutes_.constEnd()) {
                    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
                    continue;
                }
                // upgrade() does not record the request, so it is rebuilt and recorded here.
                // Header names are put in lower case as parseHead does, so that look-ups work
                // alike for both kinds.
                Request request;
                request.method = "GET";
                request.path = path;
                request.query = socket->requestUrl().query(QUrl::FullyEncoded);
                const QNetworkRequest& head = socket->request();
                for (const QByteArray& name : head.rawHeaderList())
                    request.headers.insert(name.toLower(), head.rawHeader(name));
                requests_.append(request);
                emit requestReceived(request.path);
                (*handler)(request, socket);
            }
        });
    }
    // On failure server_ goes back to null, so that start() can be tried again with another port.
    if (!server_->listen(QHostAddress::LocalHost, port)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    return true;
}

void FakeServer::dropWebSockets() {
    // The list is emptied before the first abort, so code that runs during it does not meet the
    // old peers. A peer already deleted reads as null.
    const QList<QPointer<QWebSocket>> peers = std::exchange(webSocketPeers_, {});
    for (const QPointer<QWebSocket>& peer : peers)
        if (peer) peer->abort();
}

void FakeServer::stop() {
    dropWebSockets();
    // The table is cleared and the signals are cut before aborting, so the disconnected handler
    // does not run during the loop.
    const QList<QTcpSocket*> sockets = buffers_.keys();
    buffers_.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
    if (server_) {
        server_->close();
        delete server_;  // and the connections it made
        server_ = nullptr;
    }
}

QString FakeServer::baseUrl() const {
    // A stopped server keeps no port: an address that refuses connections stands for it.
    const quint16 port = server_ ? server_->serverPort() : 9;
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Replaces the lasting reply and leaves queued ones waiting ahead of it.
void FakeServer::setTool(const QString& tool, const Reply& reply) {
    tools_[tool].sticky = reply;
}

void FakeServer::queueTool(const QString& tool, const Reply& reply) {
    tools_[tool].queued.enqueue(reply);
}

void FakeServer::setAppToken(const Reply& reply) {
    appToken_.sticky = reply;
}

void FakeServer::queueAppToken(const Reply& reply) {
    appToken_.queued.enqueue(reply);
}

void FakeServer::route(const QString& path, Handler handler) {
    routes_.insert(path, std::move(handler));
}

void FakeServer::asyncRoute(const QString& path, AsyncHandler handler) {
    asyncRoutes_.insert(path, std::move(handler));
}

void FakeServer::streamRoute(const QString& path, StreamHandler handler) {
    streamRoutes_.insert(path, std::move(handler));
}

void FakeServer::webSocketRoute(const QString& path, WebSocketHandler handler) {
    webSocketRoutes_.insert(path, std::move(handler));
}

QList<FakeServer::Request> FakeServer::requestsTo(const QString& path) const {
    QList<Request> matching;
    for (const Request& request : requests_)
        if (request.path == path) matching.append(request);
    return matching;
}

// Counts calls by the name in the body, so other paths and WebSocket requests do not appear here.
QList<FakeServer::Request> FakeServer::toolCalls(const QString& tool) const {
    QList<Request> matching;
    for (const Request& request : requestsTo(QStringLiteral("/mcp")))
        if (request.toolName() == tool) matching.append(request);
    return matching;
}

// Turns the event loop while waiting, since the requests arrive through it on this same thread.
// The count covers what is recorded already: with two recorded, waiting for one more takes 3.
bool FakeServer::waitForRequests(int count, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (requests_.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return requests_.size() >= count;
}

void FakeServer::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        // Bound to 127.0.0.1 already; a peer from elsewhere would be a misconfiguration.
        if (!socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ++connectionsAccepted_;
        buffers_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }
}

// Splits at line feeds and trims the carriage returns. "GET /captions/prompt?id=hype HTTP/1.1"
// gives the method GET, the path "/captions/prompt" and the query "id=hype"; the path is not
// percent-decoded. Fewer than two parts in the first line is no request.
std::optional<FakeServer::Request> FakeServer::parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 2) return std::nullopt;
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype question = target.indexOf('?');
    request.path = QString::fromUtf8(question < 0 ? target : target.left(question));
    request.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a name before the colon are skipped. The first colon divides, so a value
        // may hold more of them.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return request;
}

bool FakeServer::upgrade(QTcpSocket* socket) {
    // A WebSocket upgrade is handed over with its head still unread, so that the WebSocket server reads it.
    const QByteArray peeked = socket->peek(65536);
    const qsizetype headerEnd = peeked.indexOf("\r\n\r\n");
    if (headerEnd < 0) return false;
    const std::optional<Request> request = parseHead(peeked.left(headerEnd));
    if (!request || request->header("upgrade").toLower() != "websocket") return false;
    if (!webSocketRoutes_.contains(request->path)) return false;
    // Let go of the socket before handing it over, or readFrom would take its bytes and the
    // disconnected handler would delete it.
    buffers_.remove(socket);
    socket->disconnect(this);
    webSockets_->handleConnection(socket);
    return true;
}

void FakeServer::readFrom(QTcpSocket* socket) {
    auto buffer = buffers_.find(socket);
    if (buffer == buffers_.end()) return;
    // Tried only with an empty buffer, since otherwise the new bytes continue a request already
    // begun. After a true result the entry is gone and the iterator must not be used.
    if (buffer->isEmpty() && upgrade(socket)) return;
    buffer->append(socket->readAll());

    // Several requests may come over one kept-alive connection.
    for (;;) {
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        std::optional<Request> parsed = parseHead(buffer->left(headerEnd));
        if (!parsed) {
            socket->abort();
            return;
        }
        Request request = std::move(*parsed);
        // No length means no body. Up to 64 MiB, or 67,108,864 bytes, is accepted; more or a
        // negative length cuts the connection.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (length < 0 || length > 64 * 1024 * 1024) {
            socket->abort();
            return;
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a body of 20, 124
        // bytes are needed; until then the function returns and the next readyRead looks again.
        if (buffer->size() < headerEnd + 4 + length) return;
        request.body = buffer->mid(headerEnd + 4, length);
        // Taken out before any handler runs, so what remains is the start of the next request.
        buffer->remove(0, headerEnd + 4 + length);

        requests_.append(request);
        emit requestReceived(request.path);
        if (const auto stream = streamRoutes_.constFind(request.path); stream != streamRoutes_.constEnd()) {
            // From here the stream handler owns the talking: readFrom and send ignore a socket
            // without an entry. The disconnected handler stays connected and still deletes it.
            buffers_.remove(socket);
            (*stream)(request, socket);
            return;
        }
        const auto async = asyncRoutes_.constFind(request.path);
        // A tool with a script is answered from it even when "/mcp" has an async route, so single
        // tools can be overridden.
        const bool scripted = request.path == QLatin1String("/mcp") && tools_.contains(request.toolName());
        if (async != asyncRoutes_.constEnd() && !scripted) {
            // The answer may come long after this call, so both ends are held weakly; if either is
            // gone, the reply is dropped.
            QPointer<QTcpSocket> target(socket);
            QPointer<FakeServer> self(this);
            (*async)(request, [self, target](const Reply& reply) {
                if (self) self->send(target, reply);
            });
        } else {
            send(QPointer<QTcpSocket>(socket), answer(request));
        }
        // Looked up again because a handler or an abort may have removed this entry, or changed
        // the table so that the old iterator is no longer valid.
        buffer = buffers_.find(socket);
        if (buffer == buffers_.end()) return;
    }
}

// "/mcp" goes to the tool scripts before the plain routes are looked at. "/app-token" reaches a
// plain route only when its script has nothing to give.
FakeServer::Reply FakeServer::answer(const Request& request) {
    if (request.path == QLatin1String("/mcp")) return answerTool(request);
    if (request.path == QLatin1String("/app-token")) {
        if (std::optional<Reply> reply = appToken_.next()) return *reply;
    }
    if (const auto route = routes_.constFind(request.path); route != routes_.constEnd())
        return (*route)(request);
    return Reply::raw(404, "text/plain", "not found");
}

// A tool without a script, or one whose queue is used up with no lasting reply, gets the error, so
// an unexpected call shows its name to the caller.
FakeServer::Reply FakeServer::answerTool(const Request& request) {
    const QString tool = request.toolName();
    if (auto script = tools_.find(tool); script != tools_.end()) {
        if (std::optional<Reply> reply = script->next()) return *reply;
    }
    return Reply::rpcError(QStringLiteral("Unknown tool: ") + tool);
}

void FakeServer::send(QPointer<QTcpSocket> socket, const Reply& reply) {
    // The test is made at the time of writing, not of asking, because a delayed reply may find the
    // socket closed or handed over.
    auto write = [this, socket, reply] {
        if (!socket || !buffers_.contains(socket.data())) return;
        if (reply.drop) {
            socket->abort();
            return;
        }
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        if (!reply.contentType.isEmpty()) head += "Content-Type: " + reply.contentType + "\r\n";
        for (auto header = reply.headers.constBegin(); header != reply.headers.constEnd(); ++header)
            head += header.key() + ": " + header.value() + "\r\n";
        // The connection stays open, so the length is what tells the client where the body ends.
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "Connection: keep-alive\r\n\r\n";
        socket->write(head + reply.body);
    };
    if (reply.delay.count() > 0) {
        // The timer is tied to this object and does not fire once the server is destroyed.
        QTimer::singleShot(reply.delay, this, write);
    } else {
        write();
    }
}

}  // namespace kestrune
