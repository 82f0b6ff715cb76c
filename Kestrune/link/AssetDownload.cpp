/*
 * Decides which web addresses and media types are accepted, and downloads one address into memory
 * under a size limit. One table of types answers look-ups by MIME type and by extension. fetch()
 * applies the address check to redirects but not to the first address, so a caller has to run
 * isAllowed() on that before calling it. The outcome of a download, failures included, comes back
 * in a Response for the caller to judge.
 */
#include "Kestrune/link/AssetDownload.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <atomic>
#include <memory>

namespace kestrune::AssetDownload {

namespace {

std::atomic<bool> loopbackAllowed{false};

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Cuts the parameters off and evens out the case: "Image/PNG; charset=x" becomes "image/png", the
// form the table is written in.
QString bareMime(const QString& header) {
    return header.section(u';', 0, 0).trimmed().toLower();
}

}  // namespace

const std::vector<MediaType>& acceptedTypes() {
    // Several MIME types may share an extension; the first entry of an extension is its own.
    static const std::vector<MediaType> types{
        {"image/jpeg", "jpg", MediaKind::photo},      {"image/jpg", "jpg", MediaKind::photo},
        {"image/pjpeg", "jpg", MediaKind::photo},     {"image/png", "png", MediaKind::photo},
        {"image/gif", "gif", MediaKind::photo},       {"image/webp", "webp", MediaKind::photo},
        {"image/heic", "heic", MediaKind::photo},     {"image/heif", "heif", MediaKind::photo},
        {"image/tiff", "tif", MediaKind::photo},      {"video/mp4", "mp4", MediaKind::video},
        {"video/quicktime", "mov", MediaKind::video}, {"video/x-m4v", "m4v", MediaKind::video},
        {"video/webm", "webm", MediaKind::video},     {"video/x-matroska", "mkv", MediaKind::video},
        {"audio/mpeg", "mp3", MediaKind::audio},      {"audio/mp3", "mp3", MediaKind::audio},
        {"audio/mp4", "m4a", MediaKind::audio},       {"audio/x-m4a", "m4a", MediaKind::audio},
        {"audio/aac", "aac", MediaKind::audio},       {"audio/wav", "wav", MediaKind::audio},
        {"audio/x-wav", "wav", MediaKind::audio},     {"audio/wave", "wav", MediaKind::audio},
        {"audio/vnd.wave", "wav", MediaKind::audio},  {"audio/flac", "flac", MediaKind::audio},
        {"audio/x-flac", "flac", MediaKind::audio},   {"audio/aiff", "aif", MediaKind::audio},
        {"audio/x-aiff", "aif", MediaKind::audio},
    };
    return types;
}

std::optional<MediaType> typeForMime(const QString& mime) {
    const QString bare = bareMime(mime);
    for (const MediaType& type : acceptedTypes())
        if (bare == QLatin1String(type.mime)) return type;
    return std::nullopt;
}

// The table holds one spelling per extension, so the longer ones are mapped first. The first match
// is returned, which makes "jpeg" come back as image/jpeg and "m4a" as audio/mp4.
std::optional<MediaType> typeForExtension(const QString& extension) {
    QString ext = extension.toLower();
    if (ext == u"jpeg" || ext == u"jpe") ext = QStringLiteral("jpg");
    if (ext == u"tiff") ext = QStringLiteral("tif");
    if (ext == u"aiff") ext = QStringLiteral("aif");
    for (const MediaType& type : acceptedTypes())
        if (ext == QLatin1String(type.extension)) return type;
    return std::nullopt;
}

std::optional<MediaType> typeFor(const QString& mime, const QUrl& url) {
    if (std::optional<MediaType> type = typeForMime(mime)) return type;
    const QString name = url.fileName();
    // The last dot counts: "clip.final.MP4" gives "MP4", which is then matched as "mp4". A name
    // without a dot has no extension to go by.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return std::nullopt;
    return typeForExtension(name.mid(dot + 1));
}

bool isAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https") return true;
    return scheme == u"http" && loopbackAllowed.load() && isLoopbackHost(url.host());
}

void allowLoopbackForTesting(bool allow) {
    loopbackAllowed.store(allow);
}

// The address and user agent are taken by value because the coroutine uses its own copies across
// the wait; the network manager is a reference and must live until the task is done.
QCoro::Task<Response> fetch(QNetworkAccessManager& network, QUrl url, qint64 limit, QByteArray userAgent) {
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    // With this policy a redirect is held until redirectAllowed is emitted, which is what lets the
    // handler below check its target first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    if (!userAgent.isEmpty()) request.setRawHeader("user-agent", userAgent);

    // The reply is released through deleteLater, because deleting it directly could happen while
    // one of its own signals is still being handled.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    auto response = std::make_shared<Response>();
    QNetworkReply* raw = reply.get();
    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw](const QUrl& target) {
        if (isAllowed(target))
            emit raw->redirectAllowed();
        else
            raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, response, limit] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        // The limit is exclusive: with a limit of 100 an announced length of 99 goes on, while 100
        // is given up before the body is read.
        if (length.isValid() && length.toLongLong() >= limit) {
            response->tooLarge = true;
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, response, limit] {
        if (response->tooLarge) return;
        // Asking for no more than the room left keeps the collected body from growing past the
        // limit, however much has arrived.
        response->body += raw->read(limit - response->body.size());
        if (response->body.size() >= limit) {
            response->tooLarge = true;
            response->body.clear();
            raw->abort();
        }
    });

    // -1 sets no limit on the wait itself; the transfer time-out set above ends a stalled
    // download.
    if (!raw->isFinished()) co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response->status = status.isValid() ? status.toInt() : 0;
    response->mime = bareMime(raw->header(QNetworkRequest::ContentTypeHeader).toString());
    if (response->tooLarge) {
        response->body.clear();
    } else if (raw->error() == QNetworkReply::NoError || response->status != 0) {
        // Picks up what arrived without a readyRead of its own. A reply with an HTTP error status
        // keeps its body too, so the caller must look at the status.
        response->body += raw->readAll();
        if (response->body.size() >= limit) {
            response->tooLarge = true;
            response->body.clear();
        }
    }
    if (response->status == 0) response->error = raw->errorString();
    co_return std::move(*response);
}

// A "-" is written when a kept character follows a gap, so " My Photo (2)!" becomes "my-photo-2".
// Letters outside a-z count as gaps as well: "Café au lait" gives "caf-au-lait".
QString fileSlug(const QString& text) {
    QString slug;
    bool gap = false;
    for (const QChar c : text.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            if (gap && !slug.isEmpty()) slug += u'-';
            gap = false;
            slug += c;
        } else {
            gap = true;
        }
    }
    return slug.left(24);
}

}  // namespace kestrune::AssetDownload
