/*
 * Draws pictures of one page on request and writes them to the frame cache, driven by lines on
 * standard input. readInput() cuts the lines and handle() sorts them: the job goes to setUp(),
 * font answers to the callback waiting for them, and captures into asks_. next() gives waiting
 * asks to free views once all views have loaded. A finished picture goes to a writer thread for
 * scaling and storing, and its answer is sent from the main thread. Views, asks and standard
 * output are therefore touched on the main thread only.
 */
#include "Kestrune/graphics/CaptureWorker.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWebEngineProfile>

#include <unistd.h>

#include <cstdio>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/ZFOverlay.h"
#include "KestruneCore/graphics/FrameCache.h"
#include "KestruneCore/graphics/ScaledPicture.h"
#include "KestruneCore/media/PixelBuffers.h"
#include "KestruneCore/media/WorkerThread.h"

namespace kestrune {

CaptureWorker::CaptureWorker(QObject* parent) : QObject(parent) {
    for (int i = 0; i < 3; ++i) writers_.push_back(std::make_unique<WorkerThread>());
    input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(input_, &QSocketNotifier::activated, this, &CaptureWorker::readInput);
}

CaptureWorker::~CaptureWorker() {
    writers_.clear();  // the writes handed over end first
    // The views go before the profile: a web engine profile must outlive the pages that use it.
    views_.clear();
    profile_.reset();
}

int CaptureWorker::run() {
    CaptureWorker worker;
    return QCoreApplication::exec();
}

void CaptureWorker::readInput() {
    char chunk[65536];
    // One read for each activation, so the event loop is not held up waiting for more; if input is
    // left over, the notifier fires again.
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        // The parent is gone or done: nothing more will be asked.
        input_->setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    buffer_.append(chunk, static_cast<qsizetype>(n));
    for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
        const QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        handle(line);
    }
}

void CaptureWorker::send(const QVariantMap& message) {
    // Standard output to a pipe is buffered in full blocks, so without the flush an answer could
    // sit here while the parent waits for it.
    const QByteArray line = "kv:" + QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact) + "\n";
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void CaptureWorker::handle(const QByteArray& line) {
    if (!line.startsWith("kv:")) return;
    const QVariantMap message = QJsonDocument::fromJson(line.mid(3)).object().toVariantMap();
    if (message.contains("html")) return setUp(message);
    if (message.contains("font")) {
        const auto found = fonts_.find(message.value("font").toLongLong());
        if (found == fonts_.end()) return;
        // Taken out of the map before it is called: each ask is answered once, and the callback
        // may ask for another font, which changes fonts_.
        auto answer = std::move(found->second);
        fonts_.erase(found);
        const QString path = message.value("path").toString();
        return answer(path.isEmpty() ? std::nullopt
                                     : std::optional<std::filesystem::path>(path.toStdString()));
    }
    if (message.contains("item")) {
        asks_.push_back({message.value("item").toLongLong(), message.value("t").toDouble(),
                         message.value("key").toString().toStdString()});
        next();
    }
}

void CaptureWorker::setUp(const QVariantMap& job) {
    // profile_ doubles as the mark that the set-up is done; a second job line is ignored.
    if (profile_) return;
    std::map<std::string, std::filesystem::path> media;
    const QVariantMap clips = job.value("media").toMap();
    for (auto it = clips.begin(); it != clips.end(); ++it)
        media[it.key().toStdString()] = it.value().toString().toStdString();
    width_ = job.value("width").toInt(), height_ = job.value("height").toInt();
    frameWidth_ = job.value("frameWidth").toInt(), frameHeight_ = job.value("frameHeight").toInt();
    const double zoom = job.value("zoom").toDouble();
    // A missing or zero count gives 1 view, and 20 gives 8.
    const int views = std::clamp(job.value("views").toInt(), 1, 8);
    // Missing numbers read as 0 and are refused here. Written as !(zoom > 0), the test refuses NaN
    // as well. profile_ is still unset at this point.
    if (width_ <= 0 || height_ <= 0 || frameWidth_ <= 0 || frameHeight_ <= 0 || !(zoom > 0))
        return send({{"error", "bad capture setup"}});
    cache_ = std::make_shared<FrameCache>(job.value("cacheRoot").toString().toStdString(), frameWidth_,
                                          frameHeight_);
    KVScheme::Rotations rotations;
    const QVariantMap turns = job.value("rotations").toMap();
    for (auto it = turns.begin(); it != turns.end(); ++it) rotations[it.key().toStdString()] = it.value().toInt();
    auto* scheme = new KVScheme(job.value("html").toString(), KVScheme::mediaFrames(media, std::move(rotations)));
    QPointer<CaptureWorker> self(this);
    if (job.value("fonts").toBool())
        scheme->setFontSource([self](const QString& name, std::function<void(std::optional<std::filesystem::path>)> done) {
            if (!self) return done(std::nullopt);
            // The number ties an answer to its callback, so fonts may be answered in any order.
            const std::int64_t ask = ++self->fontAsks_;
            self->fonts_[ask] = std::move(done);
            self->send({{"font", name}, {"ask", static_cast<qlonglong>(ask)}});
        });
    profile_.reset(ZFOverlay::makeProfile(scheme));
    for (int i = 0; i < views; ++i) {
        views_.push_back(std::make_unique<ZFOverlay>(profile_.get(), QSize(width_, height_)));
        views_.back()->setPageZoom(zoom);
    }
    busy_.assign(views_.size(), false);
    // Shared by the load callbacks, which count down to one common answer. With 2 views the first
    // callback leaves 1 and returns; the second reaches 0 and sends either "ready" or the first
    // error met.
    auto left = std::make_shared<int>(views);
    auto firstError = std::make_shared<QString>();
    for (auto& view : views_)
        view->load([self, left, firstError](const QVariant&, const QString& error) {
            if (!self) return;
            if (!error.isEmpty() && firstError->isEmpty()) *firstError = error;
            if (--*left > 0) return;
            if (!firstError->isEmpty()) return self->send({{"error", *firstError}});
            self->ready_ = true;
            self->send({{"ready", true}});
            self->next();
        });
}

void CaptureWorker::next() {
    // Asks that come before the views have loaded wait in asks_; the last load callback calls
    // next() again to start them.
    if (!ready_) return;
    // Hands out the oldest asks first, at most one to each free view in a pass.
    for (std::size_t v = 0; v < views_.size() && !asks_.empty(); ++v) {
        if (busy_[v]) continue;
        const Ask ask = asks_.front();
        asks_.erase(asks_.begin());
        // Marked before snapshot() is called, so that a next() run from a callback cannot give
        // this view a second ask.
        busy_[v] = true;
        QPointer<CaptureWorker> self(this);
        views_[v]->snapshot(ask.t, {}, {}, [self, v, ask](QImage image, QString error) {
            if (!self) return;
            self->busy_[v] = false;
            // The pixel view made below carries no format, only bytes, row length and sizes, so
            // any other image format has to fail here instead of being misread.
            if (!error.isEmpty() || image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied) {
                self->send({{"item", static_cast<qlonglong>(ask.item)},
                            {"error", error.isEmpty() ? QString("The graphics picture could not be read") : error}});
                return self->next();
            }
            // Made ready and written on the writer thread, so that the view captures the next picture
            // meanwhile; answered once the file is on disk.
            self->writers_[self->nextWriter_++ % self->writers_.size()]->run([self, ask, image = std::move(image), cache = self->cache_, w = self->width_,
                                h = self->height_, fw = self->frameWidth_, fh = self->frameHeight_]() mutable {
                const PixelsView grab{image.constBits(), static_cast<std::size_t>(image.bytesPerLine()),
                                      image.width(), image.height(), 0, 0};
                Bitmap frame = scaledPixelsBitmap(grab, w, h, fw, fh);
                // Lets go of the captured pixels before the slower write. It has to come after the
                // scaling, because grab points into this image.
                image = QImage();
                cache->storeBitmap(ask.key, frame);
                PixelBuffers::giveBack(std::move(frame));  // its buffer serves the next picture
                cache->flush();
                // Queued to the main thread, where the worker lives: only there can self be
                // checked and used without a race, and lines from several writers cannot mix on
                // standard output.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, item = ask.item] {
                        if (self) self->send({{"item", static_cast<qlonglong>(item)}});
                    },
                    Qt::QueuedConnection);
            });
            self->next();
        });
    }
}

}  // namespace kestrune
