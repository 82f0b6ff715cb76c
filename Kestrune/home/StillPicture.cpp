#include "Kestrune/home/StillPicture.h"

#include <QPainter>

namespace kestrune {

StillPicture::StillPicture(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void StillPicture::setImage(const QImage& image) {
    image_ = image;
    emit imageChanged();
    update();
}

void StillPicture::setClipWidth(qreal width) {
    if (width == clipWidth_) return;
    clipWidth_ = width;
    emit clipWidthChanged();
    update();
}

void StillPicture::paint(QPainter* painter) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    const qreal w = width(), h = height();
    const qreal scale = std::max(w / image_.width(), h / image_.height());
    const QSizeF drawn(image_.width() * scale, image_.height() * scale);
    const QRectF target((w - drawn.width()) / 2, (h - drawn.height()) / 2, drawn.width(), drawn.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipRect(QRectF(0, 0, clipWidth_ < 0 ? w : std::clamp<qreal>(clipWidth_, 0, w), h));
    painter->drawImage(target, image_);
}

}  // namespace kestrune
