#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace kestrune {

/// One program per user and world: the first start listens on a local socket in the user's private runtime
/// folder (`$XDG_RUNTIME_DIR`, which must be a folder of this user's that nobody else may enter); a later start
/// hands its arguments (a `kestrune:` URL among them) to the first and exits. Both ends check that the other
/// is a process of the same user, so no argument (a sign-in token may be one) reaches anyone else. What
/// arrives is treated as untrusted text: a bounded size, lines of arguments, and the same link router as any
/// other link.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 longestMessage = 64 * 1024;

    /// `socketPath`: the socket's file (default: defaultSocketPath()).
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// The socket of this user's program: `kestrune-instance` in the runtime folder, or, where
    /// `XDG_RUNTIME_DIR` is unset, a folder `kestrune-runtime-<uid>` of mode 700 in the temporary folder. Empty when
    /// the folder is missing, not this user's, or open to others: the program then runs alone.
    static QString defaultSocketPath();

    /// Hands the arguments to a running first instance of the same user. True when one took them (this start
    /// should exit). Plain sockets, no Qt event loop: it may run before the application object exists, so a
    /// start that only hands over never brings up the display or the web engine.
    static bool handOver(const QString& socketPath, const QStringList& arguments, int timeoutMs = 1000);
    bool handOver(const QStringList& arguments, int timeoutMs = 1000) const {
        return handOver(path_, arguments, timeoutMs);
    }
    /// Becomes the first instance. False when the socket can't be had, or when another program is the
    /// instance (`heldElsewhere()`). Of starts at once only one becomes it: each takes a lock beside the socket
    /// first, which the instance holds for as long as it runs.
    bool listen();
    /// After a failed listen(): another program holds the instance's lock (it listens, or is about to).
    bool heldElsewhere() const { return heldElsewhere_; }
    QString socketPath() const { return path_; }

signals:
    /// A later start's arguments.
    void received(const QStringList& arguments);

private:
    void accept();
    /// listen() for a path too long for a socket address.
    bool listenThroughFolder(const QByteArray& path);

    QString path_;
    QLocalServer* server_ = nullptr;
    int lock_ = -1;
    int folder_ = -1;  // the socket's folder, held while a long path's socket listens
    bool heldElsewhere_ = false;
};

}  // namespace kestrune
