#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QQmlWebChannel;
class QQuickWebEngineProfile;

namespace kestrune {

class HandEditMedia;
class HandEditorModel;
class HandEditorSite;
class HandEditorRequestGuard;

/// What the timeline editor's web view needs of the program, made in the sheet beside the view (a Qt Quick
/// WebEngineView on an off-the-record profile of the sheet's own): the profile gets the three URL schemes (the
/// editor build, the project's media, the look preview's movies) and a request guard that refuses every other
/// scheme, so the page reaches no network and navigates nowhere else. The page talks to the program through
/// `window.quirionVideo.postMessage(message)`, which `bridgeScript` defines before the page's own scripts run
/// (over a web channel whose one object takes messages and nothing else); the messages go to the model with the
/// page's current origin. Main thread.
class HandEditorWeb : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QObject* profile READ profileObject WRITE setProfileObject NOTIFY profileChanged)
    Q_PROPERTY(QObject* channel READ channelObject CONSTANT)
    Q_PROPERTY(QString bridgeScript READ bridgeScript CONSTANT)
    Q_PROPERTY(QUrl pageUrl READ pageUrl WRITE setPageUrl NOTIFY pageUrlChanged)
    Q_PROPERTY(int refused READ refused NOTIFY refusedChanged)
public:
    explicit HandEditorWeb(QObject* parent = nullptr);
    ~HandEditorWeb() override;

    QObject* modelObject() const;
    void setModelObject(QObject* model);
    /// The view's profile (a QQuickWebEngineProfile).
    QObject* profileObject() const;
    void setProfileObject(QObject* profile);
    /// The web channel for the view (a QQmlWebChannel).
    QObject* channelObject() const;
    /// The web channel's script with the page's entry point on it.
    static QString bridgeScript();
    QUrl pageUrl() const { return pageUrl_; }
    void setPageUrl(const QUrl& url);
    /// Requests the guard has refused.
    int refused() const;

    /// One message the page posted (called through the web channel).
    void receive(const QJsonValue& message);

signals:
    void modelChanged();
    void profileChanged();
    void pageUrlChanged();
    void refusedChanged();

private:
    void install();

    QPointer<HandEditorModel> model_;
    QPointer<QObject> profile_;
    QQmlWebChannel* channel_;
    QObject* bridge_;
    HandEditorRequestGuard* guard_;
    HandEditorSite* site_ = nullptr;
    HandEditMedia* media_ = nullptr;
    HandEditMedia* look_ = nullptr;
    QUrl pageUrl_;
    bool installed_ = false;
};

}  // namespace kestrune
