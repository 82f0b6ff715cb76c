#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QQuickItem>
#include <QVariantMap>

namespace kestrune {

/// One word of a caption style's still sample, drawn as captions draw it: the style's font, size and
/// colours, its box behind the padded word, the outline as two hard shadows 1.5 px right-down and left-up
/// (on the box too), and the glow as a soft shadow of all that (radius 6 for the spoken word, 3 at 0.6
/// opacity for one still to come). The shadows reach `bleed` past the word's box on every side: the item is
/// that much larger than the box, and a row of words overlaps them. The picture is drawn on a worker thread
/// (a gallery makes dozens of words as it scrolls, glows blurred) and shown once it is there.
class CaptionWord : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QVariantMap captionStyle READ captionStyle WRITE setCaptionStyle NOTIFY lookChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY lookChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY lookChanged)
    /// Multiplies the style's size.
    Q_PROPERTY(qreal sizeScale READ sizeScale WRITE setSizeScale NOTIFY lookChanged)
    /// The share of its size the text is drawn at to fit (one line; half at the least).
    Q_PROPERTY(qreal fit READ fit WRITE setFit NOTIFY lookChanged)
    /// The family of a style font that neither the program's fonts nor the stand-ins have.
    Q_PROPERTY(QString fallbackFamily READ fallbackFamily WRITE setFallbackFamily NOTIFY lookChanged)
    /// The word's advance at its full size, and the box's padding left and right together.
    Q_PROPERTY(qreal textAdvance READ textAdvance NOTIFY metricsChanged)
    Q_PROPERTY(qreal padding READ padding NOTIFY metricsChanged)
    Q_PROPERTY(qreal bleed READ bleed CONSTANT)

public:
    explicit CaptionWord(QQuickItem* parent = nullptr);

    const QVariantMap& captionStyle() const { return style_; }
    void setCaptionStyle(const QVariantMap& style);
    const QString& text() const { return text_; }
    void setText(const QString& text);
    bool active() const { return active_; }
    void setActive(bool active);
    qreal sizeScale() const { return sizeScale_; }
    void setSizeScale(qreal scale);
    qreal fit() const { return fit_; }
    void setFit(qreal fit);
    const QString& fallbackFamily() const { return fallbackFamily_; }
    void setFallbackFamily(const QString& family);
    qreal textAdvance() const;
    qreal padding() const;
    static constexpr qreal bleed() { return 20; }

    /// The font the word is drawn in at `fit` of its size.
    QFont font(qreal fit) const;
    /// The word drawn on a transparent picture of the item's size at `ratio` device pixels per pixel.
    QImage picture(qreal ratio) const;
    /// Whether the picture of the word as it now is shows.
    bool drawn() const { return !shown_.isNull() && shownGeneration_ == generation_; }

protected:
    void updatePolish() override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

signals:
    void lookChanged();
    /// The full-size advance or the padding may differ (not on a change of `fit` alone).
    void metricsChanged();

private:
    struct Look;
    Look look() const;
    static QImage draw(const Look& look, qreal ratio);
    void changed(bool metrics = true);
    void redraw();
    void take(quint64 generation, const QImage& picture);
    QString shownText() const;
    QColor colour(const char* key) const;
    bool has(const char* key) const;

    QVariantMap style_;
    QString text_;
    bool active_ = false;
    qreal sizeScale_ = 1;
    qreal fit_ = 1;
    QString fallbackFamily_;
    QImage shown_;
    bool shownChanged_ = false;
    quint64 generation_ = 1;
    quint64 shownGeneration_ = 0;
    quint64 pending_ = 0;  // the generation being drawn, 0 when none
};

}  // namespace kestrune
