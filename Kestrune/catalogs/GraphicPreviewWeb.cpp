/*
 * Asks the server for the preview page of a filled-in template by POST and passes the HTML on
 * through `pageReady`. A changed input calls `update()`, which compares the whole request with the
 * last one scheduled and starts a timer; the timer runs `load()`, which posts the inputs as they
 * stand by then. A generation number ties each reply to the load that started it, so an outdated
 * answer changes nothing. The state goes from "loading" to "shown" or "failed".
 */
#include "Kestrune/catalogs/GraphicPreviewWeb.h"

#include "Kestrune/account/Account.h"
#include "Kestrune/catalogs/GraphicsCatalog.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace kestrune {

namespace {

// The arguments are taken by value because they must outlive the caller while the token is
// awaited. Without an own template, an account and an address that may carry credentials, nothing
// is awaited and the post happens within the call.
QCoro::Task<> requestPreviewPage(QPointer<GraphicPreviewWeb> view, QPointer<Account> account,
                                 QPointer<QNetworkAccessManager> network, QNetworkRequest request, QByteArray body,
                                 bool own, std::function<void(QNetworkReply*)> started) {
    if (own && account && ServerBase::mayCarryCredentials(request.url())) {
        const Account::TokenResult token = co_await account->idToken();
        // With an empty token the request still goes out, only without the header.
        if (!token.token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.token.toUtf8());
    }
    // Either may have ended during the wait for the token; `started` is then not called.
    if (!view || !network) co_return;
    started(network->post(request, body));
}

}  // namespace

GraphicPreviewWeb::GraphicPreviewWeb(QObject* parent) : QObject(parent) {
    pending_.setSingleShot(true);
    pending_.setInterval(settleMs);
    connect(&pending_, &QTimer::timeout, this, &GraphicPreviewWeb::load);
}

GraphicPreviewWeb::~GraphicPreviewWeb() {
    if (reply_) reply_->abort();
}

void GraphicPreviewWeb::setNetwork(QNetworkAccessManager* network) {
    network_ = network;
}

void GraphicPreviewWeb::setTemplateId(const QString& id) {
    if (id == templateId_) return;
    templateId_ = id;
    emit inputsChanged();
    update();
}

void GraphicPreviewWeb::setFields(const QVariantMap& fields) {
    // Compared as JSON, the form that is sent.
    const QJsonObject object = QJsonObject::fromVariantMap(fields);
    if (object == fields_) return;
    fields_ = object;
    emit inputsChanged();
    update();
}

void GraphicPreviewWeb::setPosition(const QString& position) {
    if (position == position_) return;
    position_ = position;
    emit inputsChanged();
    update();
}

void GraphicPreviewWeb::setShape(const QString& shape) {
    if (shape == shape_) return;
    shape_ = shape;
    emit inputsChanged();
    update();
}

void GraphicPreviewWeb::setSize(const QSizeF& size) {
    if (size == size_) return;
    size_ = size;
    emit inputsChanged();
    update();
}

void GraphicPreviewWeb::setFrame(const QSizeF& frame) {
    if (frame == frame_) return;
    frame_ = frame;
    emit inputsChanged();
    update();
}

QObject* GraphicPreviewWeb::accountObject() const {
    return account_.data();
}

void GraphicPreviewWeb::setAccountObject(QObject* account) {
    // An object of another type counts as no account. The account is not part of the key in
    // `update()`, so a new one asks for no page and is used from the next load on.
    Account* typed = qobject_cast<Account*>(account);
    if (typed == account_) return;
    account_ = typed;
    emit inputsChanged();
}

// QJsonObject keeps its keys sorted, so equal inputs give equal bytes, which the comparison in
// `update()` relies on.
QByteArray GraphicPreviewWeb::body() const {
    QJsonObject body{{"fields", fields_},
                     {"frameH", qint64(frame_.height())},
                     {"frameW", qint64(frame_.width())},
                     {"position", position_.isEmpty() ? QStringLiteral("center") : position_},
                     {"template", templateId_}};
    if (!shape_.isEmpty()) body.insert("shape", shape_);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QUrl GraphicPreviewWeb::pageUrl() const {
    const UserDefaults& defaults = defaults_ ? *defaults_ : GraphicsCatalog::shared().defaults();
    QUrl url(ServerBase::current(defaults) + QStringLiteral("/graphics/preview"), QUrl::StrictMode);
    // The empty address makes `load()` return before it touches the state, the running reply or
    // `loads_`.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return {};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("w"), QString::number(qint64(size_.width())));
    query.addQueryItem(QStringLiteral("h"), QString::number(qint64(size_.height())));
    url.setQuery(query);
    return url;
}

void GraphicPreviewWeb::update() {
    // A view not laid out yet in either direction has nothing to ask for.
    if (templateId_.isEmpty() || !(size_.width() > 10) || !(size_.height() > 10)) return;
    // The size travels in the address, not the body, so it is put in front here. Fractions are cut
    // off as in the request: going from 320.2 to 320.9 wide keeps "320x..." and asks for nothing.
    const QString key = QStringLiteral("%1x%2|").arg(qint64(size_.width())).arg(qint64(size_.height())) +
                        QString::fromUtf8(body());
    if (key == loaded_) return;
    // Set when the load is scheduled, not when its page arrives, so repeating the same inputs does
    // not restart the timer.
    loaded_ = key;
    pending_.stop();
    // Until the first page has been asked for, it is asked for at once, though after the other inputs of this
    // same change: a view still being laid out changes its size several times before it settles, and the
    // first page need not wait for the typing pause.
    pending_.start(loads_ == 0 ? 0 : settleMs);
}

void GraphicPreviewWeb::setState(const QString& state) {
    if (state == state_) return;
    state_ = state;
    emit stateChanged();
}

void GraphicPreviewWeb::load() {
    const QUrl url = pageUrl();
    if (url.isEmpty()) return;
    if (!network_) network_ = new QNetworkAccessManager(this);
    // Raised before the abort, which makes the old reply finish at once: its handler must already
    // find itself outdated, or it would set "failed".
    const int generation = ++generation_;
    if (reply_) reply_->abort();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(timeoutMs);
    // A redirect would carry the token and the user's pictures to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    ++loads_;
    setState(QStringLiteral("loading"));
    QPointer<GraphicPreviewWeb> self(this);
    // Keeps scheme, host and port: "/graphics/preview?w=320&h=568" is dropped.
    const QUrl base = url.adjusted(QUrl::RemoveQuery | QUrl::RemovePath);
    requestPreviewPage(self, account_, network_, request, body(), templateId_.startsWith(QLatin1String("u:")),
                       [self, generation, base](QNetworkReply* reply) {
                           // A newer load may have begun while this one awaited its token. No
                           // handler is connected yet, so the reply is disposed of here.
                           if (!self || generation != self->generation_) {
                               reply->abort();
                               reply->deleteLater();
                               return;
                           }
                           self->reply_ = reply;
                           connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 got, qint64) {
                               // Counts the bytes received so far; the abort ends in the finished
                               // handler as an error, hence "failed".
                               if (got > maxPageBytes) reply->abort();
                           });
                           connect(reply, &QNetworkReply::finished, self, [self, reply, generation, base] {
                               reply->deleteLater();
                               if (generation != self->generation_) return;
                               const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                               // A redirect is not followed and arrives without an error, so the
                               // status check is what turns a 302 into "failed". A reply without a
                               // status reads as 0.
                               if (reply->error() != QNetworkReply::NoError || status != 200) {
                                   self->setState(QStringLiteral("failed"));
                                   return;
                               }
                               emit self->pageReady(QString::fromUtf8(reply->readAll()), base);
                               self->setState(QStringLiteral("shown"));
                           });
                       });
}

}  // namespace kestrune
