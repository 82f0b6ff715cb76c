/*
 * Paints one image taken from a chat item's frames, found by session, item id and position. A
 * change to any of the three, or a session signal touching the item, leads to a fresh lookup, and
 * a different result replaces the held image, updates the implicit width and repaints. Painting
 * uses only the held image and never goes back to the session.
 */
#include "Kestrune/chat/FramePicture.h"

#include "Kestrune/agent/ChatSession.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrune {

FramePicture::FramePicture(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

QObject* FramePicture::sessionObject() const {
    return session_.data();
}

void FramePicture::setSessionObject(QObject* object) {
    auto* session = qobject_cast<ChatSession*>(object);
    if (session_ == session) return;
    // Drops every connection from the old session, the lambdas included, since they are bound to
    // this object as receiver.
    if (session_) disconnect(session_, nullptr, this, nullptr);
    session_ = session;
    if (session_) {
        connect(session_, &ChatSession::itemsReset, this, &FramePicture::fetch);
        // The signal carries an index, so it is checked against the list and the item's id
        // compared; changes to other items cost no lookup.
        connect(session_, &ChatSession::itemChanged, this, [this](int at) {
            const QList<ChatItem>& items = session_->items();
            if (at >= 0 && at < items.size() && items[at].id == itemId_) fetch();
        });
        // There is no session left to look in at this point, so the image is released directly.
        connect(session_, &QObject::destroyed, this, [this] {
            picture_ = QImage();
            emit pictureChanged();
            update();
        });
    }
    emit sessionChanged();
    fetch();
}

void FramePicture::setItemId(const QString& id) {
    // Text that isn't a UUID parses to the null id, for which the lookup yields no picture.
    const QUuid next = QUuid::fromString(id);
    if (next == itemId_) return;
    itemId_ = next;
    emit itemIdChanged();
    fetch();
}

void FramePicture::setPosition(int position) {
    if (position == position_) return;
    position_ = position;
    emit positionChanged();
    fetch();
}

void FramePicture::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, radius_)) return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

void FramePicture::fetch() {
    // Stays null unless the item is found, is of the frames kind and has a picture at this
    // position; a null result clears the one shown.
    QImage next;
    if (session_ && !itemId_.isNull() && position_ >= 0) {
        for (const ChatItem& item : session_->items()) {
            if (item.id != itemId_) continue;
            if (item.kind == ChatItem::Kind::frames && position_ < item.frames.size())
                next = item.frames[position_];
            break;
        }
    }
    // Copies of a QImage share their cache key, so an equal key means the same picture and the
    // repaint is skipped.
    if (next.cacheKey() == picture_.cacheKey() && next.isNull() == picture_.isNull()) return;
    picture_ = std::move(next);
    fitWidth();
    emit pictureChanged();
    update();
}

void FramePicture::fitWidth() {
    const QSize size = picture_.size();
    // A 1920 x 1080 picture at height 180 gives 180 * 1920 / 1080 = 320. The empty check also
    // keeps the division from a zero height.
    setImplicitWidth(size.isEmpty() ? 0 : height() * size.width() / size.height());
}

void FramePicture::geometryChange(const QRectF& next, const QRectF& previous) {
    QQuickPaintedItem::geometryChange(next, previous);
    // The implicit width depends on the height alone, so a change of width needs no new
    // calculation.
    if (next.height() != previous.height()) fitWidth();
}

void FramePicture::paint(QPainter* painter) {
    if (picture_.isNull() || width() <= 0 || height() <= 0) return;
    const QRectF box(0, 0, width(), height());
    // Fitted inside the box, aspect kept, centred.
    const QSizeF fitted = QSizeF(picture_.size()).scaled(box.size(), Qt::KeepAspectRatio);
    // In a 400 x 180 box, a 1920 x 1080 picture fits as 320 x 180 and starts at x = 200 - 160 =
    // 40, y = 0.
    const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
    QPainterPath clip;
    clip.addRoundedRect(target, radius_, radius_);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The clip follows the fitted picture and not the box, so the corners stay rounded when there
    // is space left beside it.
    painter->setClipPath(clip);
    painter->drawImage(target, picture_);
}

}  // namespace kestrune
