/*
 * Each font request is refused, answered from the folder, joined to a running download, or starts
 * one. fetch makes that choice, the reply handler checks and stores the bytes, and finish answers
 * the callers queued under the name. waiting_ holds the queues of running downloads, and failed_
 * holds the names refused for the rest of this object's life.
 */
#include "Kestrune/graphics/FontFetch.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/MotionRuntimeUpdate.h"

namespace kestrune {

bool FontFetch::fontName(const QString& name) {
    if (!KVScheme::plainName(name)) return false;
    const QString ext = name.section('.', -1).toLower();
    return name.contains('.') &&
           (ext == "ttf" || ext == "otf" || ext == "woff" || ext == "woff2" || ext == "ttc");
}

bool FontFetch::looksLikeFont(const QByteArray& bytes) {
    if (bytes.size() < 12) return false;
    const QByteArray head = bytes.left(4);
    // The first signature holds zero bytes, so its length is given; read as a C string it would be
    // empty.
    return head == QByteArray("\x00\x01\x00\x00", 4) || head == "OTTO" || head == "true" || head == "ttcf" ||
           head == "wOFF" || head == "wOF2";
}

FontFetch::FontFetch(QUrl base, std::filesystem::path folder, QObject* parent)
    : QObject(parent),
      network_(new QNetworkAccessManager(this)),
      base_(std::move(base)),
      folder_(std::move(folder)) {}

FontFetch::~FontFetch() {
    // Whoever still waits hears that there is no font.
    auto waiting = std::move(waiting_);
    for (auto& [name, dones] : waiting)
        for (auto& done : dones) done(std::nullopt);
}

void FontFetch::fetch(const QString& name, Done done) {
    // Failure is checked before the disk, so a file put in the folder later does not revive a
    // failed name.
    if (!fontName(name) || failed_.count(name)) return done(std::nullopt);
    const std::filesystem::path file = folder_ / name.toStdString();
    if (std::filesystem::is_regular_file(file)) return done(file);
    QUrl url = base_;
    // Bases ending in "/rt" and "/rt/" both give "/rt/fonts/A.ttf".
    url.setPath(url.path().endsWith('/') ? url.path() + "fonts/" + name : url.path() + "/fonts/" + name);
    if (!MotionRuntimeUpdate::allowedUrl(url) || url.host().isEmpty()) {
        failed_.insert(name);
        return done(std::nullopt);
    }
    auto& queue = waiting_[name];
    queue.push_back(std::move(done));
    if (queue.size() > 1) return;  // already on its way

    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    QPointer<QNetworkReply> watched(reply);
    connect(reply, &QNetworkReply::downloadProgress, reply, [watched](qint64 got, qint64 total) {
        // An unknown total is reported as -1, so the bytes received are checked too. Aborting
        // still emits finished, with an error, which leads to finish without a file.
        if (watched && (got > maxBytes || total > maxBytes)) watched->abort();
    });
    QPointer<FontFetch> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, name, file] {
        reply->deleteLater();
        if (!self) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        // Redirects are not followed, so a 301 arrives here and counts as a failure.
        if (status != 200 || bytes.size() > maxBytes || !looksLikeFont(bytes))
            return self->finish(name, std::nullopt);
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        // QSaveFile puts the file in place only on commit, so fetch does not take a half-written
        // one for a font.
        QSaveFile out(QString::fromStdString(file.string()));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            return self->finish(name, std::nullopt);
        self->finish(name, file);
    });
}

void FontFetch::finish(const QString& name, std::optional<std::filesystem::path> file) {
    if (!file) failed_.insert(name);
    // The queue leaves the map before callbacks run, so one that calls fetch again cannot disturb
    // this loop.
    auto node = waiting_.extract(name);
    if (node.empty()) return;
    for (auto& done : node.mapped()) done(file);
}

}  // namespace kestrune
