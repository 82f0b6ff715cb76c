/*
 * Reads, replaces and deletes one file of bytes, with nothing kept in memory, so each call meets
 * the file as it is at that moment.
 */
#include "Kestrune/mystyle/MyStyleCache.h"

#include "Kestrune/mystyle/MyStyleFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

namespace kestrune {

MyStyleCache::MyStyleCache() : file_(MyStyleFolder::defaultStyleFolder() + QStringLiteral("/profile.json")) {}

std::optional<QByteArray> MyStyleCache::read() const {
    QFile file(file_);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll hands back what it got even when reading broke off, so this check keeps part of a
    // profile from passing as whole.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

void MyStyleCache::save(const QByteArray& bytes) const {
    if (!QDir().mkpath(QFileInfo(file_).absolutePath()))
        throw std::runtime_error("couldn't make the folder of " + file_.toStdString());
    QSaveFile file(file_);
    // Only commit gives the temporary file the real name.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("couldn't save " + file_.toStdString() + ": " +
                                 file.errorString().toStdString());
}

void MyStyleCache::clear() const {
    QFile::remove(file_);
}

}  // namespace kestrune
