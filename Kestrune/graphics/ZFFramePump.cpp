#include "Kestrune/graphics/ZFFramePump.h"

#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineProfile>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/ZFOverlay.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune {

// What the render threads and the main thread share; outlives the pump for functions still held.
struct ZFFramePump::Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
    int width = 0, height = 0;
    std::int64_t fps = 30;
    std::vector<std::int64_t> sampleItem;                        // item index by sample
    std::vector<std::int64_t> itemLast;                          // last sample of each item
    std::unordered_map<std::int64_t, FrameCache::Picture> done;  // captured pictures by item
    std::unordered_map<std::int64_t, std::string> failed;        // capture errors by item
    std::vector<std::int64_t> cursors;  // the sample each overlay function asked last
};

namespace {

constexpr auto requestDeadline = std::chrono::seconds(120);
constexpr std::size_t planChunkSize = 240;

std::string sha256(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += hex[digest[i] >> 4], out += hex[digest[i] & 15];
    return out;
}

FrameCache::Picture pictureOf(const QImage& image) {
    // ARGB32 premultiplied is B, G, R, A in memory on this (little-endian) machine: the cache's layout.
    const QImage p = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto pixels = std::make_shared<FrameCache::Pixels>(p.width(), p.height());
    for (int y = 0; y < p.height(); ++y) std::memcpy(pixels->row(y), p.constScanLine(y), pixels->bytesPerRow);
    return {std::move(pixels), 0, 0};
}

}  // namespace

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
                                 const std::map<std::string, std::filesystem::path>& media) {
    std::string text = "page\n" + html + "\n";
    for (const char* script : {"zf-runtime.js", "kv-fingerprint.js"}) {
        QFile f(QString(KESTRUNE_GRAPHICS_RESOURCES) + "/" + script);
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
    return sha256(text);
}

void ZFFramePump::make(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media,
                       const Setup& setup, std::function<void(std::unique_ptr<ZFFramePump>, QString)> done) {
    if (!doc.graphics) return done(nullptr, {});
    const QSize size(static_cast<int>(doc.format.width), static_cast<int>(doc.format.height));
    auto* scheme = new KVScheme(QString::fromStdString(doc.graphics->html), KVScheme::mediaFrames(media));
    std::unique_ptr<QWebEngineProfile> profile(ZFOverlay::makeProfile(scheme));
    std::vector<std::unique_ptr<ZFOverlay>> views;
    for (int i = 0; i < std::max(1, setup.views); ++i)
        views.push_back(std::make_unique<ZFOverlay>(profile.get(), size));
    auto cache = std::make_shared<FrameCache>(setup.cacheRoot, size.width(), size.height());
    const std::int64_t samples = sampleCount(doc.duration(), doc.format.fps);
    std::unique_ptr<ZFFramePump> pump(new ZFFramePump(
        std::move(profile), std::move(views), std::move(cache), doc.format.fps, samples,
        pageKey(doc.graphics->html, media), setup.ahead > 0 ? setup.ahead : 4 * std::max(1, setup.views)));
    ZFFramePump* raw = pump.get();
    auto holder = std::make_shared<std::unique_ptr<ZFFramePump>>(std::move(pump));
    auto left = std::make_shared<int>(static_cast<int>(raw->views_.size()));
    auto firstError = std::make_shared<QString>();
    for (auto& view : raw->views_)
        view->load([raw, holder, left, firstError, done](const QVariant&, const QString& error) {
            if (!error.isEmpty() && firstError->isEmpty()) *firstError = error;
            if (--*left > 0) return;
            if (!firstError->isEmpty()) return done(nullptr, *firstError);
            raw->plan([holder, done](QString error) {
                if (!error.isEmpty()) return done(nullptr, error);
                done(std::move(*holder), {});
            });
        });
}

ZFFramePump::ZFFramePump(std::unique_ptr<QWebEngineProfile> profile,
                         std::vector<std::unique_ptr<ZFOverlay>> views, std::shared_ptr<FrameCache> cache,
                         std::int64_t fps, std::int64_t samples, std::string pageKey, int ahead)
    : profile_(std::move(profile)),
      views_(std::move(views)),
      cache_(std::move(cache)),
      fps_(fps),
      pageKey_(std::move(pageKey)),
      ahead_(ahead),
      busy_(views_.size(), false),
      shared_(std::make_shared<Shared>()) {
    shared_->fps = fps;
    shared_->width = views_.empty() ? 0 : views_.front()->pixelSize().width();
    shared_->height = views_.empty() ? 0 : views_.front()->pixelSize().height();
    shared_->sampleItem.assign(static_cast<std::size_t>(samples), -1);
    stats_.samples = samples;
    timer_ = new QTimer(this);
    timer_->setInterval(4);
    connect(timer_, &QTimer::timeout, this, &ZFFramePump::schedule);
}

ZFFramePump::~ZFFramePump() {
    tearDown();
    views_.clear();
    profile_.reset();
}

void ZFFramePump::tearDown() {
    {
        std::lock_guard guard(shared_->lock);
        shared_->stopped = true;
        shared_->done.clear();
    }
    shared_->changed.notify_all();
    if (timer_) timer_->stop();
}

void ZFFramePump::plan(std::function<void(QString)> done) {
    if (stats_.samples == 0) return done({});  // a graphic of no length captures nothing
    QPointer<ZFFramePump> self(this);
    views_.front()->initFingerprint(QString::fromStdString(pageKey_), [self, done](QString status) {
        if (!self) return;
        self->stats_.fingerprint = status;
        self->planChunk(0, done);
    });
}

void ZFFramePump::planChunk(std::size_t from, std::function<void(QString)> done) {
    const std::size_t n = shared_->sampleItem.size();
    QVariantList times;
    for (std::size_t i = from; i < std::min(n, from + planChunkSize); ++i)
        times << static_cast<double>(i) / fps_;
    QPointer<ZFFramePump> self(this);
    views_.front()->plan(times, [self, from, n, count = times.size(), done](QVariantList plan,
                                                                            QString error) {
        if (!self) return;
        // A page without a plan (or a plan of another length) captures every sample on its own.
        const bool planned = error.isEmpty() && plan.size() == count;
        std::unordered_map<std::string, std::int64_t> byKey;
        for (std::size_t k = 0; k < self->items_.size(); ++k)
            byKey.emplace(self->items_[k].key, static_cast<std::int64_t>(k));
        for (qsizetype j = 0; j < count; ++j) {
            const auto sample = static_cast<std::int64_t>(from) + j;
            std::string key = planned ? plan[j].toMap().value("key").toString().toStdString() : std::string();
            if (key.empty()) key = "t" + std::to_string(sample);
            auto [it, isNew] = byKey.emplace(key, static_cast<std::int64_t>(self->items_.size()));
            if (isNew)
                self->items_.push_back({key, static_cast<double>(sample) / self->fps_, sample, sample});
            else
                self->items_[static_cast<std::size_t>(it->second)].last = sample;
            self->shared_->sampleItem[static_cast<std::size_t>(sample)] = it->second;
        }
        if (from + planChunkSize < n) return self->planChunk(from + planChunkSize, done);
        {
            std::lock_guard guard(self->shared_->lock);
            self->shared_->itemLast.clear();
            for (const Item& item : self->items_) self->shared_->itemLast.push_back(item.last);
        }
        self->stats_.items = static_cast<std::int64_t>(self->items_.size());
        self->timer_->start();
        done({});
    });
}

std::string ZFFramePump::cacheKey(std::size_t item) const {
    return pageKey_ + "|" + std::to_string(shared_->width) + "x" + std::to_string(shared_->height) + "|" +
           items_[item].key;
}

std::string ZFFramePump::frameKey(std::int64_t frame) const {
    const std::int64_t item = itemOfSample(frame);
    return item < 0 ? std::string() : cacheKey(static_cast<std::size_t>(item));
}

std::int64_t ZFFramePump::itemOfSample(std::int64_t sample) const {
    const auto& s = shared_->sampleItem;
    if (s.empty()) return -1;
    return s[static_cast<std::size_t>(
        std::clamp<std::int64_t>(sample, 0, static_cast<std::int64_t>(s.size()) - 1))];
}

ZFFramePump::Stats ZFFramePump::stats() const {
    Stats s = stats_;
    for (const auto& v : views_) s.staleGrabs += v->staleGrabs();
    return s;
}

void ZFFramePump::schedule() {
    std::vector<std::int64_t> cursors;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->stopped) return;
        cursors = shared_->cursors;
        // Pictures that no request can need any more.
        const std::int64_t oldest = cursors.empty() ? 0 : *std::min_element(cursors.begin(), cursors.end());
        for (auto it = shared_->done.begin(); it != shared_->done.end();)
            it = shared_->itemLast[static_cast<std::size_t>(it->first)] < oldest ? shared_->done.erase(it)
                                                                                 : std::next(it);
    }
    if (cursors.empty()) return;
    for (std::size_t v = 0; v < views_.size(); ++v) {
        if (busy_[v]) continue;
        // The next item to capture: the first one at or after a request, not held and not in work, within
        // the window ahead of that request.
        std::optional<std::size_t> pick;
        std::int64_t lead = 0;
        for (const std::int64_t c : cursors) {
            const std::int64_t start = itemOfSample(c);
            if (start < 0) continue;
            int seen = 0;
            for (std::size_t k = static_cast<std::size_t>(start); k < items_.size() && seen < ahead_; ++k) {
                if (items_[k].last < c) continue;
                ++seen;
                bool held;
                {
                    std::lock_guard guard(shared_->lock);
                    held = shared_->done.count(static_cast<std::int64_t>(k)) ||
                           shared_->failed.count(static_cast<std::int64_t>(k));
                }
                if (held || inWork_.count(k)) continue;
                const std::int64_t l = items_[k].first - c;
                if (!pick || l < lead) pick = k, lead = l;
                break;
            }
        }
        if (!pick) return;
        capture(v, *pick);
    }
}

void ZFFramePump::capture(std::size_t view, std::size_t item) {
    const std::string key = cacheKey(item);
    if (auto cached = cache_->load(key)) {
        ++stats_.fromCache;
        {
            std::lock_guard guard(shared_->lock);
            shared_->done[static_cast<std::int64_t>(item)] = std::move(*cached);
        }
        shared_->changed.notify_all();
        return;
    }
    busy_[view] = true;
    inWork_.insert(item);
    QPointer<ZFFramePump> self(this);
    views_[view]->snapshot(items_[item].time, {}, {}, [self, view, item, key](QImage image, QString error) {
        if (!self) return;
        self->busy_[view] = false;
        self->inWork_.erase(item);
        {
            std::lock_guard guard(self->shared_->lock);
            if (self->shared_->stopped) return;
            if (!error.isEmpty())
                self->shared_->failed[static_cast<std::int64_t>(item)] = error.toStdString();
            else {
                FrameCache::Picture picture = pictureOf(image);
                self->cache_->store(key, picture);
                self->shared_->done[static_cast<std::int64_t>(item)] = std::move(picture);
                ++self->stats_.captured;
            }
        }
        self->shared_->changed.notify_all();
        self->schedule();
    });
}

FrameRenderer::Overlay ZFFramePump::overlay() {
    std::size_t slot;
    {
        std::lock_guard guard(shared_->lock);
        slot = shared_->cursors.size();
        shared_->cursors.push_back(0);
    }
    return [shared = shared_, slot](double t) -> std::optional<Bitmap> {
        std::unique_lock guard(shared->lock);
        if (shared->stopped) throw RenderError("graphics capture stopped");
        const auto n = static_cast<std::int64_t>(shared->sampleItem.size());
        if (n == 0) return std::nullopt;
        const std::int64_t sample =
            std::clamp<std::int64_t>(std::llround(t * static_cast<double>(shared->fps)), 0, n - 1);
        shared->cursors[slot] = sample;
        const std::int64_t item = shared->sampleItem[static_cast<std::size_t>(sample)];
        const bool ready = shared->changed.wait_for(guard, requestDeadline, [&] {
            return shared->stopped || shared->done.count(item) || shared->failed.count(item);
        });
        if (shared->stopped) throw RenderError("graphics capture stopped");
        if (!ready) throw RenderError("graphics capture timed out");
        if (const auto f = shared->failed.find(item); f != shared->failed.end()) throw RenderError(f->second);
        const FrameCache::Picture picture = shared->done.at(item);
        const int w = shared->width, h = shared->height;
        guard.unlock();
        return pictureBitmap(picture, w, h);
    };
}

}  // namespace kestrune
