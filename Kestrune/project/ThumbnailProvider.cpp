#include "Kestrune/project/ThumbnailProvider.h"

#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/PhotoLoader.h"

#include <QUrl>
#include <QUrlQuery>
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
    return std::nullopt;
}

QImage ThumbnailProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    // The id is "<file URL>?size=..&at=..", the URL percent-encoded as QML gives it.
    const QUrl url(id);
    const QUrlQuery query(url);
    const int pixels = query.hasQueryItem("size") ? query.queryItemValue("size").toInt() : 360;
    const double at = query.hasQueryItem("at") ? query.queryItemValue("at").toDouble() : 0.3;
    QUrl file = url;
    file.setQuery(QString());
    QImage image = load(file.toLocalFile(), pixels, at).value_or(QImage());
    if (size) *size = image.size();
    return image;
}

}  // namespace kestrune
