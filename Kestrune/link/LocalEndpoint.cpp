#include "Kestrune/link/LocalEndpoint.h"

#include "Kestrune/link/LocalEndpointConnection.h"
#include "Kestrune/link/UpstreamConnection.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace kestrune {

namespace {

/// Connections waiting to be taken once the endpoint is at its limit.
constexpr int listenBacklog = 128;

}  // namespace

LocalEndpoint::LocalEndpoint(LocalConnection& credentials, Options options, QObject* parent)
    : QObject(parent), credentials_(credentials), options_(std::move(options)) {}

LocalEndpoint::~LocalEndpoint() {
    stop();
    // Connections go first, while the endpoint they count themselves in is whole.
    const QObjectList kids = children();
    for (QObject* child : kids)
        if (auto* connection = dynamic_cast<Connection*>(child)) delete connection;
}

quint16 LocalEndpoint::port() const {
    return server_ ? server_->serverPort() : options_.port;
}

void LocalEndpoint::start() {
    if (server_) return;
    server_ = new QTcpServer(this);
    // Clients past the connection limit wait in the queue instead of being turned away.
    server_->setListenBacklogSize(listenBacklog);
    server_->setMaxPendingConnections(listenBacklog);
    connect(server_, &QTcpServer::newConnection, this, &LocalEndpoint::accept);
    if (!server_->listen(QHostAddress(QHostAddress::LocalHost), options_.port)) {
        // Another program on the port would receive the key of every client sent there: said plainly.
        const bool taken = server_->serverError() == QAbstractSocket::AddressInUseError;
        const QString why = taken ? QStringLiteral("another program is using it. Quit that program, then "
                                                   "switch this off and on again.")
                                  : server_->errorString();
        const QString text = QStringLiteral("Couldn't open port %1: %2").arg(options_.port).arg(why);
        delete server_;
        server_ = nullptr;
        portTaken_ = taken;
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
    // A port chosen by the system stays the endpoint's, so that its address holds across a restart.
    options_.port = server_->serverPort();
    portTaken_ = false;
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
    // Kept connections close now; requests already accepted finish first.
    const QObjectList kids = children();
    for (QObject* child : kids)
        if (auto* connection = dynamic_cast<Connection*>(child)) connection->close();
    for (UpstreamConnection* upstream : std::exchange(idleUpstreams_, {})) upstream->deleteLater();
    if (running_) {
        running_ = false;
        emit runningChanged();
    }
}

void LocalEndpoint::accept() {
    while (server_ && server_->hasPendingConnections()) {
        bool room = open_ < options_.mostConnections;
        if (!room) {
            // A connection kept open without a request makes room for a new one.
            const QObjectList kids = children();
            for (QObject* child : kids) {
                auto* connection = dynamic_cast<Connection*>(child);
                if (connection && connection->idle()) {
                    connection->close();
                    break;
                }
            }
        }
        // The others wait in the queue: each connection that closes takes the next.
        if (!room) return;
        QTcpSocket* socket = server_->nextPendingConnection();
        if (!socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Answers go out in a few small writes (head, then each line): none may wait for an acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        new Connection(*this, socket);
    }
}

UpstreamConnection* LocalEndpoint::takeUpstream(const QUrl& url, bool fresh) {
    const QString origin = UpstreamConnection::originOf(url);
    if (!fresh) {
        for (qsizetype i = idleUpstreams_.size() - 1; i >= 0; --i) {
            UpstreamConnection* kept = idleUpstreams_[i];
            if (kept->origin() != origin || !kept->ready()) continue;
            idleUpstreams_.removeAt(i);
            kept->disconnect(this);
            return kept;
        }
    }
    return new UpstreamConnection(url, options_.upstreamTimeout);
}

void LocalEndpoint::giveBack(UpstreamConnection* upstream) {
    if (!server_ || !upstream->reusable() || options_.mostIdleUpstreams <= 0) {
        upstream->deleteLater();
        return;
    }
    upstream->setParent(this);
    if (idleUpstreams_.size() >= options_.mostIdleUpstreams) idleUpstreams_.takeFirst()->deleteLater();
    idleUpstreams_.append(upstream);
    connect(upstream, &UpstreamConnection::closed, this, [this, upstream] {
        idleUpstreams_.removeOne(upstream);
        upstream->deleteLater();
    });
}

}  // namespace kestrune
