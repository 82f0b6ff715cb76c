#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>

class QTcpServer;
class QUrl;
class QTcpSocket;

namespace kestrune {

class LocalConnection;
class UpstreamConnection;
class UserDefaults;

/// The local endpoint: HTTP/1.1 on 127.0.0.1 (port 47321) through which command-line MCP clients on this
/// computer reach the server's tool server. A client's connection stays open for further requests (up to
/// `mostRequests`, until it is idle for `idleTimeout`); every request's head is checked before its body is
/// read (origin, host, path, the local key). An accepted request is forwarded to `connectorURL` + "/mcp"
/// with the app token over a connection to the server that is kept for the next request, and the answer
/// streams back line by line. Main thread.
class LocalEndpoint : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
public:
    struct Options {
        UserDefaults* defaults = nullptr;  ///< `connectorURL`; required
        quint16 port = 47321;              ///< 0 in tests: a free port
        /// For the first request's head, before the client has shown the key.
        std::chrono::milliseconds firstHeadTimeout{5'000};
        /// For a later request's head on a kept connection, from its first byte.
        std::chrono::milliseconds headTimeout{30'000};
        /// For a request's body, from the end of its head.
        std::chrono::milliseconds bodyTimeout{60'000};
        std::chrono::milliseconds upstreamTimeout{600'000};
        int mostConnections = 64;  ///< more wait in the queue until one closes
        std::chrono::milliseconds idleTimeout{10'000};  ///< a kept connection without a request closes
        int mostRequests = 1'000;                       ///< on one connection; then it closes
        int mostIdleUpstreams = 4;                      ///< connections to the server kept for reuse
    };

    LocalEndpoint(LocalConnection& credentials, Options options, QObject* parent = nullptr);
    ~LocalEndpoint() override;

    void start();
    void stop();
    bool running() const { return running_; }
    QString problem() const { return problem_; }
    /// Whether the last start found the port held by another program.
    bool portTaken() const { return portTaken_; }
    /// The port listened on (the given one, or the one chosen for port 0).
    quint16 port() const;

signals:
    void runningChanged();
    void problemChanged();

private:
    class Connection;
    void accept();
    /// A kept connection to the server at `url`'s origin, else a new one; the caller owns it until
    /// `giveBack`.
    UpstreamConnection* takeUpstream(const QUrl& url, bool fresh);
    /// Keeps the connection for the next request when it may carry one, else closes it.
    void giveBack(UpstreamConnection* upstream);

    LocalConnection& credentials_;
    Options options_;
    QTcpServer* server_ = nullptr;
    QList<UpstreamConnection*> idleUpstreams_;
    bool running_ = false;
    bool portTaken_ = false;
    QString problem_;
    int open_ = 0;
};

}  // namespace kestrune
