#include "Kestrune/catalogs/SampleVideo.h"

#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/SequentialReader.h"

#include <QCoreApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kestrune {

namespace {

// Pictures are decoded at most this large on their longer side (the samples show as tiles).
constexpr int largestSide = 480;
constexpr auto frameInterval = std::chrono::milliseconds(33);

// The node of the item: the picture's texture, kept until the next picture replaces it.
struct PictureNode : QSGNode {
    QSGImageNode* image = nullptr;
    std::unique_ptr<QSGTexture> texture;
};

// The shape a picture of `size` is cut to: its rectangle with corners of `radius` pixels, opaque inside.
QImage cornersMask(QSize size, double radius) {
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return mask;
}

// The decoding threads still running, each with the call that tells it to stop. The application's quit stops
// them all and waits for their ends (a picture's decode at most): none may still decode while the process tears
// down what decoding uses.
struct Decoders {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::uint64_t, std::function<void()>> running;
    std::uint64_t next = 0;
    bool hooked = false;

    static Decoders& shared() {
        static auto* decoders = new Decoders;
        return *decoders;
    }
    /// Registers a thread about to start (main thread); its id for `end`.
    std::uint64_t begin(std::function<void()> stop) {
        if (!hooked) {
            hooked = true;
            if (QCoreApplication* app = QCoreApplication::instance())
                QObject::connect(app, &QCoreApplication::aboutToQuit, [this] { stopAndWait(); });
        }
        std::lock_guard lock(mutex);
        running.emplace(next, std::move(stop));
        return next++;
    }
    /// Said by a thread as it ends.
    void end(std::uint64_t id) {
        std::lock_guard lock(mutex);
        running.erase(id);
        ended.notify_all();
    }
    void stopAndWait() {
        std::unique_lock lock(mutex);
        for (const auto& [id, stop] : running) stop();
        ended.wait(lock, [this] { return running.empty(); });
    }
};

}  // namespace

// What the item and its decoding thread share. The thread is never waited for on the window's thread
// (it may be inside a decode): told to stop, it ends on its own, and from then on it posts nothing. Only the
// application's quit waits for it (see Decoders).
struct SampleVideo::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    SampleVideo* item = nullptr;  // none once told to stop

    /// Waits about `time`; false once told to stop.
    bool pause(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, time, [this] { return item == nullptr; });
    }
    bool stopped() {
        std::lock_guard lock(mutex);
        return item == nullptr;
    }
    /// Hands a picture to the item unless told to stop. The item clears `item` under the lock before it
    /// goes, so it is alive while the call is posted; a call still queued when it goes is dropped with it.
    void deliver(quint64 generation, QImage image, bool newRound) {
        std::lock_guard lock(mutex);
        if (!item) return;
        SampleVideo* to = item;
        QMetaObject::invokeMethod(
            to,
            [to, generation, image = std::move(image), newRound] { to->take(generation, image, newRound); },
            Qt::QueuedConnection);
    }
    void stop() {
        {
            std::lock_guard lock(mutex);
            item = nullptr;
        }
        wake.notify_all();
    }
};

SampleVideo::SampleVideo(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
}

SampleVideo::~SampleVideo() {
    stop();
}

void SampleVideo::setSource(const QUrl& source) {
    if (source == source_) return;
    source_ = source;
    emit sourceChanged();
    restart();
}

void SampleVideo::setRadius(double radius) {
    if (radius == radius_) return;
    radius_ = radius;
    emit radiusChanged();
    // The corners are cut while decoding.
    if (isComponentComplete() && worker_) restart();
}

void SampleVideo::componentComplete() {
    QQuickItem::componentComplete();
    restart();
}

void SampleVideo::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() == oldGeometry.size() || !isComponentComplete()) return;
    // Layouts settle over a few changes: the decoding starts again once, at the final size.
    if (restartQueued_) return;
    restartQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        restartQueued_ = false;
        const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        const QSize wanted(qRound(width() * ratio), qRound(height() * ratio));
        if (wanted != decodedSize_) restart();
    });
}

void SampleVideo::stop() {
    ++generation_;
    if (worker_) worker_->stop();
    worker_.reset();
}

void SampleVideo::restart() {
    stop();
    if (!image_.isNull()) {
        image_ = QImage();
        imageChanged_ = true;
        emit showingChanged();
        update();
    }
    if (!isComponentComplete() || !source_.isLocalFile() || width() < 2 || height() < 2) return;

    // The decoded size: the item's pixels, its longer side at most `largestSide`.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    decodedSize_ = QSize(qRound(width() * ratio), qRound(height() * ratio));
    const double scale =
        std::min(1.0, double(largestSide) / std::max(decodedSize_.width(), decodedSize_.height()));
    const int w = std::max(2, int(std::lround(decodedSize_.width() * scale)));
    const int h = std::max(2, int(std::lround(decodedSize_.height() * scale)));
    // The corners in the decoded picture's pixels.
    const double corner = radius_ * ratio * scale;

    worker_ = std::make_shared<Worker>();
    worker_->item = this;
    std::shared_ptr<Worker> worker = worker_;
    const std::filesystem::path file = source_.toLocalFile().toStdString();
    const quint64 generation = generation_;
    const std::uint64_t id = Decoders::shared().begin([worker] { worker->stop(); });
    std::thread([worker, file, w, h, corner, generation, id] {
        struct Ended {
            std::uint64_t id;
            ~Ended() { Decoders::shared().end(id); }
        } ended{id};
        // Each picture leaves this thread in the renderers' own pixel layout with its corners cut, so the
        // window makes a texture of it as it is.
        QImage mask;
        const auto deliver = [&](const Bitmap& picture, bool newRound) {
            QImage image = QImage(picture.rgba.data(), picture.width, picture.height, picture.width * 4,
                                  QImage::Format_RGBA8888)
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (corner > 0) {
                if (mask.size() != image.size()) mask = cornersMask(image.size(), corner);
                QPainter p(&image);
                p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                p.drawImage(0, 0, mask);
            }
            worker->deliver(generation, std::move(image), newRound);
        };
        try {
            const MediaProbe::Result probe = MediaProbe::probe(file);
            const double shownW = double(probe.media.width), shownH = double(probe.media.height);
            if (shownW < 2 || shownH < 2) return;
            // The middle of the picture at the item's aspect, which then fills it.
            const double aspect = double(w) / h;
            edit::Rect crop{0, 0, shownW, shownH};
            if (shownW / shownH > aspect) {
                crop.w = shownH * aspect;
                crop.x = (shownW - crop.w) / 2;
            } else {
                crop.h = shownW / aspect;
                crop.y = (shownH - crop.h) / 2;
            }
            const SDRComposition composition = SDRComposition::make(0, crop, w, h);
            const double duration = probe.duration;
            while (!worker->stopped()) {
                auto reader = SequentialReader::open(file, composition, 0, std::max(duration, 0.05));
                const auto start = std::chrono::steady_clock::now();
                std::shared_ptr<const Bitmap> last;
                bool newRound = true;
                while (true) {
                    const double t =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    if (duration > 0 && t >= duration) break;
                    auto picture = reader->frame(t);
                    if (picture && picture != last) {
                        last = picture;
                        deliver(*picture, newRound);
                        newRound = false;
                    }
                    if (!worker->pause(frameInterval)) return;
                    // A still (no length): its one picture stays.
                    if (duration <= 0) {
                        while (worker->pause(std::chrono::seconds(1))) {
                        }
                        return;
                    }
                }
            }
        } catch (...) {
            // A file that cannot be read shows nothing.
        }
    }).detach();
}

void SampleVideo::take(quint64 generation, const QImage& image, bool newRound) {
    if (generation != generation_) return;
    const bool was = showing();
    image_ = image;
    if (!was) emit showingChanged();
    if (newRound) {
        ++rounds_;
        emit roundsChanged();
    }
    imageChanged_ = true;
    update();
}

QSGNode* SampleVideo::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<PictureNode*>(old);
    if (image_.isNull() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new PictureNode;
        node->image = window()->createImageNode();
        node->image->setFiltering(QSGTexture::Linear);
        node->appendChildNode(node->image);
        imageChanged_ = true;
    }
    if (imageChanged_) {
        std::unique_ptr<QSGTexture> texture(window()->createTextureFromImage(image_));
        node->image->setTexture(texture.get());
        node->texture = std::move(texture);
        imageChanged_ = false;
    }
    node->image->setRect(boundingRect());
    return node;
}

}  // namespace kestrune
