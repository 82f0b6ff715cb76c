#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace kestrune {

/// A picture held in memory (a rendered preview frame, a cut-out), drawn filling the item with its aspect
/// kept and the overflow cut off, centred. `clipWidth` below the item's width draws only its left part.
class StillPicture : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qreal clipWidth READ clipWidth WRITE setClipWidth NOTIFY clipWidthChanged)

public:
    explicit StillPicture(QQuickItem* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    qreal clipWidth() const { return clipWidth_; }
    void setClipWidth(qreal width);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void clipWidthChanged();

private:
    QImage image_;
    qreal clipWidth_ = -1;  // below 0: the whole width
};

}  // namespace kestrune
