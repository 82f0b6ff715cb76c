#pragma once

#include "KestruneCore/document/MediaKind.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;

namespace kestrune {

/// The files the device takes from the web for a project, and how it fetches them.
namespace AssetDownload {

/// One accepted media type: its MIME type, the extension the stored file gets and the kind of clip that
/// extension makes. The one list decides both what is accepted and what it becomes.
struct MediaType {
    const char* mime;
    const char* extension;
    MediaKind kind;
};

/// The accepted type of a MIME type ("image/png; charset=x" counts as "image/png"), or none.
std::optional<MediaType> typeForMime(const QString& mime);
/// The accepted type of a file name extension, without the dot, any letter case; or none.
std::optional<MediaType> typeForExtension(const QString& extension);
/// The MIME type first, the URL path's extension only when the MIME type names no accepted type.
std::optional<MediaType> typeFor(const QString& mime, const QUrl& url);
/// Every accepted type.
const std::vector<MediaType>& acceptedTypes();

/// Whether the device fetches from the address: https only; plain http as well to this computer's
/// loopback address while `allowLoopbackForTesting` is on (off in the app).
bool isAllowed(const QUrl& url);
void allowLoopbackForTesting(bool allow);

/// What a fetch brought back.
struct Response {
    int status = 0;  // 0: no HTTP response
    QString mime;    // lower case, without parameters
    QByteArray body;
    bool tooLarge = false;  // the body reached the limit and was cut off
    QString error;          // the transport's error when there was no HTTP response
};

/// One GET (time-out 60 s), following only redirects to allowed addresses. The body is given up as soon
/// as it reaches `limit` bytes (announced or received), so nothing larger is ever held.
QCoro::Task<Response> fetch(QNetworkAccessManager& network, QUrl url, qint64 limit,
                            QByteArray userAgent = {});

/// The text in lower case, every run of characters outside a-z and 0-9 made one "-", no "-" at either
/// end, cut to 24 characters.
QString fileSlug(const QString& text);

}  // namespace AssetDownload

}  // namespace kestrune
