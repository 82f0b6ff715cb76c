#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>
#include <optional>

namespace kestrune {

/// Stills of a project's media for the views: `image://thumb/<file URL>?size=<pixels>&at=<seconds>`. A
/// photo is decoded scaled to `size` on its longer side with its orientation applied; a movie gives its
/// standard-range frame at `at`, scaled so that its longer side is at most `size`; a sound has no picture.
/// With `w`, `h` and `r` (the tile's width, height and corner radius, in points) the still is cut to the
/// tile's shape with rounded, transparent corners. Decoding runs on the engine's image loading thread,
/// never on the GUI thread.
class ThumbnailProvider : public QQuickImageProvider {
public:
    ThumbnailProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    /// The still of a media file; none for sounds, missing files and files that do not decode. Any thread.
    static std::optional<QImage> load(const QString& path, int size, double at);
    /// The middle of the image at the aspect of `shape`, its corners rounded by `radius` (in the units of
    /// `shape`) and clear outside; the image as it is for an empty shape.
    static QImage rounded(const QImage& image, QSizeF shape, double radius);
};

}  // namespace kestrune
