#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrune {

class Account;
class UserDefaults;

/// The live preview of one graphics template: the page the server builds from the template and its field
/// values (`POST /graphics/preview?w=&h=`), fetched here and handed to the web view that shows it. The
/// inputs are compared as one key (the whole size and the JSON body); a new key asks for a page at once until
/// the first page has been asked for (a view being laid out changes size more than once) and else half a
/// second after the inputs last changed, so typing sends one request when it settles. A view 10 points wide or high or less asks for nothing. Requests about an own template ("u:") carry
/// the user's identity token when one can be had, and never over a plain link to another machine; others
/// carry none. Main thread.
class GraphicPreviewWeb : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString templateId READ templateId WRITE setTemplateId NOTIFY inputsChanged)
    Q_PROPERTY(QVariantMap fields READ fields WRITE setFields NOTIFY inputsChanged)
    Q_PROPERTY(QString position READ position WRITE setPosition NOTIFY inputsChanged)
    Q_PROPERTY(QString shape READ shape WRITE setShape NOTIFY inputsChanged)
    Q_PROPERTY(QSizeF size READ size WRITE setSize NOTIFY inputsChanged)
    Q_PROPERTY(QSizeF frame READ frame WRITE setFrame NOTIFY inputsChanged)
    Q_PROPERTY(QObject* account READ accountObject WRITE setAccountObject NOTIFY inputsChanged)
    /// "idle" before any page, "loading" while one is fetched, "shown" once one arrived, "failed".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    /// How many pages were asked for.
    Q_PROPERTY(int loads READ loads NOTIFY stateChanged)

public:
    explicit GraphicPreviewWeb(QObject* parent = nullptr);
    ~GraphicPreviewWeb() override;

    /// The wait after a change before the page is asked for (half a second).
    static constexpr int settleMs = 500;
    /// The longest a page may take (a minute).
    static constexpr int timeoutMs = 60000;
    /// The largest page taken.
    static constexpr qint64 maxPageBytes = 8 * 1024 * 1024;

    /// The settings `connectorURL` is read from (default: the graphics catalog's).
    void setDefaults(UserDefaults* defaults) { defaults_ = defaults; }
    void setNetwork(QNetworkAccessManager* network);

    QString templateId() const { return templateId_; }
    void setTemplateId(const QString& id);
    QVariantMap fields() const { return fields_.toVariantMap(); }
    void setFields(const QVariantMap& fields);
    QString position() const { return position_; }
    void setPosition(const QString& position);
    QString shape() const { return shape_; }
    void setShape(const QString& shape);
    QSizeF size() const { return size_; }
    void setSize(const QSizeF& size);
    QSizeF frame() const { return frame_; }
    void setFrame(const QSizeF& frame);
    QObject* accountObject() const;
    void setAccountObject(QObject* account);

    QString state() const { return state_; }
    int loads() const { return loads_; }

    /// The request body: `fields` (empty object when none), `frameH`, `frameW`, `position` ("center" when
    /// none), `shape` when given, `template`; written with sorted keys.
    QByteArray body() const;
    /// The page address for the current size under the server base; empty when none can be made.
    QUrl pageUrl() const;

signals:
    void inputsChanged();
    void stateChanged();
    /// A page arrived: the web view shows `html` with `baseUrl` as its address.
    void pageReady(const QString& html, const QUrl& baseUrl);

private:
    void update();
    void load();
    void setState(const QString& state);

    UserDefaults* defaults_ = nullptr;
    QPointer<QNetworkAccessManager> network_;
    QPointer<Account> account_;
    QString templateId_;
    QJsonObject fields_;
    QString position_;
    QString shape_;
    QSizeF size_;
    QSizeF frame_{1080, 1350};
    QString loaded_;
    QTimer pending_;
    QPointer<QNetworkReply> reply_;
    QString state_ = QStringLiteral("idle");
    int loads_ = 0;
    int generation_ = 0;
};

}  // namespace kestrune
