#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestrune {

/// The one file that holds the learned style profile, `MyStyle/profile.json`: the server's last profile
/// message, byte for byte. Works on the file system directly.
class MyStyleCache {
public:
    /// `profile.json` in the program's My Style folder.
    MyStyleCache();
    explicit MyStyleCache(QString file) : file_(std::move(file)) {}

    const QString& file() const { return file_; }
    /// The whole file, or none when it can't be read.
    std::optional<QByteArray> read() const;
    /// Writes the bytes unchanged and atomically (a reader never sees half a profile), making the folder
    /// first; std::runtime_error when that fails, the previous file left whole.
    void save(const QByteArray& bytes) const;
    /// Deletes the file; never fails, a missing file included.
    void clear() const;

private:
    QString file_;
};

}  // namespace kestrune
