#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

namespace kestrune {

class LocalConnection;
class UserDefaults;

/// The local endpoint: HTTP/1.1 on 127.0.0.1 (port 47321) through which command-line MCP clients on this
/// computer reach the server's tool server. One request per connection. The head is checked before any body
/// is read (origin, host, path, the local key); an accepted request is forwarded to `connectorURL` + "/mcp"
/// with the app token, and the answer streams back line by line. Main thread.
class LocalEndpoint : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
public:
    struct Options {
        UserDefaults* defaults = nullptr;  ///< `connectorURL`; required
        quint16 port = 47321;              ///< 0 in tests: a free port
        std::chrono::milliseconds headTimeout{30'000};
        std::chrono::milliseconds upstreamTimeout{600'000};
        int mostConnections = 64;
    };

    LocalEndpoint(LocalConnection& credentials, Options options, QObject* parent = nullptr);
    ~LocalEndpoint() override;

    void start();
    void stop();
    bool running() const { return running_; }
    QString problem() const { return problem_; }
    /// The port listened on (the given one, or the one chosen for port 0).
    quint16 port() const;

signals:
    void runningChanged();
    void problemChanged();

private:
    class Connection;
    void accept();

    LocalConnection& credentials_;
    Options options_;
    QTcpServer* server_ = nullptr;
    std::unique_ptr<QNetworkAccessManager> network_;
    bool running_ = false;
    QString problem_;
    int open_ = 0;
};

}  // namespace kestrune
