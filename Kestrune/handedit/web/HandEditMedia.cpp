#include "Kestrune/handedit/web/HandEditMedia.h"

#include <QBuffer>
#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <algorithm>
#include <system_error>

#include "Kestrune/handedit/HandEdit.h"
#include "Kestrune/storage/FileOps.h"
#include "KestruneCore/media/PhotoLoader.h"

namespace kestrune {

namespace {

/// A file as a device that opens and reads it on whichever thread reads (the web engine reads replies on its
/// IO thread, seeking to the start of the range it answers), a piece at a time. `shift` moves every read
/// that far into the file: the engine answers a suffix range ("bytes=-500") with the right Content-Range but
/// reads it from the start of the device without seeking, so such a request gets a device whose start is
/// the suffix's first byte.
class LazyFile : public QIODevice {
public:
    LazyFile(std::filesystem::path file, qint64 size, QObject* parent, qint64 shift = 0)
        : QIODevice(parent), path_(std::move(file)), length_(size), shift_(shift) {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return length_; }
    bool seek(qint64 pos) override {
        if (pos < 0 || pos > length_) return false;
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        QMutexLocker guard(&lock_);
        const qint64 at = pos();
        const qint64 want = std::min(maxSize, length_ - shift_ - at);
        if (want <= 0) return at >= length_ ? -1 : 0;
        if (!file_.isOpen()) {
            file_.setFileName(QString::fromStdString(path_.string()));
            if (!file_.open(QIODevice::ReadOnly)) return -1;
        }
        if (!file_.seek(shift_ + at)) return -1;
        return file_.read(data, want);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::filesystem::path path_;
    qint64 length_;
    qint64 shift_;
    QMutex lock_;
    QFile file_;
};

std::string lowerExtension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

/// A decimal integer of digits only (no sign, no blanks), or none.
std::optional<std::int64_t> decimal(const QByteArray& text) {
    if (text.isEmpty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

/// True when `file` lies inside `folder` once every link is followed.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
    std::error_code error;
    const auto root = std::filesystem::canonical(folder, error);
    if (error) return false;
    const auto real = std::filesystem::canonical(file, error);
    if (error) return false;
    const auto rel = real.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

}  // namespace

void HandEditMedia::registerSchemes() {
    for (const char* name : {mediaScheme, lookScheme}) {
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

HandEditMedia::HandEditMedia(std::filesystem::path media, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), media_(std::move(media)) {}

QByteArray HandEditMedia::mimeType(const std::filesystem::path& file) {
    return QByteArray::fromStdString(HandEdit::mimeType(file));
}

std::optional<std::filesystem::path> HandEditMedia::proxyFile(const QString& name) const {
    const std::filesystem::path project = media_.parent_path();
    // Only a regular file of a bounded size: outside tools write the project's folder, and a pipe would block.
    bool ok = false;
    const QByteArray bytes = FileOps::readAll(QString::fromStdString((project / "analysis.json").string()), &ok);
    if (!ok) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject() || !doc.object().value("clips").isArray()) return std::nullopt;
    for (const QJsonValue& value : doc.object().value("clips").toArray()) {
        const QJsonObject clip = value.toObject();
        if (clip.value("source").toString() != name || !clip.value("source").isString()) continue;
        if (clip.value("media").toObject().value("hdr") != QJsonValue(true)) continue;
        if (!clip.value("proxy").isString()) continue;
        const std::filesystem::path proxy = project / clip.value("proxy").toString().toStdString();
        // The proxy is the project's own: a name that leads out of its folder is passed over.
        if (std::filesystem::is_regular_file(proxy) && inside(project, proxy)) return proxy;
    }
    return std::nullopt;
}

std::optional<HandEditMedia::Served> HandEditMedia::find(const QUrl& url) const {
    if (!url.isValid()) return std::nullopt;
    // The last component of the path as written: an encoded slash must not split it.
    const QString encoded = url.path(QUrl::FullyEncoded);
    const QString component = encoded.mid(encoded.lastIndexOf('/') + 1);
    const QByteArray decodedBytes = QByteArray::fromPercentEncoding(component.toUtf8());
    const QString name = QString::fromUtf8(decodedBytes);
    if (name.isEmpty() || name.startsWith('.') || name.contains('/') || name.contains(QChar(0)) ||
        name.toUtf8() != decodedBytes)
        return std::nullopt;
    const std::filesystem::path named = media_ / name.toStdString();
    std::error_code error;
    if (!std::filesystem::is_regular_file(named, error) || !inside(media_, named)) return std::nullopt;
    const std::string ext = lowerExtension(named);
    if (ext == "heic" || ext == "heif") return Served{named, "image/jpeg", true};
    Served out;
    out.file = proxyFile(name).value_or(named);
    out.mime = mimeType(out.file);
    return out;
}

std::int64_t HandEditMedia::suffixStart(const QByteArray& range, std::int64_t size) {
    if (!range.startsWith("bytes=")) return 0;
    const QList<QByteArray> parts = range.mid(6).split('-');
    if (parts.size() != 2 || !parts[0].isEmpty()) return 0;
    const auto count = decimal(parts[1]);
    return count ? std::max<std::int64_t>(size - *count, 0) : 0;
}

bool HandEditMedia::pastTheEnd(const QByteArray& range, std::int64_t size) {
    if (!range.startsWith("bytes=")) return false;
    const QList<QByteArray> parts = range.mid(6).split('-');
    if (parts[0].isEmpty()) return false;  // a suffix, or no start: from the beginning
    const auto first = decimal(parts[0]);
    return first && *first >= size;
}

void HandEditMedia::requestStarted(QWebEngineUrlRequestJob* job) {
    const auto served = find(job->requestUrl());
    if (!served) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    if (served->convert) {
        // Pictures are converted away from the main thread; the request may be gone by then.
        QPointer<QWebEngineUrlRequestJob> pending(job);
        const std::filesystem::path file = served->file;
        auto* watcher = new QFutureWatcher<QByteArray>(this);
        connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [watcher, pending, file] {
            watcher->deleteLater();
            if (!pending) return;
            const QByteArray jpeg = watcher->result();
            if (jpeg.isEmpty()) {
                // Not convertible: the stored bytes under their own type.
                std::error_code error;
                const auto size = std::filesystem::file_size(file, error);
                if (error) return pending->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return pending->reply(mimeType(file), new LazyFile(file, qint64(size), pending));
            }
            auto* body = new QBuffer(pending);
            body->setData(jpeg);
            body->open(QIODevice::ReadOnly);
            pending->reply("image/jpeg", body);
        });
        watcher->setFuture(QtConcurrent::run([file] {
            const auto jpeg = PhotoLoader::jpegData(file, 4096, 0.9);
            return jpeg ? QByteArray(reinterpret_cast<const char*>(jpeg->data()), qsizetype(jpeg->size()))
                        : QByteArray();
        }));
        return;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(served->file, error);
    QFile probe(QString::fromStdString(served->file.string()));
    if (error || !probe.open(QIODevice::ReadOnly)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    const auto headers = job->requestHeaders();
    const QByteArray range = headers.value("Range", headers.value("range")).trimmed();
    if (pastTheEnd(range, std::int64_t(size))) return job->fail(QWebEngineUrlRequestJob::RequestFailed);
    job->reply(served->mime, new LazyFile(served->file, qint64(size), job, suffixStart(range, std::int64_t(size))));
}

}  // namespace kestrune
