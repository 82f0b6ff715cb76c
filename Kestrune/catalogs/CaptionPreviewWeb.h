#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>
#include <QUrl>

namespace kestrune {

class UserDefaults;

/// The address of a caption style's live preview page, `/captions/preview?style=&w=&h=` under the server
/// base, for the web view of the style's detail. A page is asked for once per distinct size: only when the
/// width is over 10 and the size differs from the one last asked for (a change of style alone asks for
/// nothing: a preview is made for one style). `w` and `h` are the size's whole points, rounded toward zero.
class CaptionPreviewWeb : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString styleId READ styleId WRITE setStyleId NOTIFY styleIdChanged)
    Q_PROPERTY(QSizeF size READ size WRITE setSize NOTIFY sizeChanged)
    /// The page to load; empty until one is asked for.
    Q_PROPERTY(QUrl url READ url NOTIFY urlChanged)
    /// How many pages were asked for.
    Q_PROPERTY(int loads READ loads NOTIFY urlChanged)

public:
    explicit CaptionPreviewWeb(QObject* parent = nullptr);

    /// The settings `connectorURL` is read from (default: the caption catalog's).
    void setDefaults(UserDefaults* defaults) { defaults_ = defaults; }

    QString styleId() const { return styleId_; }
    void setStyleId(const QString& id);
    QSizeF size() const { return size_; }
    void setSize(const QSizeF& size);
    QUrl url() const { return url_; }
    int loads() const { return loads_; }

    /// The page for a style at a size, under the server base; empty when no address can be made.
    QUrl pageFor(const QString& styleId, const QSizeF& size) const;

signals:
    void styleIdChanged();
    void sizeChanged();
    void urlChanged();

private:
    void update();

    UserDefaults* defaults_ = nullptr;
    QString styleId_;
    QSizeF size_;
    QSizeF loaded_{0, 0};
    QUrl url_;
    int loads_ = 0;
};

}  // namespace kestrune
