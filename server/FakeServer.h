#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace kestrune {

/// A stand-in for the maker's server: plain HTTP/1.1 on 127.0.0.1 (a free port unless given). It answers the
/// tool server's `/mcp` (scripted per tool) and `/app-token`, and any further path given a handler with
/// `route` (answered at once) or `asyncRoute` (answered when the handler calls back); WebSocket upgrades go
/// to the handler of `webSocketRoute`. Route groups of their own (server/) add the real
/// behaviour of the server through these. Every request is recorded for assertions. Only loopback peers
/// are served. Runs on the main thread.
class FakeServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;                           ///< without the query
        QString query;                          ///< without the "?"
        QHash<QByteArray, QByteArray> headers;  ///< names in lower case
        QByteArray body;

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
        /// The body as a JSON object (empty when it is not one).
        QJsonObject json() const;
        /// For a JSON-RPC `tools/call`: `params.name` and `params.arguments`.
        QString toolName() const;
        QJsonObject toolArguments() const;
    };

    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        std::chrono::milliseconds delay{0};     ///< wait this long before answering
        bool drop = false;                      ///< close the connection without an answer
        QHash<QByteArray, QByteArray> headers;  ///< further response headers

        static Reply json(const QJsonObject& object, int status = 200);
        static Reply raw(int status, const QByteArray& contentType, const QByteArray& body);
        static Reply dropped();

        /// A JSON-RPC result whose content is one text block per text.
        static Reply toolText(const QStringList& texts, bool isError = false);
        static Reply toolText(const QString& text) { return toolText(QStringList{text}); }
        /// A tool that ran and answered with an object (written as the text of one block).
        static Reply toolAnswer(const QJsonObject& answer);
        /// A tool that did not do it: `isError` true with the message as its text.
        static Reply toolRefusal(const QString& message) { return toolText(QStringList{message}, true); }
        /// A JSON-RPC error object with the message.
        static Reply rpcError(const QString& message);

        /// The same answer as an event stream: an event line and a "data: " line holding the body.
        Reply asEventStream() const;
        Reply after(std::chrono::milliseconds wait) const;
    };

    using Handler = std::function<Reply(const Request&)>;
    using Respond = std::function<void(const Reply&)>;
    using AsyncHandler = std::function<void(const Request&, Respond respond)>;
    using WebSocketHandler = std::function<void(const Request&, QWebSocket* socket)>;
    using StreamHandler = std::function<void(const Request&, QTcpSocket* socket)>;

    explicit FakeServer(QObject* parent = nullptr);
    ~FakeServer() override;

    /// Listens on 127.0.0.1 on a free port. False when it cannot.
    bool start(quint16 port = 0);
    /// Stops listening and drops every open connection: the server is unreachable until `start` again
    /// (on a new port; `baseUrl` follows).
    void stop();
    /// Closes every open WebSocket connection (as a dropped network would), still listening.
    void dropWebSockets();
    /// "http://127.0.0.1:<port>", no slash at the end.
    QString baseUrl() const;

    /// The answer to every later call of the tool, after any queued ones.
    void setTool(const QString& tool, const Reply& reply);
    /// One answer to the next call of the tool.
    void queueTool(const QString& tool, const Reply& reply);
    /// The answer of `/app-token` (by default 200 with `token` "app-token-1" and `expiresIn` 10800).
    void setAppToken(const Reply& reply);
    void queueAppToken(const Reply& reply);
    /// Any other path (the path without query).
    void route(const QString& path, Handler handler);
    /// A path answered later: the handler calls `respond` once (a connection gone meanwhile is skipped).
    /// `/mcp` requests for a scripted tool keep their script.
    void asyncRoute(const QString& path, AsyncHandler handler);
    /// A path that takes WebSocket upgrades: the handler gets the request and the open socket (owned by
    /// the server until it disconnects).
    void webSocketRoute(const QString& path, WebSocketHandler handler);
    /// A path whose answer the handler writes on the connection itself (for example a body in timed
    /// pieces); the connection is the handler's from then on, and it is deleted once closed.
    void streamRoute(const QString& path, StreamHandler handler);

    QList<Request> requests() const { return requests_; }
    QList<Request> requestsTo(const QString& path) const;
    QList<Request> toolCalls(const QString& tool) const;
    void clearRequests() { requests_.clear(); }
    /// HTTP connections accepted since the server was made (kept-alive ones carry several requests).
    int connectionsAccepted() const { return connectionsAccepted_; }
    /// Runs the event loop until `count` requests in all have come in, or the time is up.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

signals:
    void requestReceived(const QString& path);

private:
    struct Script {
        QQueue<Reply> queued;
        std::optional<Reply> sticky;
        std::optional<Reply> next();
    };

    void accept();
    void readFrom(QTcpSocket* socket);
    bool upgrade(QTcpSocket* socket);
    static std::optional<Request> parseHead(const QByteArray& head);
    Reply answer(const Request& request);
    Reply answerTool(const Request& request);
    void send(QPointer<QTcpSocket> socket, const Reply& reply);

    QTcpServer* server_ = nullptr;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QHash<QString, Script> tools_;
    Script appToken_;
    QHash<QString, Handler> routes_;
    QHash<QString, AsyncHandler> asyncRoutes_;
    QHash<QString, WebSocketHandler> webSocketRoutes_;
    QHash<QString, StreamHandler> streamRoutes_;
    QWebSocketServer* webSockets_ = nullptr;
    QList<QPointer<QWebSocket>> webSocketPeers_;
    QList<Request> requests_;
    int connectionsAccepted_ = 0;
};

}  // namespace kestrune
