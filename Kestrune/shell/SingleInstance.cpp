#include "Kestrune/shell/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

namespace kestrune {

namespace {

/// A folder only this user may enter: a real folder (not a link), owned by the user, closed to others.
bool privateFolder(const QByteArray& path) {
    struct stat st{};
    if (path.isEmpty() || ::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

/// The user id of the process at the other end of a connected local socket, or -1.
long long peerUser(int fd) {
    struct ucred credentials{};
    socklen_t size = sizeof credentials;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
    return credentials.uid;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

/// Waits until `fd` is ready for `events` or the time is up.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0 && (p.revents & POLLERR) == 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

/// The address of the socket at `path`. A path too long for a socket address (a deep temporary folder) is
/// reached through the system's link to its folder, opened here as `folder` for as long as the address is used.
bool socketAddress(const QByteArray& path, sockaddr_un& address, Descriptor& folder) {
    address = {};
    address.sun_family = AF_UNIX;
    QByteArray name = path;
    if (path.isEmpty()) return false;
    if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) {
        const qsizetype slash = path.lastIndexOf('/');
        if (slash < 0) return false;
        const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
        folder.fd = ::open(parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder.fd < 0) return false;
        name = "/proc/self/fd/" + QByteArray::number(folder.fd) + path.mid(slash);
        if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) return false;
    }
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    return true;
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    // The server goes first: it removes its socket file, which a long path reaches through the folder.
    delete server_;
    if (folder_ >= 0) ::close(folder_);
    if (lock_ >= 0) ::close(lock_);
}

QString SingleInstance::defaultSocketPath() {
    QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) {
        // No session runtime folder: one of our own in the temporary folder, made closed to others.
        QByteArray temp = qgetenv("TMPDIR");
        if (temp.isEmpty()) temp = "/tmp";
        folder = temp + "/kestrune-runtime-" + QByteArray::number(static_cast<qulonglong>(::getuid()));
        ::mkdir(folder.constData(), 0700);
    }
    if (!privateFolder(folder)) return {};
    return QFile::decodeName(folder) + QStringLiteral("/kestrune-instance");
}

bool SingleInstance::handOver(const QString& socketPath, const QStringList& arguments, int timeoutMs) {
    sockaddr_un address{};
    Descriptor folder;
    if (!socketAddress(QFile::encodeName(socketPath), address, folder)) return false;
    Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return false;
        if (!waitFor(socket.fd, POLLOUT, deadline)) return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    }
    // Only to a program of this user: the arguments may carry a sign-in token.
    if (peerUser(socket.fd) != static_cast<long long>(::getuid())) return false;
    QByteArray message = arguments.join(QLatin1Char('\n')).toUtf8();
    message.truncate(longestMessage);
    qsizetype sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(socket.fd, message.constData() + sent, static_cast<std::size_t>(message.size() - sent),
                                 MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(socket.fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool SingleInstance::listen() {
    if (path_.isEmpty() || lock_ >= 0) return false;
    // The instance is whoever holds the lock; the system lets it go when the program ends, however it ends.
    // Without it two starts at once would both listen, the later one replacing the other's socket file.
    const int lock = ::open(QFile::encodeName(path_ + QStringLiteral(".lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return false;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        heldElsewhere_ = errno == EWOULDBLOCK;
        ::close(lock);
        return false;
    }
    lock_ = lock;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QByteArray path = QFile::encodeName(path_);
    if (static_cast<std::size_t>(path.size()) < sizeof(sockaddr_un::sun_path)) {
        if (!server_->listen(path_)) {
            // A socket left by a program that ended without closing it: the lock says nobody answers on it.
            QLocalServer::removeServer(path_);
            if (!server_->listen(path_)) return false;
        }
    } else if (!listenThroughFolder(path)) {
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

bool SingleInstance::listenThroughFolder(const QByteArray& path) {
    sockaddr_un address{};
    Descriptor folder;
    if (!socketAddress(path, address, folder)) return false;
    Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return false;
    const auto bound = [&] { return ::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
    if (!bound()) {
        // As above: a socket left behind, which nobody answers on while we hold the lock.
        if (errno != EADDRINUSE || ::unlink(path.constData()) != 0 || !bound()) return false;
    }
    ::chmod(address.sun_path, 0600);
    if (::listen(socket.fd, SOMAXCONN) != 0 || !server_->listen(socket.fd)) return false;
    socket.fd = -1;  // the server's now
    folder_ = std::exchange(folder.fd, -1);
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Only a start of this user's is heard.
        if (peerUser(static_cast<int>(socket->socketDescriptor())) != static_cast<long long>(::getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > longestMessage) socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            socket->deleteLater();
            if (buffer->isEmpty() || buffer->size() > longestMessage) return;
            emit received(QString::fromUtf8(*buffer).split(QLatin1Char('\n')));
        });
    }
}

}  // namespace kestrune
