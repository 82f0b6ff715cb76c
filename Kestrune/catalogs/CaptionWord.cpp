#include "Kestrune/catalogs/CaptionWord.h"

#include "Kestrune/catalogs/BundledFonts.h"
#include "KestruneCore/image/RasterBlur.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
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
        const QRgb* row = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        for (int x = 0; x < w; ++x) plane[size_t(y) * size_t(w) + size_t(x)] = float(qAlpha(row[x])) / 255.f;
    }
    Graphics::blurPlane(plane, w, h, sigma, Graphics::RasterEdge::transparent);
    QImage out(shape.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(shape.devicePixelRatio());
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = std::clamp(int(std::lround(plane[size_t(y) * size_t(w) + size_t(x)] * 255.f)), 0, 255);
            row[x] = qRgba(0, 0, 0, a);
        }
    }
    return out;
}

QFont::Weight weightOf(const QString& name) {
    if (name == QLatin1String("black")) return QFont::Black;
    if (name == QLatin1String("heavy")) return QFont::ExtraBold;
    if (name == QLatin1String("bold")) return QFont::Bold;
    return QFont::Normal;
}

}  // namespace

CaptionWord::CaptionWord(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { cached_ = {}; update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { cached_ = {}; update(); });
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
    if (scale == sizeScale_ || !(scale > 0)) return;
    sizeScale_ = scale;
    changed();
}

void CaptionWord::setFit(qreal fit) {
    fit = std::clamp<qreal>(std::isfinite(fit) ? fit : 1, 0.5, 1);
    if (fit == fit_) return;
    fit_ = fit;
    changed(false);
}

void CaptionWord::setFallbackFamily(const QString& family) {
    if (family == fallbackFamily_) return;
    fallbackFamily_ = family;
    changed();
}

void CaptionWord::changed(bool metricsToo) {
    cached_ = {};
    const QFontMetricsF metrics(font(fit_));
    const bool boxed = style_.value(QStringLiteral("boxed")).toBool();
    setImplicitSize(metrics.horizontalAdvance(shownText()) + padding() + 2 * bleed(),
                    metrics.height() + (boxed ? 4 : 0) + 2 * bleed());
    emit lookChanged();
    if (metricsToo) emit metricsChanged();
    update();
}

QString CaptionWord::shownText() const {
    return style_.value(QStringLiteral("upper")).toBool() ? text_.toUpper() : text_;
}

QColor CaptionWord::colour(const char* key) const {
    const QVariant value = style_.value(QLatin1String(key));
    QColor c = value.value<QColor>();
    if (!c.isValid()) c = QColor(value.toString());
    return c.isValid() ? c : QColor(Qt::transparent);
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
    const BundledFonts::Face face =
        BundledFonts::face(style_.value(QStringLiteral("font")).toString(), fallbackFamily_);
    QFont f(face.family);
    const double size = style_.value(QStringLiteral("size"), 26).toDouble();
    f.setPixelSize(std::max(1, int(std::lround(size * sizeScale_ * fit))));
    f.setWeight(weightOf(style_.value(QStringLiteral("weight")).toString()));
    f.setItalic(face.italic || style_.value(QStringLiteral("italic")).toBool());
    return f;
}

QImage CaptionWord::picture(qreal ratio) const {
    const int w = int(std::ceil(width() * ratio)), h = int(std::ceil(height() * ratio));
    if (w <= 0 || h <= 0) return {};
    QImage word(w, h, QImage::Format_ARGB32_Premultiplied);
    word.setDevicePixelRatio(ratio);
    word.fill(Qt::transparent);
    const QFont f = font(fit_);
    const QFontMetricsF metrics(f);
    const QString shown = shownText();
    const QRectF box(bleed(), bleed(), width() - 2 * bleed(), height() - 2 * bleed());
    {
        QPainter p(&word);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QColor fill = colour(active_ ? "nowBg" : "bg");
        if (fill.alpha() > 0) {
            QPainterPath rounded;
            rounded.addRoundedRect(box, boxRadius, boxRadius);
            p.fillPath(rounded, fill);
        }
        p.setFont(f);
        p.setPen(colour(active_ ? "nowText" : "base"));
        const qreal textWidth = metrics.horizontalAdvance(shown);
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
        p.drawImage(QPointF(outlineOffset, outlineOffset), shadow);
        p.drawImage(QPointF(-outlineOffset, -outlineOffset), shadow);
        p.drawImage(QPointF(0, 0), word);
    }
    // The glow: a soft shadow of the outlined word, centred on it, its radius the blur's standard deviation.
    const QColor glow = colour("glow");
    if (!has("hasGlow") || glow.alpha() == 0) return outlined;
    const qreal radius = active_ ? 6 : 3;
    const QImage halo = tinted(blurredShape(outlined, radius * ratio), glow, active_ ? 1 : 0.6);
    QImage out(word.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPointF(0, 0), halo);
    p.drawImage(QPointF(0, 0), outlined);
    return out;
}

void CaptionWord::paint(QPainter* painter) {
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
    if (cached_.isNull() || cached_.devicePixelRatio() != ratio) cached_ = picture(ratio);
    if (!cached_.isNull()) painter->drawImage(QPointF(0, 0), cached_);
}

}  // namespace kestrune
