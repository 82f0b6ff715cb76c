/*
 * Turns a template and its field values into an exported graphic in two stages: the server builds
 * the page, then the capture draws it into a file. fetchPage does the first stage and checks the
 * address and the sign-in before it posts anything. exportTemplate awaits it and hands the page to
 * exportPage, so a failed fetch never starts a capture.
 */
#include "Kestrune/export/GraphicPageFetch.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

#include "Kestrune/account/Account.h"
#include "Kestrune/export/GraphicFileWriter.h"
#include "Kestrune/storage/ServerBase.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune::GraphicExport {

QCoro::Task<Page> fetchPage(QNetworkAccessManager& network, Account& account, QString templateID,
                            QJsonObject fields, Options options) {
    const QUrl url = account.serverUrl(QStringLiteral("/graphics/page"));
    if (!url.isValid() || url.host().isEmpty())
        throw RenderError("Kestro's server address isn't valid. Check it in the settings.");
    if (!ServerBase::mayCarryCredentials(url)) throw RenderError("Kestro's server address must use https.");
    const Account::TokenResult token = co_await account.idToken();
    // Being signed out, or failing without a text, gives the sign-in message; another failure
    // shows the account's own text.
    if (token.token.isEmpty())
        throw RenderError(token.signedOut || token.error.isEmpty() ? std::string(Account::signInFirstText)
                                                                   : token.error.toStdString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + token.token.toUtf8());
    // In milliseconds. Qt counts this limit while no bytes move, so a slow but steady reply may
    // take longer in all.
    request.setTransferTimeout(60000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.post(request, requestBody(templateID, fields, options)));
    // A reply larger than any page is cut off and refused.
    QPointer<QNetworkReply> watched(reply.get());
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [watched](qint64 got, qint64) {
                         if (watched && got > maxPageBytes) watched->abort();
                     });
    co_await qCoro(reply.get()).waitForFinished();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer came. A cancelled reply, which is also how Qt ends one that
    // timed out, gets the server text; other failures keep Qt's own.
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::OperationCanceledError) throw RenderError(serverText);
        throw RenderError(reply->errorString().toStdString());
    }
    const QByteArray body = reply->readAll();
    // Checked again on the body itself, so an oversized one is never parsed even if the abort
    // above came too late.
    const auto page = body.size() > maxPageBytes ? std::nullopt : parseReply(status.toInt(), body);
    if (!page) throw RenderError(serverText);
    co_return *page;
}

QCoro::Task<QString> exportTemplate(QNetworkAccessManager& network, Account& account,
                                    GraphicsCapture& capture, QString templateID, QString name,
                                    QJsonObject fields, Options options, std::function<void(double)> progress,
                                    QObject* owner) {
    // The network, account and capture are held by reference and must outlive this task.
    QCoro::Task<Page> fetching =
        fetchPage(network, account, std::move(templateID), std::move(fields), options);
    Page page = co_await std::move(fetching);
    QCoro::Task<QString> writing =
        exportPage(capture, std::move(page), std::move(name), options, std::move(progress), owner);
    co_return co_await std::move(writing);
}

}  // namespace kestrune::GraphicExport
