#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>

namespace kestrune::FileOps {

/// The largest file `readAll` takes (64 MB); a larger one is refused with a reason.
inline constexpr qint64 maxReadSize = qint64(64) << 20;

/// Writes the bytes to a new temporary file in the same folder, checks every write, flushes it to the disk
/// and only then renames it over `path`, so that readers see either the old or the new content, never a
/// part, and a full disk leaves the old file as it was. A symbolic link at `path` is replaced, never
/// followed. Makes the folder when missing. False on any failure, with the reason in `error`; nothing is
/// left behind then.
bool writeAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

/// Copies a regular file, also across file systems: into a temporary file beside `to`, then renamed into
/// place (a link at `to` is replaced, not followed). Never moves or changes `from`. An existing `to` is
/// replaced. False on any failure, with the reason in `error` (nothing is left behind). Once `stop` is set
/// the copy ends before its next piece: false, `to` as it was and the temporary removed.
bool copyFile(const QString& from, const QString& to, QString* error = nullptr,
              const std::atomic<bool>* stop = nullptr);

/// The name of the file that a temporary of `writeAtomically` or `copyFile` stands for: "<name>" for
/// ".<name>.<8 hex digits>.tmp"; empty when `name` is not such a temporary's.
QString temporaryTarget(const QString& name);

/// Removes the temporary `path` of a write or copy that will never finish (its program ended mid-way, killed
/// or crashed): true only when it has a temporary's name, is a regular file (not a link) and no write holds it
/// (a write under way, in this program or another, keeps its temporary locked).
bool removeUnfinishedTemporary(const QString& path);

/// Makes `path` as a new empty file, failing when anything (a file, a link, a folder) already has the name:
/// the way to claim a name that another import may want at the same moment.
bool createExclusively(const QString& path);

/// Reads a whole regular file of at most `cap` bytes. Anything else (a folder, a pipe, a device, a larger
/// file) is refused without blocking: `ok` false, the reason in `error`.
QByteArray readAll(const QString& path, bool* ok = nullptr, QString* error = nullptr, qint64 cap = maxReadSize);

/// Like `readAll`, and refused as well when `path`, with every link resolved, does not lie in `folder`.
QByteArray readInFolder(const QString& path, const QString& folder, bool* ok = nullptr, QString* error = nullptr,
                        qint64 cap = maxReadSize);

/// Whether `path`, with every link resolved (the part that does not exist yet taken as written), lies
/// inside `folder` (itself resolved). A path with a `..` that climbs out is outside.
bool liesIn(const QString& path, const QString& folder);

/// Whether `name` is a plain file name: not empty, no separator, not "." or "..", no NUL.
bool isPlainName(const QString& name);

/// A private folder (mode 0700) for this process's temporary files, made on first use and kept until exit.
QString privateTempDir();

/// Renames an unreadable file out of the way ("name.unreadable-<unix time>") so that its content survives
/// the next save. Returns the new path, or an empty string when it could not be moved.
QString keepAside(const QString& path);

}  // namespace kestrune::FileOps
