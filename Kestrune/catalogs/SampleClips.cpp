/*
 * Downloads video clips into a cache folder and reports each result by a signal with the address
 * and the local file, or an empty file name on failure. A clip already on disk is reported without
 * a request. Otherwise one entry per address holds the reply and an uncommitted file; data is
 * written as it arrives, and every outcome of a started entry goes through `end`, which commits or
 * discards the file.
 */
#include "Kestrune/catalogs/SampleClips.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>

namespace kestrune {

SampleClips::SampleClips(QNetworkAccessManager* network, qint64 limit, QObject* parent)
    : QObject(parent), network_(network ? network : new QNetworkAccessManager(this)), limit_(limit) {}

SampleClips::~SampleClips() {
    for (Fetch& f : fetches_) {
        if (f.reply) {
            // Disconnected first, because `abort` would otherwise run the finished handler, which
            // removes entries from the map this loop is walking.
            f.reply->disconnect(this);
            f.reply->abort();
            f.reply->deleteLater();
        }
        delete f.file;  // uncommitted: nothing is kept
    }
}

SampleClips& SampleClips::shared() {
    static SampleClips* clips = new SampleClips;
    return *clips;
}

QString SampleClips::folder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("kestrune/caption-previews"));
}

// The name depends on the whole encoded address, so two that differ only in their query get
// separate files. It is 32 hex digits, half of the SHA-256 hash.
QString SampleClips::fileFor(const QUrl& url) {
    const QByteArray hash =
        QCryptographicHash::hash(url.toEncoded(QUrl::FullyEncoded), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return QDir(folder()).filePath(QString::fromLatin1(hash) + QStringLiteral(".mp4"));
}

QString SampleClips::cached(const QUrl& url) const {
    if (!url.isValid() || url.isEmpty()) return {};
    const QString file = fileFor(url);
    const QFileInfo info(file);
    // An empty file counts as absent, so the clip is fetched again.
    return info.isFile() && info.size() > 0 ? file : QString();
}

void SampleClips::fetch(const QUrl& url) {
    // A second request for a running address starts nothing; the one signal at the end answers
    // both.
    if (fetches_.contains(url)) return;
    if (const QString file = cached(url); !file.isEmpty()) {
        // Emitted before `fetch` returns, so callers must be connected already.
        emit fetched(url, file);
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        emit fetched(url, {});
        return;
    }
    QDir().mkpath(folder());
    // The entry must exist before anything can fail, since `end` takes the file from it.
    Fetch& f = fetches_[url];
    f.file = new QSaveFile(fileFor(url));
    if (!f.file->open(QIODevice::WriteOnly)) {
        end(url, false);
        return;
    }
    QNetworkRequest request(url);
    // Milliseconds without any data moving, not a cap on the whole download.
    request.setTransferTimeout(60'000);
    QNetworkReply* reply = network_->get(request);
    f.reply = reply;
    // Aborting ends the reply at once: `finished` below runs inside `abort`.
    const auto fail = [reply](Fetch& f) {
        // Set before `abort`, because the finished handler runs inside it and reads the flag. That
        // handler also removes the entry, so `f` must not be used afterwards.
        f.failed = true;
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, url, reply, fail] {
        const auto it = fetches_.find(url);
        if (it == fetches_.end() || it->failed) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const bool redirect = status >= 300 && status < 400;
        // A redirect may pass here, but the finished handler still demands a final 200. A declared
        // length above the limit stops the download early; without one, the count below decides.
        if (!redirect && (status != 200 || (length.isValid() && length.toLongLong() > limit_))) fail(*it);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, url, reply, fail] {
        const auto it = fetches_.find(url);
        if (it == fetches_.end() || it->failed) return;
        const QByteArray bytes = reply->readAll();
        // Checked before writing: with a limit of 1000 and 900 bytes stored, 100 more pass and 200
        // more fail.
        if (it->file->size() + bytes.size() > limit_ || it->file->write(bytes) != bytes.size()) fail(*it);
    });
    connect(reply, &QNetworkReply::finished, this, [this, url, reply] {
        reply->deleteLater();
        const auto it = fetches_.find(url);
        // Ignores a reply that no longer belongs to the entry under its address.
        if (it == fetches_.end() || it->reply != reply) return;
        Fetch& f = *it;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        bool ok = !f.failed && reply->error() == QNetworkReply::NoError && status == 200;
        if (ok) {
            // Bytes that arrived after the last `readyRead` are still in the reply and fall under
            // the same limit.
            const QByteArray rest = reply->readAll();
            ok = f.file->size() + rest.size() <= limit_ && f.file->write(rest) == rest.size() &&
                 f.file->size() > 0;
        }
        end(url, ok);
    });
}

void SampleClips::end(const QUrl& url, bool ok) {
    // Taken out before the signal, so a listener may fetch the same address again at once.
    Fetch f = fetches_.take(url);
    // Only the commit puts the file under its final name, so `cached` does not see a half-written
    // clip. A failed commit is reported as a failed fetch.
    if (ok) ok = f.file->commit();
    delete f.file;  // an uncommitted file is thrown away
    emit fetched(url, ok ? fileFor(url) : QString());
}

}  // namespace kestrune
