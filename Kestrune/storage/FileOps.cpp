#include "Kestrune/storage/FileOps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <memory>

namespace kestrune::FileOps {

bool writeAtomically(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool copyFile(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) return false;
    QDir().mkpath(QFileInfo(to).absolutePath());
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly)) return false;
    char buffer[1 << 16];
    while (true) {
        qint64 n = source.read(buffer, sizeof buffer);
        if (n < 0) {
            target.cancelWriting();
            return false;
        }
        if (n == 0) break;
        if (target.write(buffer, n) != n) {
            target.cancelWriting();
            return false;
        }
    }
    return target.commit();
}

QByteArray readAll(const QString& path, bool* ok) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (ok) *ok = false;
        return {};
    }
    QByteArray data = file.readAll();
    if (ok) *ok = file.error() == QFileDevice::NoError;
    return data;
}

QString privateTempDir() {
    static std::unique_ptr<QTemporaryDir> dir = [] {
        QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        auto d = std::make_unique<QTemporaryDir>(base + "/kestrune-XXXXXX");
        if (d->isValid())
            QFile::setPermissions(d->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
        return d;
    }();
    return dir->isValid() ? dir->path() : QString();
}

QString keepAside(const QString& path) {
    QString target = path + ".unreadable-" + QString::number(QDateTime::currentSecsSinceEpoch());
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + ".unreadable-" + QString::number(QDateTime::currentSecsSinceEpoch()) + "-" +
                 QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

}  // namespace kestrune::FileOps
