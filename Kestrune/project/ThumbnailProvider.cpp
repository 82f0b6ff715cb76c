/*
 * Answers QML's image requests with a still of a media file, optionally cut to a tile's shape.
 * requestImage() splits the id into a local path and its query values, load() picks the decoder by
 * media kind, and rounded() crops and clips the result. No state is kept between requests, so both
 * static steps can be used on their own. A failure travels as an empty optional, then as a null
 * image.
 */
#include "Kestrune/project/ThumbnailProvider.h"

#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/PhotoLoader.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <exception>

namespace kestrune {

namespace {

QImage toImage(const Bitmap& bitmap) {
    QImage image(bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4, QImage::Format_RGBA8888);
    return image.copy();  // own the pixels
}

}  // namespace

ThumbnailProvider::ThumbnailProvider()
    : QQuickImageProvider(QQmlImageProviderBase::Image,
                          QQmlImageProviderBase::ForceAsynchronousImageLoading) {}

std::optional<QImage> ThumbnailProvider::load(const QString& path, int size, double at) {
    if (path.isEmpty() || size < 1) return std::nullopt;
    const std::filesystem::path file = path.toStdString();
    try {
        switch (mediaKind(file)) {
            case MediaKind::audio:
                return std::nullopt;
            case MediaKind::photo: {
                const auto bitmap = PhotoLoader::thumbnail(file, size);
                if (!bitmap) return std::nullopt;
                return toImage(*bitmap);
            }
            case MediaKind::video:
                return toImage(Frames::frame(file, at, size));
        }
    } catch (const std::exception&) {
    }
    // Exceptions from the kind check or a decoder end up here too, so a file that can't be decoded
    // looks the same to the caller as a sound.
    return std::nullopt;
}

QImage ThumbnailProvider::rounded(const QImage& image, QSizeF shape, double radius) {
    if (image.isNull() || shape.width() <= 0 || shape.height() <= 0) return image;
    // The largest centred part of the image with the shape's aspect.
    const double aspect = shape.width() / shape.height();
    // Tries the full width first and falls back to the full height. A 1920x1080 image for a
    // 100x100 shape gives 1920x1920, too tall, so the cut becomes 1080x1080 starting at x = 420.
    QSize cut(image.width(), int(std::lround(image.width() / aspect)));
    if (cut.height() > image.height()) cut = QSize(int(std::lround(image.height() * aspect)), image.height());
    // A very flat or narrow shape can round one side to 0 pixels, which would leave nothing to
    // paint on.
    cut = cut.expandedTo(QSize(1, 1));
    const QRect part(QPoint((image.width() - cut.width()) / 2, (image.height() - cut.height()) / 2), cut);
    QImage out(cut, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The radius comes in the shape's units and is scaled to pixels of the cut: 10 on a shape 100
    // wide becomes 108 on a 1080 cut. Half the shorter side is the limit.
    const double r = std::clamp(radius * cut.width() / shape.width(), 0.0, std::min(cut.width(), cut.height()) / 2.0);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(cut)), r, r);
    painter.setClipPath(path);
    painter.drawImage(QPoint(0, 0), image, part);
    painter.end();
    return out;
}

QImage ThumbnailProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    // The id is "<file URL>?size=..&at=..", the URL percent-encoded as QML gives it.
    const QUrl url(id);
    const QUrlQuery query(url);
    // A size that is present but not a number reads as 0, which load() refuses; the default
    // applies only when the item is absent.
    const int pixels = query.hasQueryItem("size") ? query.queryItemValue("size").toInt() : 360;
    const double at = query.hasQueryItem("at") ? query.queryItemValue("at").toDouble() : 0.3;
    QUrl file = url;
    file.setQuery(QString());
    QImage image = load(file.toLocalFile(), pixels, at).value_or(QImage());
    // Missing w or h read as 0, making the shape empty and leaving the still uncut.
    const QSizeF shape(query.queryItemValue("w").toDouble(), query.queryItemValue("h").toDouble());
    if (!shape.isEmpty()) image = rounded(image, shape, query.queryItemValue("r").toDouble());
    if (size) *size = image.size();
    return image;
}

}  // namespace kestrune
