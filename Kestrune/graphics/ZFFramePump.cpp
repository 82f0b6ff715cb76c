#include "Kestrune/graphics/ZFFramePump.h"

#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QTransform>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

#include "Kestrune/graphics/CaptureProcess.h"
#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/ZFOverlay.h"
#include "KestruneCore/graphics/ScaledPicture.h"
#include "KestruneCore/media/PixelBuffers.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/WorkerThread.h"

namespace kestrune {

// What the render threads and the main thread share; outlives the pump for functions still held.
struct ZFFramePump::Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
    int width = 0, height = 0;
    std::int64_t fps = 30;
    int subframes = 1;                                           // samples averaged into one output frame
    std::vector<std::int64_t> sampleItem;                        // item index by sample (-1: sprites)
    std::vector<std::vector<Part>> parts;                        // by sample: its sprites, back to front
    std::vector<std::optional<Layered>> layered;                 // by sample: its camera layers
    std::vector<std::int64_t> itemLast;                          // last sample of each item
    std::vector<std::string> sampleKeys;                         // by sample, once planned: its capture key
    std::unordered_map<std::int64_t, FrameCache::Picture> done;  // captured pictures by item
    std::unordered_map<std::int64_t, std::string> failed;        // capture errors by item
    std::vector<std::int64_t> cursors;  // the sample each overlay function asked last
    // Items drawn whole into an output frame are handed over as `frames`, already at `frameWidth` x
    // `frameHeight` and in the renderer's pixel format, made on the workers ahead of the requests.
    int frameWidth = 0, frameHeight = 0;
    std::vector<bool> direct;                                                // by item
    std::unordered_map<std::int64_t, std::shared_ptr<Bitmap>> frames;  // by item
    std::set<std::int64_t> loading;  // items being read from the cache or finished on a worker
    std::set<std::int64_t> missed;   // items whose cache file did not load: captured instead
    std::set<std::int64_t> handed;   // direct items moved out to the renderer at their last sample
    std::int64_t fromCache = 0;
    std::int64_t captured = 0;
    std::int64_t byProcesses = 0;
    // Samples planned so far: the requests for later ones wait. `itemLast` and `direct` cover the items
    // known so far.
    std::int64_t planned = 0;
    std::int64_t planWaits = 0;
    double waitSeconds = 0;

    /// The capture key of output frame `frame`, from its samples' keys: those must be planned.
    std::string frameKey(std::int64_t frame) const {
        const auto n = static_cast<std::int64_t>(sampleKeys.size());
        if (n == 0) return {};
        const int sub = std::max(1, subframes);
        std::string out = sub > 1 ? "B" + std::to_string(sub) + "|" : "";
        for (int i = 0; i < sub; ++i) {
            if (i) out += "+";
            out += sampleKeys[static_cast<std::size_t>(std::min(n - 1, frame * sub + i))];
        }
        return out;
    }
    /// The output frames from 0 whose samples are all planned.
    std::int64_t plannedFrames() const {
        if (planned >= static_cast<std::int64_t>(sampleItem.size())) return std::numeric_limits<std::int64_t>::max();
        return planned / std::max(1, subframes);
    }

    /// Whether `item` may show again in samples not planned yet (it shows in the last one planned).
    bool open(std::int64_t item) const {
        return planned < static_cast<std::int64_t>(sampleItem.size()) &&
               itemLast[static_cast<std::size_t>(item)] + 1 >= planned;
    }

    bool held(std::int64_t item) const {
        return done.count(item) || frames.count(item) || failed.count(item) || loading.count(item) ||
               handed.count(item);
    }
    bool ready(std::int64_t item) const {
        return direct[static_cast<std::size_t>(item)] ? frames.count(item) > 0 : done.count(item) > 0;
    }
    /// The picture of capture size as the renderer takes it.
    Bitmap handOver(const FrameCache::Picture& picture) const {
        return scaledPictureBitmap(picture, width, height, frameWidth, frameHeight);
    }
};

namespace {

constexpr auto requestDeadline = std::chrono::seconds(120);
// Threads that read, decompress, convert and scale pictures for a pump, and the jobs each may hold.
constexpr int workerCount = 4;
constexpr std::size_t jobsPerWorker = 3;

std::string sha256(const std::string& text) {
    return FrameCache::sha256Hex(text);
}

FrameCache::Picture pictureOf(const QImage& image) {
    // ARGB32 premultiplied is B, G, R, A in memory on this (little-endian) machine: the cache's layout.
    const QImage p = image.format() == QImage::Format_ARGB32_Premultiplied
                         ? image
                         : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto pixels = std::make_shared<FrameCache::Pixels>(p.width(), p.height());
    for (int y = 0; y < p.height(); ++y) std::memcpy(pixels->row(y), p.constScanLine(y), pixels->bytesPerRow);
    return {std::move(pixels), 0, 0};
}

QImage imageOf(const FrameCache::Pixels& p) {
    return QImage(p.data.data(), p.width, p.height, static_cast<qsizetype>(p.bytesPerRow),
                  QImage::Format_ARGB32_Premultiplied);
}

// Draws a sample's sprites over a clear canvas: each at its capture position, moved, scaled and turned
// about its pivot when it carries a placement, and faded by its opacity.
FrameCache::Picture composeSprites(
    const std::vector<std::pair<FrameCache::Picture, ZFFramePump::Part>>& parts, int width, int height,
    double zoom) {
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        for (const auto& [picture, part] : parts) {
            if (!picture.pixels || picture.pixels->width == 0 || picture.pixels->height == 0) continue;
            painter.save();
            if (part.m.size() == 5 && part.c.size() == 2 && part.m != std::vector<double>{0, 0, 1, 1, 0}) {
                const QPointF pivot(zoom * part.c[0], zoom * part.c[1]);
                QTransform move;
                move.translate(pivot.x() + zoom * part.m[0], pivot.y() + zoom * part.m[1]);
                move.rotate(part.m[4]);
                move.scale(part.m[2], part.m[3]);
                move.translate(-pivot.x(), -pivot.y());
                painter.setTransform(move);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
            }
            if (part.a < 0.9999) painter.setOpacity(std::max(0.0, part.a));
            painter.drawImage(QPoint(picture.x, picture.y), imageOf(*picture.pixels));
            painter.restore();
        }
    }
    return pictureOf(canvas);
}

// The canvas-sized picture of one capture (a whole-page picture, or a sprite placed at its offset).
FrameCache::Picture onCanvas(const FrameCache::Picture& picture, int width, int height) {
    if (picture.pixels && picture.x == 0 && picture.y == 0 && picture.pixels->width == width &&
        picture.pixels->height == height)
        return picture;
    return composeSprites({{picture, ZFFramePump::Part{}}}, width, height, 1);
}

// The average of subframe pictures (premultiplied, so that colour and opacity blur together).
FrameCache::Picture average(const std::vector<FrameCache::Picture>& pictures, int width, int height) {
    auto out = std::make_shared<FrameCache::Pixels>(width, height);
    std::vector<std::uint32_t> sum(out->data.size(), 0);
    for (const auto& p : pictures) {
        if (!p.pixels) continue;
        for (int y = 0; y < height && y < p.pixels->height; ++y) {
            const std::uint8_t* row = p.pixels->row(y);
            std::uint32_t* acc = sum.data() + static_cast<std::size_t>(y) * out->bytesPerRow;
            for (std::size_t i = 0;
                 i < std::min(out->bytesPerRow, static_cast<std::size_t>(p.pixels->width) * 4); ++i)
                acc[i] += row[i];
        }
    }
    const auto n = static_cast<std::uint32_t>(std::max<std::size_t>(1, pictures.size()));
    for (std::size_t i = 0; i < sum.size(); ++i)
        out->data[i] = static_cast<std::uint8_t>((sum[i] + n / 2) / n);
    return {std::move(out), 0, 0};
}

// Draws a camera page's sample: the camera picture placed by the sample's placement over the under
// picture, and the over picture on top.
FrameCache::Picture composeLayers(const FrameCache::Picture& under, const FrameCache::Picture& cam,
                                  const std::optional<FrameCache::Picture>& over,
                                  const ZFFramePump::Layered& layers, int width, int height, double zoom) {
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        if (under.pixels) painter.drawImage(QPoint(under.x, under.y), imageOf(*under.pixels));
        if (cam.pixels) {
            const auto [x, y, sx, sy] = layers.m;
            const auto [s, u0x, u0y] = layers.ref;
            // A capture pixel p shows the element's pixel p / (zoom s) + u0, which the sample shows at
            // zoom (position + scale element pixel).
            painter.setTransform(
                QTransform(sx / s, 0, 0, sy / s, zoom * (x + sx * u0x), zoom * (y + sy * u0y)));
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QPoint(cam.x, cam.y), imageOf(*cam.pixels));
            painter.resetTransform();
        }
        if (over && over->pixels) painter.drawImage(QPoint(over->x, over->y), imageOf(*over->pixels));
    }
    return pictureOf(canvas);
}

std::optional<double> finiteNumber(const QVariant& v) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Four finite numbers, or none.
std::optional<std::array<double, 4>> fourNumbers(const QVariant& v) {
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    const QVariantList list = v.toList();
    if (list.size() != 4) return std::nullopt;
    std::array<double, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const auto d = finiteNumber(list[i]);
        if (!d) return std::nullopt;
        out[static_cast<std::size_t>(i)] = *d;
    }
    return out;
}

// Items captured ahead of the requests by default: four per view, two per view of a worker process (whose
// pictures come through the frame cache and so a little later).
int aheadOf(const ZFFramePump::Setup& setup) {
    const int processViews = setup.workerProgram.isEmpty() ? 0
                                                           : std::clamp(setup.processes, 0, 8) *
                                                                 std::clamp(setup.processViews, 1, 8);
    return 4 * std::max(1, setup.views) + 2 * processViews;
}

std::string fixed3(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// The index of the item of `key` among `items`, a new one made by `make()` at their end when there is none;
// either way the item's last sample is `sample`.
template <typename Make>
std::int64_t itemOf(std::vector<ZFFramePump::Item>& items, std::unordered_map<std::string, std::int64_t>& byKey,
                    const std::string& key, std::int64_t sample, const Make& make) {
    const auto [it, isNew] = byKey.emplace(key, static_cast<std::int64_t>(items.size()));
    if (isNew) items.push_back(make());
    items[static_cast<std::size_t>(it->second)].last = sample;
    return it->second;
}

}  // namespace

std::array<double, 5> ZFFramePump::cameraRef(const std::array<double, 4>& box,
                                             const std::vector<std::array<double, 4>>& placements,
                                             double width, double height) {
    const double inf = std::numeric_limits<double>::infinity();
    double loX = inf, loY = inf, hiX = -inf, hiY = -inf;
    for (const auto& [x, y, sx, sy] : placements) {
        loX = std::min(loX, -x / sx);
        loY = std::min(loY, -y / sy);
        hiX = std::max(hiX, (width - x) / sx);
        hiY = std::max(hiY, (height - y) / sy);
    }
    loX = std::max(loX, -64.0);
    loY = std::max(loY, -64.0);
    hiX = std::min(hiX, box[0] + 64);
    hiY = std::min(hiY, box[1] + 64);
    const double s = std::min(width / std::max(hiX - loX, 1.0), height / std::max(hiY - loY, 1.0));
    const std::array<double, 5> ref{-box[2] - s * loX, -box[3] - s * loY, s, loX, loY};
    if (!std::all_of(ref.begin(), ref.end(), [](double v) { return std::isfinite(v); }) || !(s > 0))
        return {-box[2], -box[3], 1, 0, 0};  // no placement: the element as it lies
    return ref;
}

int ZFFramePump::subframesOf(const EditDocument& doc) {
    return doc.motionBlur && *doc.motionBlur >= 2
               ? static_cast<int>(std::min<std::int64_t>(*doc.motionBlur, 8))
               : 1;
}

std::filesystem::path ZFFramePump::defaultCacheRoot() {
    return std::filesystem::path(
               QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString()) /
           "zf-frames";
}

std::int64_t ZFFramePump::sampleCount(double duration, std::int64_t fps) {
    if (!(duration > 0) || !std::isfinite(duration) || fps <= 0) return 0;
    const double frames = duration * static_cast<double>(fps);
    const double whole = std::round(frames);
    if (std::fabs(frames - whole) < 1e-6) return static_cast<std::int64_t>(whole);
    return static_cast<std::int64_t>(std::ceil(frames));
}

std::string ZFFramePump::pageKey(const std::string& html,
                                 const std::map<std::string, std::filesystem::path>& media,
                                 const std::map<std::string, int>& rotations) {
    std::string text = "page\n" + html + "\n";
    for (const char* script : {"zf-runtime.js", "kv-fingerprint.js"}) {
        QFile f(QString::fromStdString((KVScheme::resourceFolder() / script).string()));
        text += script;
        text += f.open(QIODevice::ReadOnly) ? sha256(f.readAll().toStdString()) : "-";
        text += "\n";
    }
    for (const auto& [clip, file] : media) {
        std::error_code e1, e2;
        const auto size = std::filesystem::file_size(file, e1);
        const auto time = std::filesystem::last_write_time(file, e2);
        text += clip + "=" + (e1 ? "-" : std::to_string(size)) + "@" +
                (e2 ? "-" : std::to_string(time.time_since_epoch().count())) + "\n";
    }
    for (const auto& [clip, degrees] : rotations) text += "turn " + clip + "=" + std::to_string(degrees) + "\n";
    return sha256(text);
}

void ZFFramePump::make(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media,
                       const Setup& setup, std::function<void(std::unique_ptr<ZFFramePump>, QString)> done) {
    if (!doc.graphics) return done(nullptr, {});
    // Full-size captures are drawn at 1.25 times the frame size, so that the render's scaling down smooths
    // them; smaller ones at their scale.
    // The web engine draws a page at a quarter of its size at the least: smaller captures are taken there and
    // scaled down by whoever draws them.
    const double scale =
        std::max(ZFOverlay::minPageZoom, setup.captureScale * (setup.captureScale >= 1 ? 1.25 : 1.0));
    const QSize size(static_cast<int>(std::lround(scale * static_cast<double>(doc.format.width))),
                     static_cast<int>(std::lround(scale * static_cast<double>(doc.format.height))));
    auto* scheme = new KVScheme(QString::fromStdString(doc.graphics->html),
                                KVScheme::mediaFrames(media, KVScheme::rotationsOf(doc)));
    scheme->setFontSource(setup.fonts);
    std::unique_ptr<QWebEngineProfile> profile(ZFOverlay::makeProfile(scheme));
    auto cache = std::make_shared<FrameCache>(setup.cacheRoot, size.width(), size.height());
    // With motion blur every output frame averages that many samples of the page.
    const int subframes = subframesOf(doc);
    const std::int64_t pageFps = doc.format.fps * subframes;
    const std::int64_t samples = sampleCount(doc.duration(), pageFps);
    std::unique_ptr<ZFFramePump> pump(new ZFFramePump(
        std::move(profile), {}, size, std::move(cache), pageFps, samples, pageKey(doc.graphics->html, media, KVScheme::rotationsOf(doc)),
        setup.ahead > 0 ? setup.ahead : aheadOf(setup)));
    pump->setSubframes(subframes);
    pump->zoom_ = scale;
    pump->viewsToMake_ = std::max(1, setup.views);
    // A capture at scale 1 is oversampled for a render at the frame's own size: it is handed over at that
    // size. Above 1 the render draws at the capture's size (1.25 times the capture scale: 1440p, 4K, large
    // graphic exports), so the pictures are handed over as captured, not shrunk for the render to enlarge.
    if (setup.captureScale == 1.0)
        pump->setFrameSize(static_cast<int>(doc.format.width), static_cast<int>(doc.format.height));
    pump->pageWidth_ = static_cast<double>(doc.format.width);
    pump->pageHeight_ = static_cast<double>(doc.format.height);
    pump->planChunk_ = static_cast<std::size_t>(std::max(1, setup.planChunk));
    ZFFramePump* raw = pump.get();
    if (raw->loadStoredPlan()) {
        // Planned before: the render starts now, reading what the cache holds. The worker processes start
        // and the views load their page once a picture is found missing (they capture it as soon as they
        // have loaded), so that a render the cache holds whole draws without the web engine's work: the
        // views are made only then.
        raw->startCapture_ = [raw, setup, html = QString::fromStdString(doc.graphics->html), media,
                              rotations = KVScheme::rotationsOf(doc)] {
            raw->startProcesses(setup, html, media, rotations);
            raw->makeViews();
            raw->loadViews();
        };
        raw->finishPlan();
        return done(std::move(pump), {});
    }
    raw->makeViews();
    raw->startProcesses(setup, QString::fromStdString(doc.graphics->html), media, KVScheme::rotationsOf(doc));
    auto holder = std::make_shared<std::unique_ptr<ZFFramePump>>(std::move(pump));
    auto left = std::make_shared<int>(static_cast<int>(raw->views_.size()));
    auto firstError = std::make_shared<QString>();
    raw->stats_.viewsLoaded = true;
    for (auto& view : raw->views_)
        view->load([raw, holder, left, firstError, done](const QVariant&, const QString& error) {
            if (!error.isEmpty() && firstError->isEmpty()) *firstError = error;
            if (--*left > 0) return;
            if (!firstError->isEmpty()) return done(nullptr, *firstError);
            // Handed over as soon as the render may start; the planning goes on meanwhile.
            raw->plan([holder, done](QString error) {
                if (!error.isEmpty()) return done(nullptr, error);
                done(std::move(*holder), {});
            });
        });
}

ZFFramePump::ZFFramePump(std::unique_ptr<QWebEngineProfile> profile,
                         std::vector<std::unique_ptr<ZFOverlay>> views, QSize captureSize,
                         std::shared_ptr<FrameCache> cache, std::int64_t fps, std::int64_t samples,
                         std::string pageKey, int ahead)
    : profile_(std::move(profile)),
      views_(std::move(views)),
      cache_(std::move(cache)),
      fps_(fps),
      pageKey_(std::move(pageKey)),
      ahead_(ahead),
      busy_(views_.size(), false),
      shared_(std::make_shared<Shared>()) {
    // Below the drawing of frames, as the render's decoding: the workers run ahead and have slack.
    for (int i = 0; i < workerCount; ++i) workers_.push_back(std::make_unique<WorkerThread>(mediaPriorityDrop));
    shared_->fps = fps;
    shared_->width = captureSize.width();
    shared_->height = captureSize.height();
    shared_->frameWidth = shared_->width, shared_->frameHeight = shared_->height;
    if (cache_ && shared_->width > 0)
        handedCache_ = std::make_shared<FrameCache>(cache_->dir().parent_path(), shared_->width, shared_->height);
    shared_->sampleItem.assign(static_cast<std::size_t>(samples), -1);
    stats_.samples = samples;
    timer_ = new QTimer(this);
    timer_->setInterval(4);
    connect(timer_, &QTimer::timeout, this, &ZFFramePump::schedule);
}

ZFFramePump::~ZFFramePump() {
    for (auto& then : std::exchange(whenPlanned_, {})) then(false);
    tearDown();
    workers_.clear();  // the jobs left see the pump stopped and end at once
    views_.clear();
    profile_.reset();
    // The buffers of pictures handed to the render: no more of them are coming.
    PixelBuffers::release();
}

void ZFFramePump::makeViews() {
    const QSize size(shared_->width, shared_->height);
    for (; viewsToMake_ > 0; --viewsToMake_) {
        views_.push_back(std::make_unique<ZFOverlay>(profile_.get(), size));
        views_.back()->setPageZoom(zoom_);
    }
    busy_.resize(views_.size(), false);
}

void ZFFramePump::setFrameSize(int width, int height) {
    if (width <= 0 || height <= 0) return;
    shared_->frameWidth = width, shared_->frameHeight = height;
    if (cache_) handedCache_ = std::make_shared<FrameCache>(cache_->dir().parent_path(), width, height);
}

bool ZFFramePump::isDirect(const Item& item) const {
    return subframes_ == 1 && !item.sprite() && item.layer.empty();
}

void ZFFramePump::publish(std::size_t to) {
    // The new samples' keys, for the render threads that ask for them (the items are the main thread's).
    std::vector<std::string> keys;
    for (auto s = static_cast<std::size_t>(shared_->planned); s < to; ++s)
        keys.push_back(sampleKey(static_cast<std::int64_t>(s)));
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->sampleKeys.size() != shared_->sampleItem.size()) shared_->sampleKeys.resize(shared_->sampleItem.size());
        for (auto s = static_cast<std::size_t>(shared_->planned); s < to; ++s) {
            scanFrom_[s] = scan_[s];
            shared_->sampleKeys[s] = std::move(keys[s - static_cast<std::size_t>(shared_->planned)]);
        }
        // Items that show again in the new samples: a picture moved out to the renderer at what was its
        // last sample is made again for them.
        const std::size_t known = shared_->itemLast.size();
        for (std::size_t k = 0; k < known; ++k)
            if (shared_->itemLast[k] != items_[k].last) {
                shared_->itemLast[k] = items_[k].last;
                shared_->handed.erase(static_cast<std::int64_t>(k));
                notCached_.erase(k);  // cached by now, or being captured
            }
        for (std::size_t k = known; k < items_.size(); ++k) {
            shared_->itemLast.push_back(items_[k].last);
            shared_->direct.push_back(isDirect(items_[k]));
        }
        shared_->planned = static_cast<std::int64_t>(to);
    }
    shared_->changed.notify_all();
    stats_.items = static_cast<std::int64_t>(items_.size());
    if (!timer_->isActive()) timer_->start();
}

bool ZFFramePump::planned() const {
    std::lock_guard guard(shared_->lock);
    return shared_->planned == static_cast<std::int64_t>(shared_->sampleItem.size());
}

void ZFFramePump::whenPlanned(std::function<void(bool)> then) {
    if (planned()) return then(true);
    whenPlanned_.push_back(std::move(then));
}

void ZFFramePump::tearDown() {
    if (companion_) companion_->tearDown();
    {
        std::lock_guard guard(shared_->lock);
        shared_->stopped = true;
        shared_->done.clear();
        shared_->frames.clear();
    }
    shared_->changed.notify_all();
    if (timer_) timer_->stop();
    processes_.clear();
}

void ZFFramePump::plan(std::function<void(QString)> done) {
    if (stats_.samples == 0) return done({});  // a graphic of no length captures nothing
    // The first view plans (it seeks its page) until every sample is planned; the others capture meanwhile.
    planning_ = true;
    busy_.front() = true;
    QPointer<ZFFramePump> self(this);
    views_.front()->initFingerprint(QString::fromStdString(pageKey_), [self, done](QString status) {
        if (!self) return;
        self->stats_.fingerprint = status;
        // The camera boxes first: a layered answer names one of them.
        self->views_.front()->cams([self, done](QVariantList boxes, QString) {
            if (!self) return;
            for (const QVariant& b : boxes) {
                auto box = fourNumbers(b);
                if (box && !((*box)[0] > 0 && (*box)[1] > 0)) box.reset();
                self->boxes_.push_back(box);
            }
            const std::size_t n = self->shared_->sampleItem.size();
            self->scan_.assign(n, -1);
            self->scanFrom_.assign(n, -1);
            {
                std::lock_guard guard(self->shared_->lock);
                self->shared_->layered.assign(n, std::nullopt);
                self->shared_->parts.assign(n, {});
            }
            self->planChunk(0, std::min<std::size_t>(self->planChunk_, firstPlanSamples), [done] { done({}); });
        });
    });
}

void ZFFramePump::planChunk(std::size_t from, std::size_t count, std::function<void()> handOver) {
    const std::size_t n = shared_->sampleItem.size();
    QVariantList times;
    for (std::size_t i = from; i < std::min(n, from + count); ++i) times << static_cast<double>(i) / fps_;
    QPointer<ZFFramePump> self(this);
    const std::size_t nextCount = std::min(planChunk_, 2 * count);
    views_.front()->plan(times, [self, from, n, nextCount, count = times.size(), handOver](QVariantList plan,
                                                                                           QString error) mutable {
        if (!self) return;
        // A page without a plan (or a plan of another length) captures every sample on its own.
        const bool planned = error.isEmpty() && plan.size() == count;
        self->takeAnswers(from, count, planned ? plan : QVariantList());
        if (planned)
            self->answers_.append(plan);
        else
            self->keepPlan_ = false;
        const std::size_t to = from + static_cast<std::size_t>(count);
        if (to < n) {
            // A camera element's captures cover every place any sample shows it: those wait for all.
            const bool cameras = std::any_of(self->boxes_.begin(), self->boxes_.end(),
                                             [](const auto& box) { return box.has_value(); });
            if (!cameras) {
                self->publish(to);
                if (handOver) std::exchange(handOver, nullptr)();
                if (!self) return;
            }
            return self->planChunk(to, nextCount, std::move(handOver));
        }
        self->finishPlan();
        self->storePlan();
        if (handOver) handOver();
    });
}

void ZFFramePump::takeAnswers(std::size_t from, qsizetype count, const QVariantList& plan) {
    const bool planned = plan.size() == count;
    std::unordered_map<std::string, std::int64_t> byKey;
    for (std::size_t k = 0; k < items_.size(); ++k)
        byKey.emplace(items_[k].key, static_cast<std::int64_t>(k));
    const auto add = [&](const std::string& key, std::int64_t sample, const std::string& layer, int cam) {
        return itemOf(items_, byKey, key, sample, [&] {
            Item item;
            item.key = key;
            item.time = static_cast<double>(sample) / fps_;
            item.first = sample;
            item.layer = layer;
            item.cam = cam;
            return item;
        });
    };
    for (qsizetype j = 0; j < count; ++j) {
        const auto sample = static_cast<std::int64_t>(from) + j;
        const auto index = static_cast<std::size_t>(sample);
        const QVariantMap answer = planned ? plan[j].toMap() : QVariantMap();
        // A layered answer: fingerprints of the layers, a camera the page reported, a sound placement.
        const QString u = answer.value("u").toString(), c = answer.value("c").toString();
        const auto camNumber = finiteNumber(answer.value("cam"));
        const auto m = fourNumbers(answer.value("m"));
        const bool camValid = camNumber && *camNumber >= 0 && *camNumber == std::floor(*camNumber) &&
                              *camNumber < static_cast<double>(boxes_.size()) &&
                              boxes_[static_cast<std::size_t>(*camNumber)].has_value();
        if (planned && answer.value("u").typeId() == QMetaType::QString && !u.isEmpty() &&
            answer.value("c").typeId() == QMetaType::QString && !c.isEmpty() && camValid && m &&
            (*m)[2] > 0 && (*m)[3] > 0) {
            const int cam = static_cast<int>(*camNumber);
            Layered layers;
            layers.m = *m;
            layers.cam = add("C:" + c.toStdString() + "@" + std::to_string(cam), sample, "cam", cam);
            placements_[layers.cam].push_back(*m);
            layers.under = add("U:" + u.toStdString(), sample, "under", cam);
            const QString o = answer.value("o").toString();
            if (answer.value("o").typeId() == QMetaType::QString && !o.isEmpty())
                layers.over = add("O:" + o.toStdString(), sample, "over", cam);
            shared_->sampleItem[index] = -1;
            scan_[index] = std::min(layers.cam, layers.under);
            shared_->layered[index] = layers;
            ++stats_.layered;
            keepPlan_ = false;  // camera layers follow the page's layout: planned anew every time
            continue;
        }
        std::string key = answer.value("key").toString().toStdString();
        if (key.empty()) key = answer.value("k").toString().toStdString();
        // A sample the page gave no key: its own capture, by its number alone. The page key holds no
        // frame rate, so such a picture is not kept beyond this pump (another rate numbers other times).
        const bool numbered = key.empty();
        if (numbered) key = "t" + std::to_string(sample);
        const std::int64_t item = add(key, sample, {}, -1);
        if (numbered) items_[static_cast<std::size_t>(item)].cacheable = false;
        shared_->sampleItem[index] = scan_[index] = item;
    }
}

namespace {

constexpr quint32 planMagic = 0x4b56504c;  // "KVPL"
constexpr qint32 planVersion = 1;

}  // namespace

std::string ZFFramePump::planKey() const {
    // The answers come from the page (its text, the program's scripts and the clips' files: the page key)
    // as the web engine runs it at this size and zoom, asked at every 1 / fps seconds. The graphics
    // resources a page may load beside the page key's scripts count by size and modification time.
    std::string text = "plan " + std::to_string(planVersion) + "\n" + pageKey_ + "\n";
    text += std::string(qWebEngineVersion()) + " " + qWebEngineChromiumVersion() + "\n";
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%lld %zu %.17g %.17g %.17g %dx%d\n", static_cast<long long>(fps_),
                  shared_->sampleItem.size(), pageWidth_, pageHeight_, zoom_, shared_->width, shared_->height);
    text += numbers;
    std::error_code error;
    std::vector<std::string> files;
    const std::filesystem::path root = KVScheme::resourceFolder();
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code e1, e2;
        if (!it->is_regular_file(e1) || e1) continue;
        const auto size = it->file_size(e1);
        const auto time = it->last_write_time(e2);
        files.push_back(std::filesystem::relative(it->path(), root, e1).string() + "=" +
                        (e1 ? "-" : std::to_string(size)) + "@" +
                        (e2 ? "-" : std::to_string(time.time_since_epoch().count())));
    }
    if (error) files.push_back("?");  // an unreadable folder: a key no stored plan has
    std::sort(files.begin(), files.end());
    for (const auto& f : files) text += f + "\n";
    return text;
}

std::filesystem::path ZFFramePump::planFile() const {
    if (!cache_) return {};
    return cache_->dir() / "plans" / (sha256(planKey()) + ".plan");
}

void ZFFramePump::storePlan() const {
    if (!keepPlan_ || !cache_ || stats_.fingerprint != "fingerprint ready" ||
        answers_.size() != static_cast<qsizetype>(shared_->sampleItem.size()))
        return;
    const std::filesystem::path file = planFile();
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)) return;
    QDataStream stream(&out);
    stream.setVersion(QDataStream::Qt_6_4);
    stream << planMagic << planVersion << QByteArray::fromStdString(planKey()) << stats_.fingerprint << answers_;
    if (stream.status() == QDataStream::Ok) out.commit();
}

bool ZFFramePump::loadStoredPlan() {
    if (!cache_ || shared_->sampleItem.empty()) return false;
    QFile in(QString::fromStdString(planFile().string()));
    if (!in.open(QIODevice::ReadOnly)) return false;
    QDataStream stream(&in);
    stream.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    qint32 version = 0;
    QByteArray key;
    QString fingerprint;
    QVariantList answers;
    stream >> magic >> version >> key >> fingerprint >> answers;
    // The whole key is kept in the file and compared, so that only the plan of this very key is taken.
    if (stream.status() != QDataStream::Ok || magic != planMagic || version != planVersion ||
        key.toStdString() != planKey() || answers.size() != static_cast<qsizetype>(shared_->sampleItem.size()))
        return false;
    for (const QVariant& answer : answers)
        if (answer.typeId() != QMetaType::QVariantMap) return false;
    scan_.assign(shared_->sampleItem.size(), -1);
    shared_->layered.assign(shared_->sampleItem.size(), std::nullopt);
    takeAnswers(0, answers.size(), answers);
    if (stats_.layered > 0) {  // never stored so: not this program's plan
        items_.clear(), placements_.clear(), stats_.layered = 0;
        std::fill(shared_->sampleItem.begin(), shared_->sampleItem.end(), -1);
        return false;
    }
    stats_.fingerprint = fingerprint;
    stats_.storedPlan = true;
    return true;
}

void ZFFramePump::loadViews() {
    stats_.viewsLoaded = true;
    QPointer<ZFFramePump> self(this);
    for (std::size_t v = 0; v < views_.size(); ++v) {
        busy_[v] = true;  // until loaded
        views_[v]->load([self, v](const QVariant&, const QString& error) {
            if (!self) return;
            if (!error.isEmpty()) {
                // The view takes no captures; when none loaded, what the cache lacks fails with this.
                ++self->viewsDown_;
                if (self->viewError_.isEmpty()) self->viewError_ = error;
                return self->schedule();
            }
            self->busy_[v] = false;
            self->schedule();
        });
    }
}

void ZFFramePump::finishPlan() {
    if (scanFrom_.size() != scan_.size()) scanFrom_.assign(scan_.size(), -1);
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->parts.size() != shared_->sampleItem.size()) shared_->parts.assign(shared_->sampleItem.size(), {});
    }
    // Each camera item captures the part of its element that any of its samples shows.
    for (const auto& [item, placements] : placements_) {
        Item& cam = items_[static_cast<std::size_t>(item)];
        cam.ref = cameraRef(*boxes_[static_cast<std::size_t>(cam.cam)], placements, pageWidth_, pageHeight_);
    }
    placements_.clear();
    {
        std::lock_guard guard(shared_->lock);
        for (auto& layers : shared_->layered)
            if (layers) {
                const auto& ref = items_[static_cast<std::size_t>(layers->cam)].ref;
                layers->ref = {ref[2], ref[3], ref[4]};
            }
    }
    publish(scan_.size());
    if (planning_) {
        planning_ = false;
        busy_.front() = false;
    }
    // `then` may end the pump.
    QPointer<ZFFramePump> self(this);
    for (auto& then : std::exchange(whenPlanned_, {})) {
        then(true);
        if (!self) return;
    }
}

std::string ZFFramePump::cacheKey(std::size_t item) const {
    const Item& it = items_[item];
    std::string key = pageKey_ + "|" + std::to_string(shared_->width) + "x" +
                      std::to_string(shared_->height) + "|" + it.key;
    // A camera layer's picture depends on its scale and origin, not on which camera or sample asked.
    if (it.layer == "cam") key += "-" + fixed3(it.ref[2]) + "," + fixed3(it.ref[3]) + "," + fixed3(it.ref[4]);
    return key;
}

std::string ZFFramePump::handedKey(std::size_t item) const {
    return cacheKey(item) + "|handed " + std::to_string(shared_->frameWidth) + "x" +
           std::to_string(shared_->frameHeight);
}

bool ZFFramePump::handedWhole(std::size_t item) const {
    std::lock_guard guard(shared_->lock);
    return handedCache_ && item < shared_->direct.size() && shared_->direct[item];
}

std::string ZFFramePump::sampleKey(std::int64_t sample) const {
    const std::int64_t item = shared_->sampleItem[static_cast<std::size_t>(sample)];
    if (item >= 0) return cacheKey(static_cast<std::size_t>(item));
    if (!shared_->layered.empty())
        if (const auto& layers = shared_->layered[static_cast<std::size_t>(sample)]) {
            std::string out = "L|" + cacheKey(static_cast<std::size_t>(layers->under)) + "|" +
                              cacheKey(static_cast<std::size_t>(layers->cam)) + "|" +
                              (layers->over >= 0 ? cacheKey(static_cast<std::size_t>(layers->over)) : "-") + "|";
            for (std::size_t k = 0; k < 4; ++k) out += (k ? "," : "") + fixed3(layers->m[k]);
            return out;
        }
    std::string out = "S";  // sprites: their keys and placements
    for (const Part& part : shared_->parts[static_cast<std::size_t>(sample)]) {
        out += "|" + cacheKey(static_cast<std::size_t>(part.item)) + "@";
        for (double v : part.m) out += std::to_string(v) + ",";
        out += std::to_string(part.a);
    }
    return out;
}

std::string ZFFramePump::frameKey(std::int64_t frame) const {
    std::lock_guard guard(shared_->lock);
    return shared_->frameKey(frame);
}

std::function<std::string(std::int64_t)> ZFFramePump::frameKeys() const {
    return [shared = shared_](std::int64_t frame) {
        std::unique_lock guard(shared->lock);
        const auto n = static_cast<std::int64_t>(shared->sampleItem.size());
        if (n == 0) return std::string();
        const int sub = std::max(1, shared->subframes);
        const std::int64_t last = std::clamp<std::int64_t>(frame * sub + sub - 1, 0, n - 1);
        const std::string which = "the graphics of frame " + std::to_string(frame);
        if (last >= shared->planned) {
            const bool known = shared->changed.wait_for(guard, requestDeadline, [&] {
                return shared->stopped || last < shared->planned;
            });
            if (!known) throw RenderError(which + " were not planned within " +
                                          std::to_string(requestDeadline.count()) + " seconds");
        }
        if (shared->stopped) throw RenderError("graphics capture stopped before " + which + " were keyed");
        return shared->frameKey(frame);
    };
}

std::function<std::int64_t()> ZFFramePump::plannedFrames() const {
    return [shared = shared_] {
        std::lock_guard guard(shared->lock);
        return shared->plannedFrames();
    };
}

QSize ZFFramePump::captureSize() const {
    return {shared_->width, shared_->height};
}

std::vector<ZFFramePump::Part> ZFFramePump::partsOfSample(std::int64_t sample) const {
    if (sample < 0 || sample >= static_cast<std::int64_t>(shared_->parts.size())) return {};
    return shared_->parts[static_cast<std::size_t>(sample)];
}

std::optional<ZFFramePump::Layered> ZFFramePump::layersOfSample(std::int64_t sample) const {
    if (sample < 0 || sample >= static_cast<std::int64_t>(shared_->layered.size())) return std::nullopt;
    return shared_->layered[static_cast<std::size_t>(sample)];
}

std::int64_t ZFFramePump::itemOfSample(std::int64_t sample) const {
    const auto& s = shared_->sampleItem;
    if (s.empty()) return -1;
    return s[static_cast<std::size_t>(
        std::clamp<std::int64_t>(sample, 0, static_cast<std::int64_t>(s.size()) - 1))];
}

ZFFramePump::Stats ZFFramePump::stats() const {
    Stats s = stats_;
    {
        std::lock_guard guard(shared_->lock);
        s.captured = shared_->captured;
        s.fromCache = shared_->fromCache;
        s.byProcesses = shared_->byProcesses;
        s.planned = shared_->planned;
        s.planWaits = shared_->planWaits;
        s.waitSeconds = shared_->waitSeconds;
    }
    for (const auto& v : views_) {
        s.staleGrabs += v->staleGrabs();
        s.earlyLooks += v->earlyLooks();
    }
    return s;
}

void ZFFramePump::schedule() {
    std::vector<std::int64_t> cursors;
    std::vector<std::int64_t> dropped;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->stopped) return;
        cursors = shared_->cursors;
        // Pictures that no request can need any more (as far as the samples planned so far tell).
        const std::int64_t oldest = cursors.empty() ? 0 : *std::min_element(cursors.begin(), cursors.end());
        const auto gone = [&](std::int64_t item) {
            const bool out = shared_->itemLast[static_cast<std::size_t>(item)] < oldest && !shared_->open(item);
            if (out) dropped.push_back(item);
            return out;
        };
        for (auto it = shared_->done.begin(); it != shared_->done.end();)
            it = gone(it->first) ? shared_->done.erase(it) : std::next(it);
        for (auto it = shared_->frames.begin(); it != shared_->frames.end();)
            it = gone(it->first) ? shared_->frames.erase(it) : std::next(it);
        for (auto it = shared_->handed.begin(); it != shared_->handed.end();)
            it = gone(*it) ? shared_->handed.erase(it) : std::next(it);
    }
    // A picture dropped was cached (when it may be): should a later part of the plan show it again, the
    // cache is asked for it first.
    for (const std::int64_t item : dropped) notCached_.erase(static_cast<std::size_t>(item));
    if (scanFrom_.empty()) return;
    // Before the render asks (while it opens its readers), the views capture what its start needs.
    if (cursors.empty()) cursors.push_back(0);
    // The items wanted next: within the window ahead of each request, not held and not in work, the ones
    // closest to their request first.
    std::vector<std::pair<std::int64_t, std::size_t>> wanted;
    std::size_t loads = 0;
    {
        std::lock_guard guard(shared_->lock);
        loads = shared_->loading.size();
        for (const std::int64_t c : cursors) {
            const std::int64_t start = scanFrom_[static_cast<std::size_t>(
                std::clamp<std::int64_t>(c, 0, static_cast<std::int64_t>(scanFrom_.size()) - 1))];
            if (start < 0) continue;
            int seen = 0;
            for (std::size_t k = static_cast<std::size_t>(start); k < items_.size() && seen < ahead_; ++k) {
                if (items_[k].last < c) continue;
                ++seen;
                if (shared_->held(static_cast<std::int64_t>(k)) || inWork_.count(k)) continue;
                wanted.emplace_back(items_[k].first - c, k);
            }
        }
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end(),
                             [](const auto& a, const auto& b) { return a.second == b.second; }),
                 wanted.end());
    std::size_t view = 0;
    const std::size_t maxLoads = workers_.size() * jobsPerWorker;
    for (const auto& [lead, k] : wanted) {
        if (inWork_.count(k)) continue;  // the same item ahead of two requests
        // Whole-page pictures are cached as the renderer takes them, so that a read needs no conversion.
        const bool handed = handedWhole(k);
        const std::string key = !items_[k].cacheable ? std::string() : handed ? handedKey(k) : cacheKey(k);
        bool missed;
        {
            std::lock_guard guard(shared_->lock);
            missed = shared_->missed.count(static_cast<std::int64_t>(k)) > 0;
        }
        // The cache is asked once an item: what it lacks now is captured.
        if (!key.empty() && !missed && !notCached_.count(k) && (handed ? *handedCache_ : *cache_).holds(key)) {
            // Read on a worker: no view needed.
            if (loads >= maxLoads) continue;
            ++loads;
            loadFromCache(k, key, handed);
            continue;
        }
        notCached_.insert(k);
        if (startCapture_) {
            const std::function<void()> start = std::move(startCapture_);
            startCapture_ = nullptr;
            start();
        }
        while (view < views_.size() && busy_[view]) ++view;
        if (view == views_.size()) {
            if (viewsDown_ == static_cast<int>(views_.size()) && !processFor(k)) {
                std::lock_guard guard(shared_->lock);
                shared_->failed[static_cast<std::int64_t>(k)] = viewError_.toStdString();
                shared_->changed.notify_all();
                continue;
            }
            // A worker process's picture comes a little later (through the frame cache): it takes what the
            // views, all busy, cannot.
            if (CaptureProcess* process = processFor(k)) {
                if (loads >= maxLoads) break;
                inWork_.insert(k);
                process->capture(static_cast<std::int64_t>(k), items_[k].time, handedKey(k));
            }
            continue;
        }
        if (loads >= maxLoads) break;  // captures wait for the workers to take their pictures
        capture(view, k);
    }
}

void ZFFramePump::startProcesses(const Setup& setup, const QString& html,
                                 const std::map<std::string, std::filesystem::path>& media,
                                 const std::map<std::string, int>& rotations) {
    if (setup.workerProgram.isEmpty() || setup.processes <= 0 || !handedCache_) return;
    CaptureProcess::Job job;
    job.html = html;
    job.media = media;
    job.rotations = rotations;
    job.width = shared_->width, job.height = shared_->height;
    job.zoom = zoom_;
    job.frameWidth = shared_->frameWidth, job.frameHeight = shared_->frameHeight;
    job.cacheRoot = handedCache_->dir().parent_path();
    job.views = std::clamp(setup.processViews, 1, 8);
    QPointer<ZFFramePump> self(this);
    for (int i = 0; i < std::min(setup.processes, 8); ++i)
        processes_.push_back(std::make_unique<CaptureProcess>(
            setup.workerProgram, job, setup.fonts, [self](std::int64_t item, QString error) {
                if (self) self->capturedByProcess(item, error);
            }));
}

int ZFFramePump::readyProcesses() const {
    return static_cast<int>(std::count_if(processes_.begin(), processes_.end(),
                                          [](const auto& p) { return p->ready(); }));
}

CaptureProcess* ZFFramePump::processFor(std::size_t item) {
    if (processes_.empty() || !items_[item].cacheable || localOnly_.count(item) || !handedWhole(item)) return nullptr;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->missed.count(static_cast<std::int64_t>(item))) return nullptr;
    }
    for (auto& process : processes_)
        if (process->freeSlots() > 0) return process.get();
    return nullptr;
}

void ZFFramePump::capturedByProcess(std::int64_t item, const QString& error) {
    if (item >= 0 && static_cast<std::size_t>(item) < items_.size()) {
        const auto k = static_cast<std::size_t>(item);
        inWork_.erase(k);
        {
            std::lock_guard guard(shared_->lock);
            if (shared_->stopped) return;
        }
        if (!error.isEmpty())
            localOnly_.insert(k);  // the views capture it: a worker's trouble is not the page's
        else {
            loadFromCache(k, handedKey(k), true, true);
            std::lock_guard guard(shared_->lock);
            ++shared_->byProcesses;
        }
    }
    if (timer_ && timer_->isActive()) schedule();
}

void ZFFramePump::loadFromCache(std::size_t item, const std::string& key, bool handed, bool capturedElsewhere) {
    const auto index = static_cast<std::int64_t>(item);
    {
        std::lock_guard guard(shared_->lock);
        shared_->loading.insert(index);
    }
    const auto miss = [](Shared& shared, std::int64_t index) {
        std::lock_guard guard(shared.lock);
        shared.loading.erase(index);
        shared.missed.insert(index);  // the scheduler captures it
    };
    if (handed) {
        post([shared = shared_, cache = handedCache_, index, key, miss, capturedElsewhere] {
            std::optional<Bitmap> frame = cache->loadBitmap(key);
            if (!frame || frame->width != shared->frameWidth || frame->height != shared->frameHeight)
                return miss(*shared, index);
            takeFrame(*shared, index, std::make_shared<Bitmap>(std::move(*frame)), !capturedElsewhere);
        });
        return;
    }
    post([shared = shared_, cache = cache_, index, key] {
        auto picture = cache->load(key);
        if (!picture) {
            std::lock_guard guard(shared->lock);
            shared->loading.erase(index);
            shared->missed.insert(index);  // the scheduler captures it
            return;
        }
        takePicture(*shared, index, std::move(*picture), true);
    });
}

void ZFFramePump::post(std::function<void()> job) {
    WorkerThread& worker = *workers_[nextWorker_++ % workers_.size()];
    worker.run([shared = shared_, job = std::move(job)] {
        {
            std::lock_guard guard(shared->lock);
            if (shared->stopped) return;
        }
        job();
    });
}

void ZFFramePump::takeFrame(Shared& shared, std::int64_t item, std::shared_ptr<Bitmap> frame, bool cached) {
    {
        std::lock_guard guard(shared.lock);
        shared.loading.erase(item);
        if (shared.stopped) return;
        shared.frames[item] = std::move(frame);
        ++(cached ? shared.fromCache : shared.captured);
    }
    shared.changed.notify_all();
}

void ZFFramePump::takePicture(Shared& shared, std::int64_t item, FrameCache::Picture picture, bool cached,
                              const std::function<void(const Bitmap&)>& keep) {
    bool direct;
    {
        std::lock_guard guard(shared.lock);
        if (shared.stopped) return;
        direct = shared.direct[static_cast<std::size_t>(item)];
    }
    std::shared_ptr<Bitmap> frame;
    if (direct) frame = std::make_shared<Bitmap>(shared.handOver(picture));
    if (keep) keep(frame ? *frame : shared.handOver(picture));
    {
        std::lock_guard guard(shared.lock);
        shared.loading.erase(item);
        if (shared.stopped) return;
        if (frame)
            shared.frames[item] = std::move(frame);
        else
            shared.done[item] = std::move(picture);
        ++(cached ? shared.fromCache : shared.captured);
    }
    shared.changed.notify_all();
}

void ZFFramePump::capture(std::size_t view, std::size_t item) {
    const bool handed = handedWhole(item);
    const std::string key = !items_[item].cacheable ? std::string() : handed ? handedKey(item) : cacheKey(item);
    std::function<void(const Bitmap&)> keep;
    if (handed && !key.empty())
        keep = [cache = handedCache_, key](const Bitmap& frame) { cache->storeBitmap(key, frame); };
    busy_[view] = true;
    inWork_.insert(item);
    QPointer<ZFFramePump> self(this);
    auto finish = [self, view, item, key, handed, keep](QImage image, int x, int y, QString error) {
        if (!self) return;
        self->busy_[view] = false;
        self->inWork_.erase(item);
        const auto index = static_cast<std::int64_t>(item);
        {
            std::lock_guard guard(self->shared_->lock);
            if (self->shared_->stopped) return;
            if (!error.isEmpty()) {
                self->shared_->failed[index] = error.toStdString();
                self->shared_->changed.notify_all();
                return;
            }
            self->shared_->loading.insert(index);
        }
        // The picture is copied out of the grab, stored and made ready on a worker, so that the view
        // captures the next item meanwhile.
        self->post([shared = self->shared_, cache = self->cache_, index, key, handed, keep,
                    image = std::move(image), x, y]() mutable {
            if (handed && !image.isNull() && image.format() == QImage::Format_ARGB32_Premultiplied &&
                (shared->frameWidth != shared->width || shared->frameHeight != shared->height)) {
                // Scaled to the frame straight from the grab's pixels: nothing else needs them.
                const PixelsView grab{image.constBits(), static_cast<std::size_t>(image.bytesPerLine()),
                                      image.width(), image.height(), x, y};
                auto frame = std::make_shared<Bitmap>(scaledPixelsBitmap(
                    grab, shared->width, shared->height, shared->frameWidth, shared->frameHeight));
                image = QImage();
                if (keep) keep(*frame);
                return takeFrame(*shared, index, std::move(frame), false);
            }
            FrameCache::Picture picture;
            if (!image.isNull()) picture = pictureOf(image);
            image = QImage();  // the view's scene draws its next picture in place
            picture.x = x, picture.y = y;
            if (!key.empty() && !handed) cache->store(key, picture);
            takePicture(*shared, index, std::move(picture), false, keep);
        });
        self->schedule();
    };
    const Item& it = items_[item];
    if (it.sprite())
        views_[view]->motionSprite(QString::fromStdString(it.solo), it.time, finish);
    else if (!it.layer.empty()) {
        QVariantMap ref;
        if (it.layer == "cam") ref = {{"tx", it.ref[0]}, {"ty", it.ref[1]}, {"s", it.ref[2]}};
        views_[view]->snapshot(
            it.time, "await window.__kvLayer(mode, cam, ref);",
            {{"mode", QString::fromStdString(it.layer)}, {"cam", it.cam}, {"ref", ref}},
            [finish](QImage image, QString error) { finish(std::move(image), 0, 0, std::move(error)); });
    } else
        views_[view]->snapshot(items_[item].time, {}, {}, [finish](QImage image, QString error) {
            finish(std::move(image), 0, 0, std::move(error));
        });
}

FrameRenderer::Overlay ZFFramePump::overlay() {
    std::size_t slot;
    {
        std::lock_guard guard(shared_->lock);
        slot = shared_->cursors.size();
        shared_->cursors.push_back(0);
    }
    const double zoom = zoom_;
    return [shared = shared_, slot, zoom](double t) -> std::optional<Bitmap> {
        std::unique_lock guard(shared->lock);
        if (shared->stopped) throw RenderError("graphics capture stopped");
        const auto n = static_cast<std::int64_t>(shared->sampleItem.size());
        if (n == 0) return std::nullopt;
        // The output frame's samples: one, or its subframes, which are averaged.
        const int sub = std::max(1, shared->subframes);
        const std::int64_t base =
            std::clamp<std::int64_t>(std::llround(t * static_cast<double>(shared->fps)), 0, n - 1);
        shared->cursors[slot] = base;
        std::vector<std::int64_t> samples;
        for (int i = 0; i < sub; ++i) samples.push_back(std::min(n - 1, base + i));
        const auto asked = std::chrono::steady_clock::now();
        // Samples not planned yet: their part of the plan comes while the render goes on.
        if (samples.back() >= shared->planned) {
            ++shared->planWaits;
            const bool known = shared->changed.wait_for(guard, requestDeadline, [&] {
                return shared->stopped || samples.back() < shared->planned;
            });
            if (shared->stopped) throw RenderError("graphics capture stopped");
            if (!known) throw RenderError("graphics capture timed out");
        }
        std::vector<std::int64_t> needed;
        for (const std::int64_t s : samples) {
            const std::int64_t item = shared->sampleItem[static_cast<std::size_t>(s)];
            const auto* layers =
                shared->layered.empty() ? nullptr : &shared->layered[static_cast<std::size_t>(s)];
            if (item >= 0)
                needed.push_back(item);
            else if (layers && *layers) {
                needed.push_back((*layers)->under);
                needed.push_back((*layers)->cam);
                if ((*layers)->over >= 0) needed.push_back((*layers)->over);
            } else
                for (const Part& p : shared->parts[static_cast<std::size_t>(s)]) needed.push_back(p.item);
        }
        const auto failedItem = [&]() -> const std::string* {
            for (const std::int64_t item : needed)
                if (const auto f = shared->failed.find(item); f != shared->failed.end()) return &f->second;
            return nullptr;
        };
        const bool ready = shared->changed.wait_for(guard, requestDeadline, [&] {
            if (shared->stopped || failedItem()) return true;
            return std::all_of(needed.begin(), needed.end(), [&](std::int64_t i) { return shared->ready(i); });
        });
        shared->waitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        if (shared->stopped) throw RenderError("graphics capture stopped");
        if (!ready) throw RenderError("graphics capture timed out");
        if (const std::string* f = failedItem()) throw RenderError(*f);
        struct Layers {
            FrameCache::Picture under, cam;
            std::optional<FrameCache::Picture> over;
            Layered plan;
        };
        using Sample =
            std::variant<FrameCache::Picture, std::vector<std::pair<FrameCache::Picture, Part>>, Layers>;
        std::vector<Sample> taken;
        if (sub == 1 && needed.size() == 1 && shared->direct[static_cast<std::size_t>(needed.front())]) {
            // A whole-page picture, ready as the renderer takes it: handed over without another pass, moved
            // out when this was its last sample and no other request is still before it.
            const std::int64_t item = needed.front();
            auto found = shared->frames.find(item);
            std::shared_ptr<Bitmap> frame = found->second;
            const std::int64_t last = shared->itemLast[static_cast<std::size_t>(item)];
            bool others = false;
            for (std::size_t c = 0; c < shared->cursors.size(); ++c)
                others = others || (c != slot && shared->cursors[c] <= last);
            if (base >= last && !others && !shared->open(item)) {
                shared->frames.erase(found);
                shared->handed.insert(item);
            }
            guard.unlock();
            if (frame.use_count() == 1) return std::move(*frame);
            // Shown again by later samples: a copy, into a buffer that an earlier graphic's user gave back.
            return PixelBuffers::copyOf(*frame);
        }
        for (const std::int64_t s : samples) {
            const std::int64_t item = shared->sampleItem[static_cast<std::size_t>(s)];
            if (item >= 0) {
                taken.emplace_back(shared->done.at(item));
                continue;
            }
            if (!shared->layered.empty())
                if (const auto& layers = shared->layered[static_cast<std::size_t>(s)]) {
                    Layers l{shared->done.at(layers->under), shared->done.at(layers->cam), std::nullopt,
                             *layers};
                    if (layers->over >= 0) l.over = shared->done.at(layers->over);
                    taken.emplace_back(std::move(l));
                    continue;
                }
            std::vector<std::pair<FrameCache::Picture, Part>> parts;
            for (const Part& p : shared->parts[static_cast<std::size_t>(s)])
                parts.emplace_back(shared->done.at(p.item), p);
            taken.emplace_back(std::move(parts));
        }
        const int w = shared->width, h = shared->height;
        guard.unlock();
        std::vector<FrameCache::Picture> pictures;
        for (const Sample& sample : taken) {
            if (const auto* whole = std::get_if<FrameCache::Picture>(&sample))
                pictures.push_back(sub > 1 ? onCanvas(*whole, w, h) : *whole);
            else if (const auto* layers = std::get_if<Layers>(&sample))
                pictures.push_back(
                    composeLayers(layers->under, layers->cam, layers->over, layers->plan, w, h, zoom));
            else
                pictures.push_back(composeSprites(std::get<1>(sample), w, h, zoom));
        }
        return shared->handOver(pictures.size() == 1 ? pictures.front() : average(pictures, w, h));
    };
}

void ZFFramePump::planMotion(const std::optional<MotionOverlay::Frames>& frames, bool sprites,
                             bool moveSprites) {
    const std::size_t n = shared_->sampleItem.size();
    const bool planned = frames && frames->size() == n;
    std::unordered_map<std::string, std::int64_t> byKey;
    const auto add = [&](const std::string& key, double time, std::int64_t sample, const std::string& solo,
                         bool cacheable) {
        return itemOf(items_, byKey, key, sample, [&] {
            Item item;
            item.key = key;
            item.time = time;
            item.first = sample;
            item.solo = solo;
            item.cacheable = cacheable;
            return item;
        });
    };
    shared_->parts.assign(n, {});
    scanFrom_.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const auto sample = static_cast<std::int64_t>(i);
        const double t = static_cast<double>(i) / static_cast<double>(fps_);
        if (!planned) {
            // Without a plan every sample is captured on its own, and not kept beyond this render.
            shared_->sampleItem[i] = scanFrom_[i] = add("t" + std::to_string(i), t, sample, {}, false);
            continue;
        }
        const auto& entries = (*frames)[i];
        const bool isolated =
            std::all_of(entries.begin(), entries.end(), [](const auto& e) { return e.isolated; });
        if (!sprites || !isolated) {
            shared_->sampleItem[i] = scanFrom_[i] =
                add("W" + MotionOverlay::frameKey(entries), t, sample, {}, true);
            continue;
        }
        std::vector<Part> parts;
        for (const MotionOverlay::Entry& e : entries) {
            if (e.m && e.a <= 0 && !e.rest) continue;  // invisible
            const bool moving = e.m && e.rest && e.at && e.c && (e.identity() || moveSprites);
            Part part;
            if (moving) {
                part.item = add("S" + MotionOverlay::spriteKey(*e.rest), *e.at, sample, e.id, true);
                part.m.assign(e.m->begin(), e.m->end());
                part.c = *e.c;
                part.a = e.a;
                ++stats_.layered;
            } else {
                part.item = add("S" + MotionOverlay::spriteKey(e.sig), t, sample, e.id, true);
            }
            parts.push_back(std::move(part));
        }
        shared_->sampleItem[i] = -1;
        std::int64_t from = static_cast<std::int64_t>(items_.size());
        for (const Part& p : parts) from = std::min(from, p.item);
        scanFrom_[i] = from;
        shared_->parts[i] = std::move(parts);
    }
    scan_ = scanFrom_;
    publish(n);
}

void ZFFramePump::setSubframes(int subframes) {
    subframes_ = std::max(1, subframes);
    shared_->subframes = subframes_;
}

}  // namespace kestrune
