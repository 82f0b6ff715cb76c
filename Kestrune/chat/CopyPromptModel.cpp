/*
 * Fetches a text over HTTP and puts it on the clipboard, with one state string driving the button
 * and its caption. A tap moves the state to loading, then sends either a GET to the set URL or the
 * POST that the builder makes asynchronously. Both replies end in the same handler, which either
 * copies the text or fails. After a copy, a timer brings the state back to idle.
 */
#include "Kestrune/chat/CopyPromptModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

namespace kestrune {

CopyPromptModel::CopyPromptModel(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {}

void CopyPromptModel::setUrl(const QUrl& url) {
    if (url_ == url) return;
    url_ = url;
    emit urlChanged();
}

QString CopyPromptModel::caption() const {
    return state_ == QLatin1String("failed")
               ? QStringLiteral("Couldn't get the prompt. Check your connection and try again.")
               : QStringLiteral(
                     "Paste it into Claude, ChatGPT or any AI tool editing your video to recreate this look "
                     "there.");
}

void CopyPromptModel::setState(const QString& state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged();
}

void CopyPromptModel::tap() {
    // Taps while loading are dropped, so one request at most is under way and two replies can't
    // compete for the clipboard.
    if (state_ == QLatin1String("loading")) return;
    setState(QStringLiteral("loading"));
    // A builder takes precedence over the URL, which isn't even checked then.
    if (builder_) {
        post();
        return;
    }
    const QString scheme = url_.scheme();
    if (!url_.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        setState(QStringLiteral("failed"));
        return;
    }
    QNetworkRequest request(url_);
    // In milliseconds. A transfer stalled for 60 seconds is aborted with an error, so it ends in
    // finished() as a failure and the button doesn't stay on loading.
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

QCoro::Task<> CopyPromptModel::post() {
    // The model may be destroyed while the builder is awaited. The guarded pointer is tested
    // before any member is touched again.
    QPointer<CopyPromptModel> self(this);
    const auto built = co_await builder_();
    if (!self) co_return;
    const QString scheme = built ? built->first.url().scheme() : QString();
    if (!built || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        setState(QStringLiteral("failed"));
        co_return;
    }
    QNetworkReply* reply = network_->post(built->first, built->second);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void CopyPromptModel::finished(QNetworkReply* reply) {
    // Deferred, because this runs inside the reply's own finished signal; the body and attributes
    // below can still be read.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    // Invalid UTF-8 would decode to replacement characters, so a decoding error counts as a
    // failure and altered text never reaches the clipboard.
    if (reply->error() != QNetworkReply::NoError || status != 200 || body.isEmpty() || decoder.hasError()) {
        setState(QStringLiteral("failed"));
        return;
    }
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    setState(QStringLiteral("copied"));
    QTimer::singleShot(copiedMs_, this, [this] {
        // A new tap during the wait may have moved the state on to loading or failed, which the
        // timer must not overwrite.
        if (state_ == QLatin1String("copied")) setState(QStringLiteral("idle"));
    });
}

}  // namespace kestrune
