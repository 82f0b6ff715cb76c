#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune::FileOps {

/// Writes the bytes to a temporary file in the same folder and renames it over `path`, so that readers see
/// either the old or the new content, never a part. Makes the folder when missing. False on any failure.
bool writeAtomically(const QString& path, const QByteArray& data);

/// Copies a file, also across file systems: into a temporary file beside `to`, then renamed into place.
/// Never moves or changes `from`. An existing `to` is replaced. False on any failure (nothing is left behind).
bool copyFile(const QString& from, const QString& to);

/// Reads a whole file; an empty optional-like result (`ok` false) when it cannot be read.
QByteArray readAll(const QString& path, bool* ok = nullptr);

/// A private folder (mode 0700) for this process's temporary files, made on first use and kept until exit.
QString privateTempDir();

/// Renames an unreadable file out of the way ("name.unreadable-<unix time>") so that its content survives
/// the next save. Returns the new path, or an empty string when it could not be moved.
QString keepAside(const QString& path);

}  // namespace kestrune::FileOps
