#include "Kestrune/graphics/ZFOverlay.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>

#include "Kestrune/graphics/CaptureRequestGuard.h"
#include "Kestrune/graphics/DrawnPicture.h"
#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/WebRTCBlock.h"

namespace kestrune {

namespace {

constexpr int stampCells = 24;

// The page's address tells the runtimes the captured area and the stamp strip below it, in CSS pixels, and
// the capture pixels per page pixel. With the browser's zoom, CSS pixels are that many device pixels.
QUrl pageUrl(QUrl page, QSize size, double zoom, double pageZoom) {
    page.setFragment(QString("w=%1&h=%2&s=%3&z=%4")
        .arg(std::lround(size.width() / pageZoom))
        .arg(std::lround(size.height() / pageZoom))
        .arg(ZFOverlay::stripHeight / pageZoom, 0, 'g', 17)
        .arg(zoom, 0, 'g', 17));
    return page;
}

// The end of a seek, after the stamp is painted: a frame asked for, not waited for; the program waits for
// the view's own next picture instead (a round trip to the page less, and no fixed two animation frames).
const QString askFrame = QStringLiteral("raf(() => {});");

bool nearWhole(double v) {
    return std::fabs(v - std::round(v)) < 1e-6;
}

}  // namespace

QWebEngineProfile* ZFOverlay::makeProfile(KVScheme* scheme, QObject* parent) {
    auto* profile = new QWebEngineProfile(parent);  // no storage name: off the record
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setUrlRequestInterceptor(new CaptureRequestGuard(profile));
    WebRTCBlock::install(*profile);  // peer connections pass by the request guard
    scheme->setParent(profile);
    profile->installUrlSchemeHandler("kv", scheme);
    return profile;
}

ZFOverlay::ZFOverlay(QWebEngineProfile* profile, QSize pixelSize, QObject* parent)
    : QObject(parent), pixelSize_(pixelSize), view_(std::make_unique<QWebEngineView>()) {
    auto* page = new QWebEnginePage(profile, view_.get());
    page->setBackgroundColor(Qt::transparent);
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    view_->setPage(page);
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->setAttribute(Qt::WA_TranslucentBackground);
    view_->setStyleSheet("background: transparent");
    const qreal dpr = view_->devicePixelRatioF() > 0 ? view_->devicePixelRatioF() : 1.0;
    view_->resize(static_cast<int>(std::ceil(pixelSize.width() / dpr)),
                  static_cast<int>(std::ceil((pixelSize.height() + stripHeight) / dpr)));
    view_->show();
}

ZFOverlay::~ZFOverlay() {
    // The page answers its pending script calls while it goes; they see a view that is gone.
    std::unique_ptr<QWebEngineView> view = std::move(view_);
    view.reset();
}

void ZFOverlay::setPageZoom(double zoom) {
    pageZoom_ = zoom > 0 ? zoom : 1;
    zoom_ = pageZoom_;
    view_->page()->setZoomFactor(pageZoom_);
}

bool ZFOverlay::sharedPictures() const {
    return !surface_.isNull();
}

QImage ZFOverlay::viewPicture(const QRect& rect) const {
    if (sharedPictures()) {
        // The picture the view's scene last drew, shared rather than rendered again; the scene's grab (a
        // second render of the scene) when the widget does not draw it as one picture.
        auto* self = const_cast<ZFOverlay*>(this);
        self->grabbing_ = true;  // the paint of the taking itself is not the page's
        QImage image = drawnPicture(*surface_);
        self->grabbing_ = false;
        if (image.isNull() || image.size() != surface_->size() * surface_->devicePixelRatioF()) {
            ++self->sceneGrabs_;
            image = surface_->grabFramebuffer();
        }
        if (!image.isNull()) {
            image.setDevicePixelRatio(1.0);
            if (rect.isNull()) return image;
            const qreal dpr = view_->devicePixelRatioF() > 0 ? view_->devicePixelRatioF() : 1.0;
            const QRect r(std::lround(rect.x() * dpr), std::lround(rect.y() * dpr), std::lround(rect.width() * dpr),
                          std::lround(rect.height() * dpr));
            return image.copy(r);
        }
    }
    auto* self = const_cast<ZFOverlay*>(this);
    self->grabbing_ = true;  // the paints of the grab itself are not the page's
    QImage image = (rect.isNull() ? view_->grab() : view_->grab(rect)).toImage();
    self->grabbing_ = false;
    return image;
}

QImage ZFOverlay::grabNow() const {
    QImage image = viewPicture({});
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

void ZFOverlay::watchFrames() {
    // The page is drawn by a child widget that the view makes for its first page.
    for (QWidget* w : view_->findChildren<QWidget*>()) {
        w->removeEventFilter(this);
        w->installEventFilter(this);
        if (auto* quick = qobject_cast<QQuickWidget*>(w)) surface_ = quick;
    }
}

bool ZFOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && !grabbing_) {
        ++framesShown_;
        if (nextFrame_) {
            // After the paint has been handled, so that a grab sees it.
            QTimer::singleShot(0, this, [then = std::move(nextFrame_)] { then(true); });
            nextFrame_ = nullptr;
        }
        // Pictures are taken from the scene itself: painting it into the hidden window is wasted work.
        if (watched == surface_ && sharedPictures()) return true;
    }
    return QObject::eventFilter(watched, event);
}

void ZFOverlay::onNextFrame(int fallbackMs, std::function<void(bool)> then) {
    auto once = std::make_shared<std::function<void(bool)>>(std::move(then));
    auto fire = [once](bool drawn) {
        if (!*once) return;
        auto f = std::move(*once);
        *once = nullptr;
        f(drawn);
    };
    nextFrame_ = fire;
    const long long wait = ++frameWaits_;
    QTimer::singleShot(fallbackMs, this, [this, fire, wait] {
        if (wait == frameWaits_) nextFrame_ = nullptr;  // a later wait keeps its own
        fire(false);
    });
}

long long ZFOverlay::readStamp(const QImage& picture, int captureHeight) {
    const int y = captureHeight + stripHeight / 2;
    const int cell = std::max(1, std::min(stripHeight, picture.width() / stampCells));
    if (y >= picture.height() || stampCells * cell > picture.width()) return -1;
    long long seq = 0;
    for (int i = 0; i < stampCells; ++i) {
        const QRgb p = picture.pixel(i * cell + cell / 2, y);
        const bool on = qRed(p) > 200 && qGreen(p) < 55 && qBlue(p) > 200;
        const bool off = qRed(p) < 55 && qGreen(p) > 200 && qBlue(p) < 55;
        if ((!on && !off) || qAlpha(p) < 250) return -1;
        if (on) seq |= 1LL << i;
    }
    return seq;
}

void ZFOverlay::load(Done done) {
    QPointer<ZFOverlay> self(this);
    auto finished = std::make_shared<bool>(false);
    auto timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [finished, done, timer] {
        timer->deleteLater();
        if (*finished) return;
        *finished = true;
        done({}, "The graphics page did not load in time");
    });
    connect(
        view_->page(), &QWebEnginePage::loadFinished, this,
        [self, finished, done, timer](bool ok) {
            if (*finished || !self || !self->view_) return;
            *finished = true;
            timer->stop();
            timer->deleteLater();
            if (!ok) return done({}, "The graphics page failed to load");
            self->view_->page()->setZoomFactor(self->pageZoom_);
            self->watchFrames();
            self->pollReady(readyChecks, done);
        },
        Qt::SingleShotConnection);
    timer->start(loadDeadlineMs);
    view_->page()->load(pageUrl(page_, pixelSize_, zoom_, pageZoom_));
}

void ZFOverlay::pollReady(int left, Done done) {
    QPointer<ZFOverlay> self(this);
    view_->page()->runJavaScript(
        "Boolean(window.__renderReady && window.__player && window.__player.renderSeek)",
        [self, left, done](const QVariant& v) {
            if (!self || !self->view_) return;
            if (v.typeId() == QMetaType::Bool && v.toBool()) return done(true, {});
            if (left <= 1) return done({}, "The graphics never became ready");
            QTimer::singleShot(readyIntervalMs, self, [self, left, done] {
                if (self && self->view_) self->pollReady(left - 1, done);
            });
        });
}

void ZFOverlay::callAsync(const QString& body, const QVariantMap& args, Done done) {
    static const QRegularExpression identifier("^[A-Za-z_$][A-Za-z0-9_$]*$");
    QStringList names;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (!identifier.match(it.key()).hasMatch()) return done({}, "bad argument name " + it.key());
        names << it.key();
    }
    const long long id = ++calls_;
    const QString json =
        QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(args)).toJson(QJsonDocument::Compact));
    // Joined piece by piece: the body and the arguments are the page's and the AI's text, and a
    // placeholder substitution over them would find placeholders inside them.
    const QString key = QString::number(id);
    const QString script = QStringLiteral("(function(){const box=(window.__kvCalls=window.__kvCalls||{});"
                                          "(async function({") +
                           names.join(',') + QStringLiteral("}){\n") + body + QStringLiteral("\n})(") + json +
                           QStringLiteral(").then(v=>{box[") + key +
                           QStringLiteral("]={ok:true,v:v===undefined?null:v};},e=>{box[") + key +
                           QStringLiteral("]={ok:false,e:String(e&&e.message||e)};});return true;})()");
    QPointer<ZFOverlay> self(this);
    auto started = std::make_shared<qint64>(QDateTime::currentMSecsSinceEpoch());
    view_->page()->runJavaScript(script, [self, id, done, started](const QVariant&) {
        if (!self || !self->view_) return;
        // Polls for the settled promise: a round trip to the page every 2 ms.
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [self, id, done, started, poll] {
            if (!self || !self->view_) return;
            self->view_->page()->runJavaScript(
                QString("(function(){const b=window.__kvCalls;const r=b&&b[%1];if(!r)return null;delete "
                        "b[%1];return r;})()")
                    .arg(id),
                [self, done, started, poll](const QVariant& v) {
                    if (!self || !self->view_) return;
                    const QVariantMap r = v.toMap();
                    if (r.contains("ok")) {
                        *poll = nullptr;  // breaks the cycle
                        return r.value("ok").toBool() ? done(r.value("v"), {})
                                                      : done({}, r.value("e").toString());
                    }
                    if (QDateTime::currentMSecsSinceEpoch() - *started > callDeadlineMs) {
                        auto keep = *poll;
                        *poll = nullptr;
                        return done({}, "The graphics page did not answer in time");
                    }
                    QTimer::singleShot(2, self, [p = *poll] {
                        if (p) p();
                    });
                });
        };
        (*poll)();
    });
}

void ZFOverlay::snapshot(double t, const QString& script, const QVariantMap& args, Grabbed done) {
    QVariantMap a = args;
    a["t"] = t;
    const long long seq = ++seq_ & ((1LL << stampCells) - 1);
    a["kvSeq"] = seq;
    const QString body = QString(
                             "if (window.__motion) window.__motion.solo(null);\n"
                             "await window.__player.renderSeek(t);\n"
                             "if (typeof window.seek === \"function\") await window.seek(t);\n") +
                         script +
                         "\nif (window.__kvStamp) window.__kvStamp(kvSeq);"
                         "\nconst raf = window.__kvRealRAF || requestAnimationFrame;"
                         "\n" + askFrame + "\nreturn true;";
    QPointer<ZFOverlay> self(this);
    const bool layered = !script.isEmpty();
    callAsync(body, a, [self, seq, done, layered](const QVariant&, const QString& error) {
        if (!self || !self->view_) return;
        if (!error.isEmpty()) return done({}, error);
        self->awaitPicture(seq, [self, done, layered](QImage picture, QString error) {
            if (self && self->view_ && layered)
                self->view_->page()->runJavaScript("window.__kvLayerRestore && window.__kvLayerRestore()");
            done(std::move(picture), std::move(error));
        });
    });
}

void ZFOverlay::awaitPicture(long long seq, Grabbed done) {
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    // The view may have drawn the seek's picture while the call's answer came back: looking costs nothing
    // when pictures are shared with the view's scene.
    if (sharedPictures())
        if (QImage picture = pictureOf(seq); !picture.isNull()) return done(std::move(picture), {});
    QPointer<ZFOverlay> self(this);
    onNextFrame(16, [self, seq, since, done](bool drawn) {
        if (self && self->view_) self->grabChecked(seq, since, drawn, 0, done);
    });
}

long long ZFOverlay::shownStamp() {
    // Only the strip: a few rows instead of the whole picture.
    const qreal dpr = view_->devicePixelRatioF() > 0 ? view_->devicePixelRatioF() : 1.0;
    const double top = pixelSize_.height() / dpr;
    if (top != std::floor(top)) return -1;  // the strip does not start on a whole point
    QImage strip = viewPicture(
        QRect(0, static_cast<int>(top), view_->width(), static_cast<int>(std::ceil(stripHeight / dpr))));
    strip.setDevicePixelRatio(1.0);
    return readStamp(strip, 0);
}

QImage ZFOverlay::pictureOf(long long seq) {
    // A picture shared with the view's scene costs nothing: its own strip is read at once. A painted grab
    // reads the strip alone first and grabs the whole view once it shows this seek (or cannot be read
    // there), its own strip checked again.
    const long long shown = sharedPictures() ? seq : shownStamp();
    if (shown != seq && shown >= 0) return {};
    QImage unscaled = grabNow();
    unscaled.setDevicePixelRatio(1.0);
    if (unscaled.width() < pixelSize_.width() || unscaled.height() < pixelSize_.height() ||
        readStamp(unscaled, pixelSize_.height()) != seq)
        return {};
    // The captured area without the strip, over the grab's own pixels (kept alive by the picture).
    auto* keep = new QImage(std::move(unscaled));
    return QImage(keep->constBits(), pixelSize_.width(), pixelSize_.height(), keep->bytesPerLine(), keep->format(),
                  [](void* p) { delete static_cast<QImage*>(p); }, keep);
}

void ZFOverlay::grabChecked(long long seq, qint64 since, bool drawn, int looks, Grabbed done) {
    if (QImage picture = pictureOf(seq); !picture.isNull()) return done(std::move(picture), {});
    // A loaded machine can hold a picture back for a long time; only a picture of the wrong sample is
    // never taken.
    if (QDateTime::currentMSecsSinceEpoch() - since > staleDeadlineMs)
        return done({}, "The graphics picture did not show its sample");
    // The view drew a picture of an earlier sample: the page is asked for another frame. Without a picture
    // drawn yet, the seek's frame is on its way (the web engine takes longer than a frame's time to draw a
    // large page): it is looked for again, and asked for only after a while without one.
    if (drawn)
        ++staleGrabs_;
    else
        ++earlyLooks_;
    if (drawn || ++looks % quietLooks == 0) {
        looks = 0;
        view_->page()->runJavaScript("new Promise(r => (window.__kvRealRAF || requestAnimationFrame)(r))");
    }
    QPointer<ZFOverlay> self(this);
    onNextFrame(16, [self, seq, since, looks, done](bool drawnNow) {
        if (self && self->view_) self->grabChecked(seq, since, drawnNow, looks, done);
    });
}

int ZFOverlay::spriteGrid(double pointsPerPixel, double pixelsPerPagePixel) {
    for (int n = 1; n <= 4096; ++n)
        if (nearWhole(pointsPerPixel * n) && nearWhole(n / pixelsPerPagePixel)) return n;
    return 1;
}

QRect ZFOverlay::spriteRect(const std::array<double, 4>& b, double k, int g, QSize size) {
    const auto [x, y, w, h] = b;
    const int left = std::max(0, g * static_cast<int>(std::floor((k * x - spriteMargin) / g)));
    const int top = std::max(0, g * static_cast<int>(std::floor((k * y - spriteMargin) / g)));
    const int right =
        std::min(size.width(), g * static_cast<int>(std::ceil((k * (x + w) + spriteMargin) / g)));
    const int bottom =
        std::min(size.height(), g * static_cast<int>(std::ceil((k * (y + h) + spriteMargin) / g)));
    if (left >= right || top >= bottom) return {};
    return QRect(left, top, right - left, bottom - top);
}

void ZFOverlay::motionSprite(const QString& id, double t, Sprite done) {
    const long long seq = ++seq_ & ((1LL << stampCells) - 1);
    const QString body =
        "const m = window.__motion;\n"
        "m.solo(id);\n"
        "await m.seek(t);\n"
        "const b = m.bounds([id])[0];\n"
        "if (window.__kvStamp) window.__kvStamp(kvSeq);\n"
        "const raf = window.__kvRealRAF || requestAnimationFrame;\n" + askFrame + "\n"
        "return b && b.visual ? [b.visual.x, b.visual.y, b.visual.w, b.visual.h] : null;";
    QPointer<ZFOverlay> self(this);
    callAsync(body, {{"id", id}, {"t", t}, {"kvSeq", seq}},
              [self, seq, done](const QVariant& v, const QString& error) {
                  if (!self || !self->view_) return;
                  if (!error.isEmpty()) return done({}, 0, 0, error);
                  const QVariantList list = v.toList();
                  if (v.typeId() != QMetaType::QVariantList || list.size() != 4) return done({}, 0, 0, {});
                  std::array<double, 4> b{};
                  for (int i = 0; i < 4; ++i) {
                      bool ok = false;
                      b[static_cast<std::size_t>(i)] = list[i].toDouble(&ok);
                      if (!ok || !std::isfinite(b[static_cast<std::size_t>(i)])) return done({}, 0, 0, {});
                  }
                  if (!(b[2] > 0) || !(b[3] > 0)) return done({}, 0, 0, {});
                  const double dpr =
                      self->view_->devicePixelRatioF() > 0 ? self->view_->devicePixelRatioF() : 1.0;
                  const int grid = spriteGrid(1.0 / dpr, self->zoom_);
                  const QRect rect = spriteRect(b, self->zoom_, grid, self->pixelSize_);
                  if (rect.isEmpty()) return done({}, 0, 0, {});
                  self->awaitPicture(seq, [done, rect](QImage picture, QString error) {
                      if (!error.isEmpty()) return done({}, 0, 0, error);
                      done(picture.copy(rect), rect.x(), rect.y(), {});
                  });
              });
}

void ZFOverlay::initFingerprint(const QString& src, std::function<void(QString)> done) {
    QFile file(QString::fromStdString((KVScheme::resourceFolder() / "kv-fingerprint.js").string()));
    if (!file.open(QIODevice::ReadOnly)) return done("helper missing");
    const QString text = QString::fromUtf8(file.readAll());
    QPointer<ZFOverlay> self(this);
    callAsync(text + "\nreturn window.__kvFingerprintInit(src);", {{"src", src}},
              [done](const QVariant& v, const QString& error) {
                  if (!error.isEmpty()) return done("helper failed: " + error);
                  done(v.typeId() == QMetaType::QString ? v.toString() : QString("no result"));
              });
}

void ZFOverlay::plan(const QVariantList& times, std::function<void(QVariantList, QString)> done) {
    callAsync("return window.__kvPlan(times);", {{"times", times}},
              [done](const QVariant& v, const QString& error) {
                  if (!error.isEmpty()) return done({}, error);
                  QVariantList out;
                  for (const QVariant& item : v.toList())
                      if (item.typeId() == QMetaType::QVariantMap) out << item;
                  done(out, {});
              });
}

void ZFOverlay::cams(std::function<void(QVariantList, QString)> done) {
    callAsync("return window.__kvCams ? window.__kvCams() : [];", {},
              [done](const QVariant& v, const QString& error) {
                  if (!error.isEmpty()) return done({}, error);
                  done(v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList(), {});
              });
}

}  // namespace kestrune
