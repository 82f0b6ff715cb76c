/*
 * Draws a caption word into a picture on a worker thread and shows that picture as a scene graph
 * texture. A setter that changes a value runs changed(), which measures the word, signals and
 * calls redraw(); redraw() raises generation_ and asks for a polish. updatePolish() then copies
 * the look and starts draw() on a thread, take() receives the picture back on the application's
 * thread, and updatePaintNode() uploads it. The three generation numbers tie a picture to the look
 * it was drawn from, so a picture of an outdated look is dropped instead of shown.
 */
#include "Kestrune/catalogs/CaptionWord.h"

#include "Kestrune/catalogs/BundledFonts.h"
#include "KestruneCore/image/RasterBlur.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrune {

namespace {

constexpr qreal outlineOffset = 1.5;
constexpr qreal boxRadius = 4;

// The picture's alpha in the colour `colour` (its own alpha kept), times `opacity`.
QImage tinted(const QImage& shape, const QColor& colour, qreal opacity) {
    QImage out(shape.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(shape.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), shape);
    // SourceIn keeps the fill only where the picture already has alpha and multiplies the two. A
    // half covered edge pixel (alpha 128) filled at opacity 0.6 ends near alpha 77.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QColor c = colour;
    c.setAlphaF(float(c.alphaF() * opacity));
    p.fillRect(out.rect(), c);
    return out;
}

// The picture's alpha blurred with a Gaussian of `sigma` device pixels, as a picture of black.
QImage blurredShape(const QImage& shape, double sigma) {
    const int w = shape.width(), h = shape.height();
    std::vector<float> plane(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        // The rows are read as 32-bit pixels, so `shape` must be in a 32-bit ARGB format. Only the
        // alpha is used, which premultiplying leaves as it is.
        const QRgb* row = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        for (int x = 0; x < w; ++x) plane[size_t(y) * size_t(w) + size_t(x)] = float(qAlpha(row[x])) / 255.f;
    }
    Graphics::blurPlane(plane, w, h, sigma, Graphics::RasterEdge::transparent);
    QImage out(shape.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(shape.devicePixelRatio());
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Rounding and the clamp keep a blurred value slightly outside 0 to 1 from wrapping
            // into another alpha.
            const int a = std::clamp(int(std::lround(plane[size_t(y) * size_t(w) + size_t(x)] * 255.f)), 0, 255);
            row[x] = qRgba(0, 0, 0, a);
        }
    }
    return out;
}

// The threads the words are drawn on, a few so that a gallery's words never take the whole machine.
QThreadPool& drawingThreads() {
    // Made at the first use and not deleted; the post routine below empties it instead. Waiting
    // drawings are dropped there, and the one or two already running are waited for.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(2000);
        // No word is drawn while the application (and its fonts) goes.
        qAddPostRoutine([] {
            drawingThreads().clear();
            drawingThreads().waitForDone();
        });
        return p;
    }();
    return *pool;
}

// The item's node: the picture's texture, kept until the next picture replaces it.
struct WordNode : QSGNode {
    // A child node, deleted along with this one. It does not own its texture, so `texture` has to
    // live as long as the image node points to it.
    QSGImageNode* image = nullptr;
    std::unique_ptr<QSGTexture> texture;
};

// Takes a colour or a colour's text. A missing or unreadable value becomes transparent, which
// callers recognise by its alpha of 0.
QColor colourIn(const QVariantMap& style, const char* key) {
    const QVariant value = style.value(QLatin1String(key));
    QColor c = value.value<QColor>();
    if (!c.isValid()) c = QColor(value.toString());
    return c.isValid() ? c : QColor(Qt::transparent);
}

QFont::Weight weightOf(const QString& name) {
    if (name == QLatin1String("black")) return QFont::Black;
    if (name == QLatin1String("heavy")) return QFont::ExtraBold;
    if (name == QLatin1String("bold")) return QFont::Bold;
    return QFont::Normal;
}

QFont fontOf(const QVariantMap& style, const QString& fallbackFamily, qreal sizeScale, qreal fit) {
    const BundledFonts::Face face = BundledFonts::face(style.value(QStringLiteral("font")).toString(), fallbackFamily);
    QFont f(face.family);
    const double size = style.value(QStringLiteral("size"), 26).toDouble();
    // Pixel sizes are whole numbers and must be above 0. Size 26 at scale 1 and fit 0.75 gives
    // 19.5, drawn at 20.
    f.setPixelSize(std::max(1, int(std::lround(size * sizeScale * fit))));
    f.setWeight(weightOf(style.value(QStringLiteral("weight")).toString()));
    f.setItalic(face.italic || style.value(QStringLiteral("italic")).toBool());
    return f;
}

QString shownTextOf(const QVariantMap& style, const QString& text) {
    return style.value(QStringLiteral("upper")).toBool() ? text.toUpper() : text;
}

}  // namespace

// What the picture is drawn from, taken on the window's thread for a drawing thread.
struct CaptionWord::Look {
    QVariantMap style;
    QString text;
    bool active = false;
    qreal sizeScale = 1;
    qreal fit = 1;
    QString fallbackFamily;
    // The whole item including the bleed, not just the word's box.
    QSizeF size;
};

CaptionWord::CaptionWord(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag Qt Quick does not call updatePaintNode().
    setFlag(ItemHasContents);
}

void CaptionWord::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone keeps the picture; only another size needs a new one.
    if (newGeometry.size() != oldGeometry.size()) redraw();
}

void CaptionWord::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // Drawn only once it is in a window (at the window's pixel ratio) and shown.
    if (change == ItemSceneChange || change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged)
        redraw();
}

void CaptionWord::setCaptionStyle(const QVariantMap& style) {
    if (style == style_) return;
    style_ = style;
    changed();
}

void CaptionWord::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    changed();
}

void CaptionWord::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    changed();
}

void CaptionWord::setSizeScale(qreal scale) {
    // Written as a negated comparison so that NaN is refused along with zero and negative scales.
    if (scale == sizeScale_ || !(scale > 0)) return;
    sizeScale_ = scale;
    changed();
}

void CaptionWord::setFit(qreal fit) {
    fit = std::clamp<qreal>(std::isfinite(fit) ? fit : 1, 0.5, 1);
    if (fit == fit_) return;
    fit_ = fit;
    // textAdvance() and padding() do not depend on the fit, so metricsChanged stays silent. A
    // binding that works out the fit from them is therefore not set off again by its own result.
    changed(false);
}

void CaptionWord::setFallbackFamily(const QString& family) {
    if (family == fallbackFamily_) return;
    fallbackFamily_ = family;
    changed();
}

void CaptionWord::changed(bool metricsToo) {
    const QFontMetricsF metrics(font(fit_));
    const bool boxed = style_.value(QStringLiteral("boxed")).toBool();
    // The size draw() later takes apart again: a boxed word with an advance of 100 asks for 100 +
    // 10 + 40 = 150, an unboxed one for 140.
    setImplicitSize(metrics.horizontalAdvance(shownText()) + padding() + 2 * bleed(),
                    metrics.height() + (boxed ? 4 : 0) + 2 * bleed());
    emit lookChanged();
    if (metricsToo) emit metricsChanged();
    // Needed even when the size changed too, since a new colour or the active state can leave the
    // geometry as it was.
    redraw();
}

void CaptionWord::redraw() {
    ++generation_;
    // Polishing happens once before the next frame, so several property changes in a row start a
    // single drawing.
    polish();
}

// Starts a drawing only when one can be shown and none for this generation is under way. A hidden,
// windowless or empty item returns here; itemChange() and geometryChange() ask again when that
// changes.
void CaptionWord::updatePolish() {
    if (!window() || !isVisible() || width() <= 0 || height() <= 0 || pending_ == generation_) return;
    if (!shown_.isNull() && shownGeneration_ == generation_) return;
    pending_ = generation_;
    const quint64 generation = generation_;
    const qreal ratio = window()->effectiveDevicePixelRatio();
    QPointer<CaptionWord> self(this);
    // The thread works only on copies and the static draw(). `self` is merely carried along and is
    // looked into back on the application's thread, because the item may be deleted while the word
    // is being drawn.
    drawingThreads().start([self, look = look(), ratio, generation] {
        QImage picture = draw(look, ratio);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // Posted to the application object, not to the item, which may be gone by then.
        QMetaObject::invokeMethod(
            app,
            [self, generation, picture = std::move(picture)] {
                if (self) self->take(generation, picture);
            },
            Qt::QueuedConnection);
    });
}

void CaptionWord::take(quint64 generation, const QImage& picture) {
    // A later drawing has been started since, and its picture is the one awaited. If 5 was being
    // drawn when a polish started 6, pending_ is 6 and the picture of 5 ends here.
    if (generation != pending_) return;
    pending_ = 0;
    if (generation != generation_) {
        // Changed while drawing: the newer look is drawn next.
        polish();
        return;
    }
    shown_ = picture;
    shownGeneration_ = generation;
    // Tells updatePaintNode() to upload a texture; later updates with the same picture reuse the
    // one it has.
    shownChanged_ = true;
    update();
}

// Runs while the scene graph synchronises, with the item's own thread held, so shown_ and
// shownChanged_ can be used without a lock.
QSGNode* CaptionWord::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<WordNode*>(old);
    if (shown_.isNull() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new WordNode;
        node->image = window()->createImageNode();
        node->image->setFiltering(QSGTexture::Linear);
        node->appendChildNode(node->image);
        // A fresh node has no texture, even if this picture was uploaded before for a node that
        // has since been dropped.
        shownChanged_ = true;
    }
    if (shownChanged_) {
        std::unique_ptr<QSGTexture> texture(window()->createTextureFromImage(shown_));
        // The image node gets the new texture before the assignment below frees the old one, so it
        // does not point to a deleted texture in between.
        node->image->setTexture(texture.get());
        node->texture = std::move(texture);
        shownChanged_ = false;
    }
    const qreal ratio = shown_.devicePixelRatio();
    // Sized by the picture, not by the item: 300 device pixels at ratio 2 cover 150. After a
    // resize the old picture keeps its proportions until the new one arrives.
    node->image->setRect(QRectF(0, 0, shown_.width() / ratio, shown_.height() / ratio));
    return node;
}

QString CaptionWord::shownText() const {
    return shownTextOf(style_, text_);
}

QColor CaptionWord::colour(const char* key) const {
    return colourIn(style_, key);
}

bool CaptionWord::has(const char* key) const {
    return style_.value(QLatin1String(key)).toBool();
}

qreal CaptionWord::padding() const {
    return style_.value(QStringLiteral("boxed")).toBool() ? 10 : 0;
}

qreal CaptionWord::textAdvance() const {
    return QFontMetricsF(font(1)).horizontalAdvance(shownText());
}

QFont CaptionWord::font(qreal fit) const {
    return fontOf(style_, fallbackFamily_, sizeScale_, fit);
}

CaptionWord::Look CaptionWord::look() const {
    return {style_, text_, active_, sizeScale_, fit_, fallbackFamily_, size()};
}

// Draws at once on the calling thread, past the pool and the generations.
QImage CaptionWord::picture(qreal ratio) const {
    return draw(look(), ratio);
}

// Static and fed by a Look alone, so it can run on any thread. The layers build up in order: box
// and text, then the outline behind them, then the glow behind all of that.
QImage CaptionWord::draw(const Look& look, qreal ratio) {
    const qreal width = look.size.width(), height = look.size.height();
    // Rounded up so that a fractional size loses no edge: 100.5 at ratio 1.5 is 150.75, hence 151
    // pixels.
    const int w = int(std::ceil(width * ratio)), h = int(std::ceil(height * ratio));
    if (w <= 0 || h <= 0) return {};
    const auto colour = [&](const char* key) { return colourIn(look.style, key); };
    const auto has = [&](const char* key) { return look.style.value(QLatin1String(key)).toBool(); };
    QImage word(w, h, QImage::Format_ARGB32_Premultiplied);
    // Set before a painter opens, so that everything below is placed in item units rather than
    // device pixels.
    word.setDevicePixelRatio(ratio);
    word.fill(Qt::transparent);
    const QFont f = fontOf(look.style, look.fallbackFamily, look.sizeScale, look.fit);
    const QFontMetricsF metrics(f);
    const QString shown = shownTextOf(look.style, look.text);
    const QRectF box(bleed(), bleed(), width - 2 * bleed(), height - 2 * bleed());
    {
        // The painter must end with this block, before the finished word is copied and tinted
        // below.
        QPainter p(&word);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QColor fill = colour(look.active ? "nowBg" : "bg");
        if (fill.alpha() > 0) {
            QPainterPath rounded;
            rounded.addRoundedRect(box, boxRadius, boxRadius);
            p.fillPath(rounded, fill);
        }
        p.setFont(f);
        p.setPen(colour(look.active ? "nowText" : "base"));
        const qreal textWidth = metrics.horizontalAdvance(shown);
        // drawText() wants the left end of the baseline, hence the ascent. With the implicit size
        // of a boxed word this leaves 5 on each side of the text and 2 above and below.
        const QPointF baseline(box.left() + (box.width() - textWidth) / 2,
                               box.top() + (box.height() - metrics.height()) / 2 + metrics.ascent());
        p.drawText(baseline, shown);
    }
    // The outline: the word (and its box) twice in the outline colour, behind it.
    QImage outlined = word;
    const QColor outline = colour("outline");
    if (has("hasOutline") && outline.alpha() > 0) {
        const QImage shadow = tinted(word, outline, 1);
        outlined = QImage(word.size(), QImage::Format_ARGB32_Premultiplied);
        outlined.setDevicePixelRatio(ratio);
        outlined.fill(Qt::transparent);
        QPainter p(&outlined);
        // Both shadows go down first and the word last, so that the outline shows only around it.
        p.drawImage(QPointF(outlineOffset, outlineOffset), shadow);
        p.drawImage(QPointF(-outlineOffset, -outlineOffset), shadow);
        p.drawImage(QPointF(0, 0), word);
    }
    // The glow: a soft shadow of the outlined word, centred on it, its radius the blur's standard deviation.
    const QColor glow = colour("glow");
    if (!has("hasGlow") || glow.alpha() == 0) return outlined;
    const qreal radius = look.active ? 6 : 3;
    // The sigma is in device pixels, so 6 at ratio 2 becomes 12. Three sigmas of the larger glow,
    // 18, plus the outline's 1.5 make 19.5, just within the bleed of 20; a wider glow would need a
    // larger bleed.
    const QImage halo = tinted(blurredShape(outlined, radius * ratio), glow, look.active ? 1 : 0.6);
    QImage out(word.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPointF(0, 0), halo);
    p.drawImage(QPointF(0, 0), outlined);
    return out;
}

}  // namespace kestrune
