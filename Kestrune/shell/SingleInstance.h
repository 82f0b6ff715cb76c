#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace kestrune {

/// One program per user: the first start listens on a local socket only its user can open; a later start
/// hands its arguments (a `kestrune:` URL among them) to the first and exits. What arrives is treated as
/// untrusted text: a bounded size, lines of arguments, and the same link router as any other link.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 longestMessage = 64 * 1024;

    /// `key`: the socket's name (default: one per user).
    explicit SingleInstance(QString key = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Hands the arguments to a running first instance. True when one took them (this start should exit).
    bool handOver(const QStringList& arguments, int timeoutMs = 1000);
    /// Becomes the first instance. False when the socket can't be had.
    bool listen();
    QString key() const { return key_; }

signals:
    /// A later start's arguments.
    void received(const QStringList& arguments);

private:
    void accept();

    QString key_;
    QLocalServer* server_ = nullptr;
};

}  // namespace kestrune
