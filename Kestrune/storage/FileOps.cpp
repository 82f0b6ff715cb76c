/*
 * Reads, writes and copies files so that a failure part-way leaves the target as it was. Writes
 * and copies go through a locked temporary file beside the target, which is filled, flushed and
 * renamed into place; its destructor clears up whatever was not committed. Reads open the file
 * first and then check the open descriptor, so the checks apply to the very file whose bytes are
 * returned. The temporary's name follows a fixed pattern that can be parsed back, which lets
 * leftovers of a killed program be recognised, and the lock tells them from writes still under
 * way.
 */
#include "Kestrune/storage/FileOps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::FileOps {

namespace {

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void fail(QString* error, const QString& text) {
    if (error) *error = text;
}

// ".<name>.<8 hex digits>.tmp"
const QString temporaryEnd = QStringLiteral(".tmp");
// Shared by the code that makes the name and the code that parses it, so both change together. A
// 32-bit random number needs at most 8 hex digits; a smaller one is padded, 0x1a2b giving
// "00001a2b".
constexpr qsizetype temporaryDigits = 8;

// A temporary file beside the file it will replace; removed unless it was renamed into place. It is locked
// while it is written, which tells a write under way from one that a killed program left.
class TempFile {
public:
    // Serves every early return: a path still set here means that the rename did not happen, so
    // the temporary goes.
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.isEmpty()) ::unlink(path_.constData());
    }

    bool open(const QString& target, QString* error) {
        const QFileInfo info(target);
        const QString dir = info.absolutePath();
        if (!QDir().mkpath(dir)) {
            fail(error, QStringLiteral("Couldn't make the folder %1.").arg(dir));
            return false;
        }
        // Only a name already taken is worth another random try; any other error would come back
        // each time and ends the loop at once.
        for (int attempt = 0; attempt < 64; ++attempt) {
            const QString name = QStringLiteral(".%1.%2%3")
                                     .arg(info.fileName())
                                     .arg(QRandomGenerator::global()->generate(), temporaryDigits, 16,
                                          QLatin1Char('0'))
                                     .arg(temporaryEnd);
            const QByteArray path = QFile::encodeName(QDir(dir).filePath(name));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0) {
                fd_ = fd;
                path_ = path;
                ::flock(fd_, LOCK_EX | LOCK_NB);  // a new file: nobody else can hold it
                // A file that is replaced keeps its permissions; a link or a new name gets the usual ones.
                struct stat old {};
                // `lstat` looks at the link itself, so a link's target doesn't lend its
                // permissions. `fchmod` sets the mode past the umask: an old file of mode 0664
                // stays 0664 even where new files get 0644.
                if (::lstat(QFile::encodeName(target).constData(), &old) == 0 && S_ISREG(old.st_mode))
                    ::fchmod(fd_, old.st_mode & 07777);
                return true;
            }
            if (errno != EEXIST) {
                fail(error, QStringLiteral("Couldn't write in %1: %2").arg(dir, reason(errno)));
                return false;
            }
        }
        fail(error, QStringLiteral("Couldn't make a temporary file in %1.").arg(dir));
        return false;
    }

    bool write(const char* data, qint64 size, QString* error) {
        // The system may take fewer bytes than asked, so the loop goes on from where the last
        // write ended. With no bytes at all it succeeds at once, which makes an empty file.
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size_t(size));
            if (n < 0 && errno == EINTR) continue;
            // A write that returns 0 sets no `errno`, so it is reported as a full disk instead of
            // with a stale reason.
            if (n <= 0) {
                fail(error, QStringLiteral("Couldn't write %1: %2").arg(QFile::decodeName(path_),
                                                                          reason(n < 0 ? errno : ENOSPC)));
                return false;
            }
            data += n;
            size -= n;
        }
        return true;
    }

    // Flushes the file to the disk and renames it over `target`; the folder is flushed too, so that the
    // new name survives a crash.
    bool commit(const QString& target, QString* error) {
        // Has to come before the rename: otherwise a crash could leave the new name on content
        // that never reached the disk.
        if (::fsync(fd_) != 0) {
            fail(error, QStringLiteral("Couldn't save %1: %2").arg(target, reason(errno)));
            return false;
        }
        const int fd = fd_;
        // Given up before the close, so that the destructor can't close the same number again,
        // which may by then belong to another file. Some file systems report a failed write only
        // at close, hence the check.
        fd_ = -1;
        if (::close(fd) != 0) {
            fail(error, QStringLiteral("Couldn't save %1: %2").arg(target, reason(errno)));
            return false;
        }
        if (::rename(path_.constData(), QFile::encodeName(target).constData()) != 0) {
            fail(error, QStringLiteral("Couldn't save %1: %2").arg(target, reason(errno)));
            return false;
        }
        // The temporary name no longer exists after the rename, so the destructor must have
        // nothing to unlink.
        path_.clear();
        const int dir = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The new content is already in place, so a folder that can't be opened for flushing
        // doesn't turn the save into a failure.
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }

private:
    int fd_ = -1;
    QByteArray path_;
};

// Opens a regular file for reading without blocking on a pipe or a device; -1 with the reason otherwise.
int openRegular(const QString& path, struct stat* info, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fail(error, QStringLiteral("Couldn't open %1: %2").arg(path, reason(errno)));
        return -1;
    }
    // Asks the descriptor rather than the path, so the answer holds for the file that was opened.
    // `info` is then reused by the callers for the size.
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        fail(error, QStringLiteral("%1 isn't a regular file.").arg(path));
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The resolved path of an open file.
QString openedPath(int fd) {
    std::error_code failed;
    // Linux keeps a link to each open file of the process under this folder. An empty result means
    // that the path is unknown, which `inside` counts as outside.
    const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), failed);
    return failed ? QString() : QFile::decodeName(QByteArray::fromStdString(target.string()));
}

QString resolved(const QString& path) {
    std::error_code failed;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(QFile::encodeName(path).toStdString()), failed);
    if (failed) return {};
    // Resolves the links in the part of the path that exists and appends the rest, so a file not
    // yet made can be judged too.
    const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, failed);
    if (failed) return {};
    return QFile::decodeName(QByteArray::fromStdString(real.lexically_normal().string()));
}

bool inside(const QString& resolvedPath, const QString& resolvedFolder) {
    if (resolvedPath.isEmpty() || resolvedFolder.isEmpty()) return false;
    // The closing slash keeps siblings apart: "/data/clips2/a" starts with "/data/clips" but not
    // with "/data/clips/". The folder itself doesn't count as inside.
    const QString prefix = resolvedFolder.endsWith(QLatin1Char('/')) ? resolvedFolder : resolvedFolder + QLatin1Char('/');
    return resolvedPath.startsWith(prefix) && resolvedPath.size() > prefix.size();
}

// Takes over `fd` and closes it on every way out, so callers must not use it afterwards.
QByteArray readOpened(int fd, const QString& path, const struct stat& info, bool* ok, QString* error, qint64 cap) {
    if (info.st_size > cap) {
        ::close(fd);
        fail(error, QStringLiteral("%1 is too large (%2 MB; at most %3 MB).")
                        .arg(path)
                        .arg(info.st_size >> 20)
                        .arg(cap >> 20));
        if (ok) *ok = false;
        return {};
    }
    QByteArray data;
    data.reserve(qsizetype(info.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(error, QStringLiteral("Couldn't read %1: %2").arg(path, reason(errno)));
            ::close(fd);
            if (ok) *ok = false;
            return {};
        }
        if (n == 0) break;
        // The size checked above is only that of the moment of opening; a file that grows while it
        // is read is stopped here.
        if (data.size() + n > cap) {
            fail(error, QStringLiteral("%1 is too large (at most %2 MB).").arg(path).arg(cap >> 20));
            ::close(fd);
            if (ok) *ok = false;
            return {};
        }
        data.append(buffer, n);
    }
    ::close(fd);
    if (ok) *ok = true;
    return data;
}

}  // namespace

bool writeAtomically(const QString& path, const QByteArray& data, QString* error) {
    TempFile temp;
    // Each step runs only if the one before succeeded, and `temp` removes its file on return
    // unless it was committed.
    return temp.open(path, error) && temp.write(data.constData(), data.size(), error) && temp.commit(path, error);
}

bool copyFile(const QString& from, const QString& to, QString* error, const std::atomic<bool>* stop) {
    struct stat info {};
    // Opened before the temporary, so a source that can't be read leaves no new folder or file at
    // the destination.
    const int source = openRegular(from, &info, error);
    if (source < 0) return false;
    TempFile temp;
    bool copied = temp.open(to, error);
    char buffer[1 << 16];
    while (copied) {
        // Looked at once per piece of at most 64 KB, so a stop takes effect soon even in a large
        // file.
        if (stop && stop->load()) {
            fail(error, QStringLiteral("The copy of %1 was stopped.").arg(from));
            copied = false;
            break;
        }
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(error, QStringLiteral("Couldn't read %1: %2").arg(from, reason(errno)));
            copied = false;
            break;
        }
        if (n == 0) break;
        copied = temp.write(buffer, n, error);
    }
    ::close(source);
    // A stopped or failed copy never reaches the rename; `to` is untouched until then.
    return copied && temp.commit(to, error);
}

QString temporaryTarget(const QString& name) {
    // 1 + 8 + 4 = 13 characters. For ".edit.json.0012ab9f.tmp", 23 long, the second dot is
    // expected at 23 - 13 = 10 and the target is the 9 characters from 1, "edit.json". The
    // shortest name accepted has 15 characters, for a target of one. Upper-case digits are
    // refused, since `TempFile` writes lower-case ones.
    const qsizetype tail = 1 + temporaryDigits + temporaryEnd.size();  // ".<digits>.tmp"
    if (!name.startsWith(QLatin1Char('.')) || name.size() < 1 + 1 + tail || !name.endsWith(temporaryEnd))
        return {};
    const qsizetype dot = name.size() - tail;
    if (name[dot] != QLatin1Char('.')) return {};
    for (qsizetype i = dot + 1; i < dot + 1 + temporaryDigits; ++i) {
        const QChar c = name[i];
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return {};
    }
    const QString target = name.mid(1, dot - 1);
    // The pattern alone would also let through a target such as "..", which no real file can have.
    return isPlainName(target) ? target : QString();
}

bool removeUnfinishedTemporary(const QString& path) {
    // The name is tested first, so that an ordinary file is not even opened, let alone removed.
    if (temporaryTarget(QFileInfo(path).fileName()).isEmpty()) return false;
    const QByteArray name = QFile::encodeName(path);
    // `O_NOFOLLOW` makes a link fail here, and `O_NONBLOCK` keeps a pipe with that name from
    // hanging the call.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    // Held while it is removed, so that the name goes with the file that was looked at.
    const bool unfinished = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool removed = unfinished && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

bool createExclusively(const QString& path) {
    // `O_EXCL` makes the test and the creation one step in the kernel; asking first whether the
    // file exists would leave a gap for another import.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

QByteArray readAll(const QString& path, bool* ok, QString* error, qint64 cap) {
    struct stat info {};
    const int fd = openRegular(path, &info, error);
    if (fd < 0) {
        if (ok) *ok = false;
        return {};
    }
    return readOpened(fd, path, info, ok, error, cap);
}

QByteArray readInFolder(const QString& path, const QString& folder, bool* ok, QString* error, qint64 cap) {
    struct stat info {};
    const int fd = openRegular(path, &info, error);
    if (fd < 0) {
        if (ok) *ok = false;
        return {};
    }
    // What was opened, not what the name says now: a link swapped in meanwhile changes nothing.
    if (!inside(openedPath(fd), resolved(folder))) {
        ::close(fd);
        fail(error, QStringLiteral("%1 leads out of its folder.").arg(path));
        if (ok) *ok = false;
        return {};
    }
    return readOpened(fd, path, info, ok, error, cap);
}

bool liesIn(const QString& path, const QString& folder) {
    // A path that can't be resolved gives an empty string and so counts as outside. The answer is
    // about the names at the time of the call, whereas `readInFolder` judges the file it has
    // opened.
    return inside(resolved(path), resolved(folder));
}

bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QString privateTempDir() {
    // Set up once, even with several threads calling at the same time, and removed with its
    // content when the static is destroyed at exit. If making it failed, later calls don't try
    // again and return an empty string.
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
    // Two files set aside within the same second need different names: after "a.unreadable-1000"
    // comes "a.unreadable-1000-2", then "-3".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + ".unreadable-" + QString::number(QDateTime::currentSecsSinceEpoch()) + "-" +
                 QString::number(n);
    // `QFile::rename` refuses to overwrite, so a copy kept earlier isn't lost if the name gets
    // taken after the loop.
    return QFile::rename(path, target) ? target : QString();
}

}  // namespace kestrune::FileOps
