#pragma once

#include "KestruneCore/link/ResponseReader.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>

class QTcpSocket;

namespace kestrune {

/// One HTTP/1.1 connection from the local endpoint to the tool server (plain to this computer, else
/// TLS with the peer's certificate checked), kept open between requests. One exchange at a time: `send`
/// writes a request, `headReady` tells the answer's head is read, `take` hands out the body as it comes,
/// and `finished` or `failed` ends the exchange. The body is read only as fast as it is taken, so a slow
/// client holds the server back instead of filling memory. Main thread.
class UpstreamConnection : public QObject {
    Q_OBJECT
public:
    /// `origin`: the scheme, host and port requests go to.
    UpstreamConnection(const QUrl& origin, std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~UpstreamConnection() override;

    /// "scheme://host:port" of an address: connections are shared between addresses of the same origin.
    static QString originOf(const QUrl& url);
    QString origin() const { return origin_; }

    /// Whether another exchange may start: no exchange is running and the connection has not closed.
    bool ready() const;
    /// Whether an exchange ran on this connection before the current one.
    bool reused() const { return exchanges_ > 1; }

    /// Starts an exchange: `request` is the whole request (head and body). `headRequest`: the answer has no
    /// body.
    void send(const QByteArray& request, bool headRequest);
    /// The answer's head, once `headReady` came.
    const ResponseReader::Head& head() const { return reader_.head(); }
    ResponseReader::Framing framing() const { return reader_.framing(); }
    /// Body bytes read so far and not yet taken, at most `most` of them.
    QByteArray take(qsizetype most);
    bool hasBody() const { return !body_.empty(); }
    /// Whether the last exchange ended with the connection fit for another request.
    bool reusable() const { return reader_.reusable() && ready(); }
    /// Ends any exchange and closes the connection; no further signal comes.
    void abort();

signals:
    void headReady();
    void bodyReady();
    /// The whole answer has been read (some of the body may still wait to be taken).
    void finished();
    /// The exchange failed; `answered` when part of an answer had come.
    void failed(const QString& why, bool answered);
    /// The connection closed while no exchange ran.
    void closed();

private:
    void connectSocket();
    void readMore();
    void socketGone();
    void endWithFailure(const QString& why);

    QUrl originURL_;
    QString origin_;
    std::chrono::milliseconds timeout_;
    QTcpSocket* socket_ = nullptr;
    ResponseReader reader_;
    std::string body_;
    QByteArray unsent_;
    QTimer quiet_;
    int exchanges_ = 0;
    bool exchanging_ = false;
    bool headSignalled_ = false;
    bool answered_ = false;
    bool connected_ = false;
    bool readQueued_ = false;
};

}  // namespace kestrune
