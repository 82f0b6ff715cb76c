/*
 * Paints an in-memory image so that it covers the whole item, optionally with rounded corners and
 * cut off at a given width. The setters store a value, emit its signal and ask for a repaint;
 * paint() works out the geometry afresh from the current size.
 */
#include "Kestrune/home/StillPicture.h"

#include <QPainter>
#include <QPainterPath>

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

void StillPicture::setRadius(qreal radius) {
    if (radius == radius_) return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

void StillPicture::paint(QPainter* painter) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    const qreal w = width(), h = height();
    // The larger ratio makes the picture cover both sides. A 100×100 image in a 200×100 item gets
    // scale max(2, 1) = 2, is drawn 200×200 and starts at y = -50, so 50 is lost above and below.
    const qreal scale = std::max(w / image_.width(), h / image_.height());
    const QSizeF drawn(image_.width() * scale, image_.height() * scale);
    const QRectF target((w - drawn.width()) / 2, (h - drawn.height()) / 2, drawn.width(), drawn.height());
    const QRectF shown(0, 0, clipWidth_ < 0 ? w : std::clamp<qreal>(clipWidth_, 0, w), h);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (radius_ <= 0) {
        painter->setClipRect(shown);
        painter->drawImage(target, image_);
        return;
    }
    // The picture fills the rounded outline as a brush, so that its corners are drawn smooth (a clip path
    // would cut them jagged).
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, w, h), radius_, radius_);
    QPainterPath part;
    part.addRect(shown);
    QBrush brush(image_);
    // A brush starts at the item's origin in image pixels; this transform puts it on the same
    // target rectangle as the plain drawing above.
    brush.setTransform(QTransform(scale, 0, 0, scale, target.x(), target.y()));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    // Intersecting with the shown part leaves a straight edge at clipWidth, while the corners
    // follow the full item.
    painter->drawPath(outline.intersected(part));
}

}  // namespace kestrune
