/*
 * Ties a web view's profile to a project's editor visit and carries the page's messages to the
 * model. Profile and model may be set in either order; the one that completes the pair triggers
 * `install`, which puts the request guard and three scheme handlers on the profile. A message goes
 * from the injected script through the web channel to `PageBridge`, then to `receive`, which adds
 * the page's origin and calls the model. The guard, bridge and handlers are children of the
 * `HandEditorWeb` and end with it.
 */
#include "Kestrune/handedit/web/HandEditorWeb.h"

#include <QFile>
#include <QQmlWebChannel>
#include <QQuickWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

#include "Kestrune/handedit/web/HandEditMedia.h"
#include "Kestrune/handedit/web/HandEditorModel.h"
#include "Kestrune/handedit/web/HandEditorSite.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/UserDefaults.h"

namespace kestrune {

/// Lets the editor's page load only from the program's own schemes (and its own data: and blob: addresses).
class HandEditorRequestGuard : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    // Returning without a call to `block` lets the request go on.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == QLatin1String(HandEditorSite::scheme) || scheme == QLatin1String(HandEditMedia::mediaScheme) ||
            scheme == QLatin1String(HandEditMedia::lookScheme) || scheme == QLatin1String("data") ||
            scheme == QLatin1String("blob"))
            return;
        // A page address set in the settings (a developer's page) may load from where it lives.
        if (!allowedOrigin.isEmpty() && info.requestUrl().scheme() + "://" + info.requestUrl().authority() == allowedOrigin)
            return;
        info.block(true);
        ++blocked;
    }
    QString allowedOrigin;
    std::atomic<int> blocked{0};
};

namespace {

/// The one object the page sees on the channel: messages in, nothing else.
class PageBridge : public QObject {
    Q_OBJECT
public:
    explicit PageBridge(HandEditorWeb* web) : QObject(web), web_(web) {}
    Q_INVOKABLE void post(const QJsonValue& message) { web_->receive(message); }

private:
    // A plain pointer is enough, since the bridge is a child of the object it points to.
    HandEditorWeb* web_;
};

}  // namespace

HandEditorWeb::HandEditorWeb(QObject* parent)
    : QObject(parent), channel_(new QQmlWebChannel(this)), bridge_(new PageBridge(this)),
      guard_(new HandEditorRequestGuard(this)) {
    // The bridge script looks the object up under this name in `channel.objects`, so the two must
    // change together.
    channel_->registerObject(QStringLiteral("quirionVideo"), bridge_);
}

HandEditorWeb::~HandEditorWeb() {
    // The profile can outlive this object, while the guard and handlers cannot, so they are taken
    // off here. The call removes every scheme handler on the profile, hence the test that
    // `install` really ran.
    if (auto* profile = qobject_cast<QQuickWebEngineProfile*>(profile_); profile && installed_) {
        profile->removeAllUrlSchemeHandlers();
        profile->setUrlRequestInterceptor(nullptr);
    }
}

QObject* HandEditorWeb::profileObject() const {
    return profile_.data();
}

QObject* HandEditorWeb::channelObject() const {
    return channel_;
}

QObject* HandEditorWeb::modelObject() const {
    return model_.data();
}

void HandEditorWeb::setModelObject(QObject* model) {
    // An object of another type casts to null and so counts as clearing the model.
    auto* m = qobject_cast<HandEditorModel*>(model);
    if (m == model_) return;
    model_ = m;
    install();
    emit modelChanged();
}

void HandEditorWeb::setProfileObject(QObject* object) {
    auto* profile = qobject_cast<QQuickWebEngineProfile*>(object);
    if (profile == profile_) return;
    profile_ = profile;
    install();
    emit profileChanged();
}

void HandEditorWeb::setPageUrl(const QUrl& url) {
    if (url == pageUrl_) return;
    pageUrl_ = url;
    emit pageUrlChanged();
}

int HandEditorWeb::refused() const {
    return guard_->blocked.load();
}

void HandEditorWeb::install() {
    auto* profile = qobject_cast<QQuickWebEngineProfile*>(profile_);
    // Both setters call this, and it waits until profile, model and store are all there. The flag
    // lets it run once, so the folders served stay those of the first project.
    if (installed_ || !profile || !model_ || !model_->store()) return;
    installed_ = true;
    const std::filesystem::path project = model_->store()->dir().toStdString();
    media_ = new HandEditMedia(project / "media", this);
    look_ = new HandEditMedia(project / "renders" / "look" / "media", this);
    site_ = new HandEditorSite(model_->defaults() ? *model_->defaults() : UserDefaults::shared(), this);
    // A page under the editor's own scheme needs no exception in the guard; any other address has
    // its origin allowed, before the guard is put on the profile.
    const QUrl page = model_->editorURL();
    if (page.scheme() != QLatin1String(HandEditorSite::scheme))
        guard_->allowedOrigin = page.scheme() + "://" + page.authority();
    profile->setUrlRequestInterceptor(guard_);
    profile->installUrlSchemeHandler(HandEditorSite::scheme, site_);
    profile->installUrlSchemeHandler(HandEditMedia::mediaScheme, media_);
    profile->installUrlSchemeHandler(HandEditMedia::lookScheme, look_);
}

// Joins Qt's channel library and a small `postMessage` object that the page can use at once.
// `connect` tries again every 5 ms until the transport and library exist. The target is set before
// the queue is emptied, and script runs on one thread, so two messages posted early arrive in
// order, ahead of a third posted later.
QString HandEditorWeb::bridgeScript() {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString script = channel.open(QIODevice::ReadOnly) ? QString::fromUtf8(channel.readAll()) : QString();
    // Messages posted before the channel is up wait in order; each is a plain copy of what was posted.
    script += QStringLiteral(R"JS(
;(function () {
  var queue = [], target = null;
  window.quirionVideo = Object.freeze({
    postMessage: function (message) {
      var copy = JSON.parse(JSON.stringify(message));
      if (target) target.post(copy); else queue.push(copy);
    }
  });
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      target = channel.objects.quirionVideo;
      queue.splice(0).forEach(function (m) { target.post(m); });
    });
  }
  connect();
})();
)JS");
    return script;
}

// A message that comes after the model has gone is dropped. The origin passed on is taken from
// `pageUrl_`, not from the message, so that property has to hold the address of the page shown.
void HandEditorWeb::receive(const QJsonValue& message) {
    if (!model_) return;
    // The channel's transport and the entry point live in the main frame only.
    model_->handlePageMessage(message, pageUrl_.scheme(), pageUrl_.host(), true);
}

}  // namespace kestrune

#include "HandEditorWeb.moc"
