#pragma once

// Private to the local endpoint: one client connection and the exchanges on it.

#include "Kestrune/link/LocalEndpoint.h"
#include "KestruneCore/link/LocalRequest.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <optional>

class QTcpSocket;

namespace kestrune {

/// One client connection: reads a request, checks it, relays it, and then waits for the next one while
/// both sides keep the connection; deletes itself once closed.
class LocalEndpoint::Connection : public QObject {
public:
    Connection(LocalEndpoint& endpoint, QTcpSocket* socket);
    ~Connection() override;

    /// Kept open after a request, waiting for the next one with none begun (a new client that has sent
    /// nothing yet is not idle: it is on its way).
    bool idle() const { return served_ > 0 && !request_ && buffer_.isEmpty() && !closing_; }
    /// Closes the connection now when idle, else once the current answer is out.
    void close();

private:
    void read();
    void refuse(int status, const QByteArray& text);
    void relay();
    void forward(const QString& token);
    void startUpstream(bool fresh);
    void writeHead();
    void pump();
    void pumpOnce();
    void writePending();
    void upstreamFinished();
    /// Once the server's answer is whole and the client has been given all of it.
    void complete();
    void upstreamFailed(const QString& why, bool answered);
    void badGateway(const QByteArray& why);
    void finish();

    LocalEndpoint& endpoint_;
    QTcpSocket* socket_;
    QByteArray buffer_;   ///< bytes of the request being read (and of any after it)
    QByteArray body_;     ///< the request's body until it is forwarded
    QByteArray pending_;  ///< the start of an answer line not yet written
    QByteArray upstreamRequest_;
    QUrl upstreamURL_;
    std::optional<LocalRequest> request_;
    QTimer waitTimer_;
    UpstreamConnection* upstream_ = nullptr;
    int served_ = 0;
    bool keepAlive_ = false;
    bool relaying_ = false;
    bool draining_ = false;
    bool headWritten_ = false;
    bool chunked_ = false;
    bool pumping_ = false;
    bool upstreamDone_ = false;
    bool retried_ = false;
    bool callsTools_ = false;  ///< the request calls a tool: it is never sent twice
    bool closing_ = false;
    bool stopping_ = false;
};

}  // namespace kestrune
