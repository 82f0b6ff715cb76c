#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUuid>

namespace kestrune {

class ChatSession;

/// One picture of a chat item's frames, drawn straight from the item it belongs to: `session`, `itemId`
/// and `position` name it. It keeps a shared reference to the picture while that item holds it and lets go
/// as soon as the item goes or changes, so a cleared conversation releases its pictures even while the
/// view is still being taken down. Its width follows its height at the picture's aspect ratio; the corners
/// are rounded to `radius`.
class FramePicture : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QObject* session READ sessionObject WRITE setSessionObject NOTIFY sessionChanged)
    Q_PROPERTY(QString itemId READ itemId WRITE setItemId NOTIFY itemIdChanged)
    Q_PROPERTY(int position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY pictureChanged)

public:
    explicit FramePicture(QQuickItem* parent = nullptr);

    QObject* sessionObject() const;
    void setSessionObject(QObject* session);
    QString itemId() const { return itemId_.toString(QUuid::WithoutBraces); }
    void setItemId(const QString& id);
    int position() const { return position_; }
    void setPosition(int position);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    /// The picture's own size; empty while there is none.
    QSize pictureSize() const { return picture_.size(); }

    void paint(QPainter* painter) override;

signals:
    void sessionChanged();
    void itemIdChanged();
    void positionChanged();
    void radiusChanged();
    void pictureChanged();

protected:
    void geometryChange(const QRectF& next, const QRectF& previous) override;

private:
    /// Takes the picture the session's item holds now (none when the item or its picture is gone).
    void fetch();
    void fitWidth();

    QPointer<ChatSession> session_;
    QUuid itemId_;
    int position_ = -1;
    qreal radius_ = 12;
    QImage picture_;
};

}  // namespace kestrune
