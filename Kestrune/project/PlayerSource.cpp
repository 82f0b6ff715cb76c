#include "Kestrune/project/PlayerSource.h"

#include "Kestrune/link/RunDetached.h"
#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/ProxyMaker.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrune {

namespace {

namespace fs = std::filesystem;

// Copies are made one at a time, away from the shared pool (a long movie takes minutes).
QThreadPool& copyPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// Set when the app quits: a copy being made stops at its next progress report.
std::atomic<bool> quitting{false};

struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped") {}
};

/// The answer for `path` when nothing has to be made: the path itself for anything that is not an HDR
/// movie, the copy when it exists (marked as just played). None when the copy has to be made.
std::optional<QString> readyFile(const QString& path) {
    const fs::path file = path.toStdString();
    if (mediaKind(file) != MediaKind::video) return path;
    try {
        if (!MediaProbe::probe(file).media.hdr) return path;
    } catch (...) {
        return path;  // tracks that cannot be read: the player gets the file as it is
    }
    const QString copy = PlayerSource::copyPath(path);
    if (copy.isEmpty()) return path;
    std::error_code ec;
    if (fs::is_regular_file(copy.toStdString(), ec) && fs::file_size(copy.toStdString(), ec) > 0) {
        fs::last_write_time(copy.toStdString(), fs::file_time_type::clock::now(), ec);
        return copy;
    }
    return std::nullopt;
}

}  // namespace

PlayerSource::PlayerSource(QObject* parent) : QObject(parent) {
    static const bool hooked = [] {
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
                quitting = true;
                copyPool().waitForDone();
            });
        return true;
    }();
    (void)hooked;
}

PlayerSource::~PlayerSource() {
    if (abandoned_) *abandoned_ = true;
}

QString PlayerSource::cacheFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("kestrune/players"));
}

QString PlayerSource::copyPath(const QString& file) {
    std::error_code ec;
    const fs::path path = fs::absolute(file.toStdString(), ec);
    if (ec || !fs::is_regular_file(path, ec)) return {};
    const auto size = fs::file_size(path, ec);
    if (ec) return {};
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return {};
    const std::string key = path.string() + '\n' + std::to_string(size) + '\n' +
                            std::to_string(modified.time_since_epoch().count());
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex().left(32);
    return QDir(cacheFolder()).filePath(QString::fromLatin1(hash) + QStringLiteral(".mp4"));
}

void PlayerSource::prune(const QString& folderPath, const QString& keepPath, qint64 limit) {
    const fs::path folder = folderPath.toStdString(), keep = keepPath.toStdString();
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        std::uintmax_t size;
    };
    std::vector<Entry> entries;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".mp4" || !entry.is_regular_file(ec)) continue;
        const auto size = entry.file_size(ec);
        if (ec) continue;
        entries.push_back({entry.path(), entry.last_write_time(ec), size});
        total += size;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const Entry& e : entries) {
        if (total <= static_cast<std::uintmax_t>(std::max<qint64>(limit, 0))) break;
        if (e.path == keep) continue;
        if (fs::remove(e.path, ec)) total -= e.size;
    }
}

QString PlayerSource::playableFile(const QString& path, const std::shared_ptr<std::atomic<bool>>& abandoned) {
    if (const auto ready = readyFile(path)) return *ready;
    const QString copy = copyPath(path);
    if (abandoned && *abandoned) return path;
    QDir().mkpath(cacheFolder());
    const auto stopWhenLeft = [&abandoned](double) {
        if (quitting || (abandoned && *abandoned)) throw Stopped();
    };
    try {
        ProxyMaker::make(path.toStdString(), copy.toStdString(), ProxyMaker::Preset::highestQuality, 0,
                         stopWhenLeft);
    } catch (...) {
        return path;  // stopped, or the copy cannot be made: the movie plays as it is
    }
    prune(cacheFolder(), copy);
    return copy;
}

void PlayerSource::setUrl(const QUrl& url) {
    if (url == url_) return;
    url_ = url;
    emit urlChanged();
    ++generation_;
    if (abandoned_) *abandoned_ = true;
    abandoned_.reset();

    if (url.isEmpty() || !url.isLocalFile()) {
        finish(url);
        return;
    }
    const QString path = url.toLocalFile();
    if (mediaKind(path.toStdString()) != MediaKind::video) {
        finish(url);  // sounds and pictures play as they are, at once
        return;
    }
    if (!preparing_) {
        preparing_ = true;
        emit preparingChanged();
    }
    if (!playable_.isEmpty()) {
        playable_ = QUrl();
        emit playableChanged();
    }
    abandoned_ = std::make_shared<std::atomic<bool>>(false);

    auto prepare = [](QPointer<PlayerSource> self, quint64 generation, QString path,
                      std::shared_ptr<std::atomic<bool>> abandoned) -> QCoro::Task<> {
        // Probing is quick and runs beside other work; a copy waits for the copies before it.
        auto probe = [path] { return readyFile(path); };
        std::optional<QString> file = co_await runDetached(probe);
        if (!file) {
            QFuture<QString> made = QtConcurrent::run(
                &copyPool(), [path, abandoned] { return PlayerSource::playableFile(path, abandoned); });
            file = co_await made;
        }
        if (!self || self->generation_ != generation) co_return;
        self->finish(QUrl::fromLocalFile(*file));
    };
    prepare(QPointer<PlayerSource>(this), generation_, path, abandoned_).then([] {});
}

void PlayerSource::finish(const QUrl& playable) {
    if (playable != playable_) {
        playable_ = playable;
        emit playableChanged();
    }
    if (preparing_) {
        preparing_ = false;
        emit preparingChanged();
    }
}

}  // namespace kestrune
