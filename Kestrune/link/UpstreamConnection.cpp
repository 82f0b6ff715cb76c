/*
 * Carries HTTP exchanges to one origin over a socket that is kept open between them when the
 * answer allows it. send starts an exchange and connects if needed; readMore feeds the arriving
 * bytes to the reader and signals the head, the body and the end in that order, while the client
 * empties body_ through take. Reading pauses when body_ is full, so a slow client slows the
 * server. A signal's handler may delete this object or start something new, so code after an emit
 * must check first.
 */
#include "Kestrune/link/UpstreamConnection.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

namespace kestrune {

namespace {

constexpr qint64 largestRead = 65'536;
/// Body read ahead of the client at most; the socket's own buffer holds as much again.
constexpr std::size_t mostHeld = 1'048'576;
/// A connection left without an exchange this long is closed.
constexpr std::chrono::seconds idleLifetime{30};

}  // namespace

UpstreamConnection::UpstreamConnection(const QUrl& origin, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), originURL_(origin), origin_(originOf(origin)), timeout_(timeout) {
    quiet_.setSingleShot(true);
    // One timer serves two waits: silence during an exchange is a failure, while silence between
    // exchanges just closes the connection.
    connect(&quiet_, &QTimer::timeout, this, [this] {
        if (exchanging_) {
            endWithFailure(QStringLiteral("the server took too long to answer"));
        } else {
            abort();
            emit closed();
        }
    });
}

UpstreamConnection::~UpstreamConnection() {
    abort();
}

QString UpstreamConnection::originOf(const QUrl& url) {
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded) + QLatin1Char(':') +
           QString::number(url.port(defaultPort));
}

// False until the first send, which makes the socket, but true while that socket is still
// connecting.
bool UpstreamConnection::ready() const {
    return !exchanging_ && socket_ && socket_->state() != QAbstractSocket::UnconnectedState &&
           socket_->state() != QAbstractSocket::ClosingState;
}

void UpstreamConnection::connectSocket() {
    const bool secure = originURL_.scheme() == QLatin1String("https");
    const quint16 port = quint16(originURL_.port(secure ? 443 : 80));
    if (secure) {
        auto* socket = new QSslSocket(this);
        socket_ = socket;
        // The server's certificate is checked against the system's authorities; a failure closes.
        connect(socket, &QSslSocket::encrypted, this, [this] {
            connected_ = true;
            socket_->write(std::exchange(unsent_, {}));
        });
        socket->connectToHostEncrypted(originURL_.host(), port);
    } else {
        socket_ = new QTcpSocket(this);
        connect(socket_, &QTcpSocket::connected, this, [this] {
            connected_ = true;
            // Requests go out in one write, answers come in small pieces: nothing waits for an acknowledgement.
            socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket_->write(std::exchange(unsent_, {}));
        });
        socket_->connectToHost(originURL_.host(), port);
    }
    // With this buffer and body_ both full, Qt stops reading from the network and the server has
    // to wait.
    socket_->setReadBufferSize(qint64(mostHeld));
    connect(socket_, &QTcpSocket::readyRead, this, &UpstreamConnection::readMore);
    connect(socket_, &QTcpSocket::disconnected, this, &UpstreamConnection::socketGone);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The server closing its end is the end of an answer that runs to the close, not an error.
        if (error == QAbstractSocket::RemoteHostClosedError) return;
        socketGone();
    });
}

void UpstreamConnection::send(const QByteArray& request, bool headRequest) {
    ++exchanges_;
    exchanging_ = true;
    headSignalled_ = false;
    answered_ = false;
    reader_ = ResponseReader(headRequest);
    // Drops whatever the client did not take of the previous answer.
    body_.clear();
    quiet_.start(timeout_);
    if (!socket_) connectSocket();
    // For https this turns true only after the handshake; until then the request waits in unsent_
    // for the handler in connectSocket.
    if (connected_) {
        socket_->write(request);
    } else {
        unsent_ = request;
    }
}

QByteArray UpstreamConnection::take(qsizetype most) {
    const std::size_t n = std::min(body_.size(), std::size_t(most));
    QByteArray out(body_.data(), qsizetype(n));
    body_.erase(0, n);
    // readyRead doesn't come again for bytes already in the socket, so making room has to restart
    // a paused read. The call is queued so that no signal is emitted from inside take, and the
    // flag lets several takes share one.
    if (exchanging_ && body_.size() < mostHeld && socket_ && socket_->bytesAvailable() > 0 && !readQueued_) {
        readQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                readQueued_ = false;
                readMore();
            },
            Qt::QueuedConnection);
    }
    return out;
}

void UpstreamConnection::readMore() {
    if (!socket_) return;
    if (!exchanging_) {
        // Nothing is asked: bytes now are no answer of ours, and the connection can't be trusted.
        if (socket_->bytesAvailable() > 0) {
            abort();
            emit closed();
        }
        return;
    }
    quiet_.start(timeout_);
    // The limit is tested before each read, so body_ can pass it by what one read adds.
    while (exchanging_ && body_.size() < mostHeld && socket_->bytesAvailable() > 0 &&
           reader_.state() != ResponseReader::State::done) {
        const QByteArray raw = socket_->read(largestRead);
        answered_ = true;
        reader_.feed(std::string_view(raw.constData(), std::size_t(raw.size())), body_);
        if (reader_.state() == ResponseReader::State::failed) {
            endWithFailure(QString::fromStdString(reader_.problem()));
            return;
        }
    }
    QPointer<UpstreamConnection> self(this);
    if (!headSignalled_ && reader_.state() != ResponseReader::State::head) {
        headSignalled_ = true;
        emit headReady();
        if (!self || !exchanging_) return;
    }
    if (!body_.empty()) {
        emit bodyReady();
        if (!self || !exchanging_) return;
    }
    if (reader_.state() == ResponseReader::State::done) {
        // Cleared before finished is emitted, so its handler can send the next request at once.
        exchanging_ = false;
        if (socket_->bytesAvailable() > 0) reader_.feed(std::string_view("x", 1), body_);  // marks it unfit
        if (!reader_.reusable()) {
            // Disconnected first, or the abort could come back in through socketGone.
            socket_->disconnect(this);
            socket_->abort();
            socket_->deleteLater();
            socket_ = nullptr;
            connected_ = false;
            quiet_.stop();
        } else {
            quiet_.start(idleLifetime);
        }
        emit finished();
    }
}

// Reached by a disconnect or an error, whichever comes first; dropping the socket keeps the other
// from running this again.
void UpstreamConnection::socketGone() {
    if (!socket_) return;
    if (!exchanging_) {
        abort();
        emit closed();
        return;
    }
    // What the server sent before it closed is still read.
    while (socket_->bytesAvailable() > 0 && reader_.state() != ResponseReader::State::done &&
           reader_.state() != ResponseReader::State::failed) {
        const QByteArray raw = socket_->read(largestRead);
        answered_ = true;
        reader_.feed(std::string_view(raw.constData(), std::size_t(raw.size())), body_);
    }
    const QString socketError = socket_->errorString();
    socket_->disconnect(this);
    socket_->deleteLater();
    socket_ = nullptr;
    connected_ = false;
    // Tells the reader that no more will come: an answer that runs to the close is now done, one
    // cut short is not.
    if (reader_.close() != ResponseReader::State::done) {
        // Before any byte has arrived the socket's own error, such as a refused connection, says
        // more than the reader's.
        const QString why = reader_.state() == ResponseReader::State::failed && answered_
                                ? QString::fromStdString(reader_.problem())
                                : socketError;
        endWithFailure(why);
        return;
    }
    exchanging_ = false;
    quiet_.stop();
    QPointer<UpstreamConnection> self(this);
    if (!headSignalled_) {
        headSignalled_ = true;
        emit headReady();
        if (!self) return;
    }
    if (!body_.empty()) {
        emit bodyReady();
        if (!self) return;
    }
    emit finished();
}

void UpstreamConnection::endWithFailure(const QString& why) {
    const bool answered = answered_;
    // Cleaned up before the signal, so the handler finds the connection idle and may delete it.
    abort();
    emit failed(why, answered);
}

void UpstreamConnection::abort() {
    exchanging_ = false;
    quiet_.stop();
    unsent_.clear();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        // Deleted later because this can run inside one of the socket's own signals.
        socket_->deleteLater();
        socket_ = nullptr;
    }
    connected_ = false;
}

}  // namespace kestrune
