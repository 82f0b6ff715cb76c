#include "Kestrune/project/ThumbnailProvider.h"

#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/PhotoLoader.h"

#include <QRunnable>
#include <QUrl>
#include <QUrlQuery>
#include <exception>

namespace kestrune {

namespace {

QImage toImage(const Bitmap& bitmap) {
    QImage image(bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4, QImage::Format_RGBA8888);
    return image.copy();  // own the pixels
}

class Response : public QQuickImageResponse, public QRunnable {
public:
    Response(QString path, int size, double at) : path_(std::move(path)), size_(size), at_(at) {
        setAutoDelete(false);
    }
    QQuickTextureFactory* textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    QString errorString() const override { return error_; }
    void run() override {
        if (auto image = ThumbnailProvider::load(path_, size_, at_))
            image_ = *image;
        else
            error_ = QStringLiteral("no picture");
        emit finished();
    }

private:
    QString path_;
    int size_;
    double at_;
    QImage image_;
    QString error_;
};

}  // namespace

ThumbnailProvider::ThumbnailProvider() {
    pool_.setMaxThreadCount(3);
}

ThumbnailProvider::~ThumbnailProvider() {
    pool_.waitForDone();
}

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

QQuickImageResponse* ThumbnailProvider::requestImageResponse(const QString& id, const QSize&) {
    // The id is "<file URL>?size=..&at=..", the URL percent-encoded as QML gives it.
    const QUrl url(id);
    const QUrlQuery query(url);
    const int size = query.hasQueryItem("size") ? query.queryItemValue("size").toInt() : 360;
    const double at = query.hasQueryItem("at") ? query.queryItemValue("at").toDouble() : 0.3;
    QUrl file = url;
    file.setQuery(QString());
    auto* response = new Response(file.toLocalFile(), size, at);
    pool_.start(response);
    return response;
}

}  // namespace kestrune
