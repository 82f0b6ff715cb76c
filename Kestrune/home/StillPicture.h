#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace kestrune {

/// A picture held in memory (a rendered preview frame, a cut-out), drawn filling the item with its aspect
/// kept and the overflow cut off, centred, inside a rounded rectangle of the item's size with corners of
/// `radius` (drawn smooth). `clipWidth` below the item's width draws only its left part.
class StillPicture : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qreal clipWidth READ clipWidth WRITE setClipWidth NOTIFY clipWidthChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit StillPicture(QQuickItem* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    qreal clipWidth() const { return clipWidth_; }
    void setClipWidth(qreal width);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void clipWidthChanged();
    void radiusChanged();

private:
    QImage image_;
    qreal clipWidth_ = -1;  // below 0: the whole width
    qreal radius_ = 0;
};

}  // namespace kestrune
