#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <functional>

#include "Kestrune/export/GraphicExport.h"

class QNetworkAccessManager;
class QObject;

namespace kestrune {

class Account;
class GraphicsCapture;

namespace GraphicExport {

/// The largest page reply taken from the server.
constexpr qint64 maxPageBytes = 32 * 1024 * 1024;

/// The finished graphics page of a template, from the server: POST <server base>/graphics/page with the body
/// of `requestBody`, the signed-in user's identity token as a bearer token and a 60-second deadline; the
/// reply checked by `parseReply`. The token goes only over https or plain http to this machine, and a
/// redirect is not followed (it would carry the token elsewhere). Throws RenderError with: the account's
/// text ("sign in to Kestro first" when nobody is signed in), the network's text when no answer came,
/// `serverText` for an answer that fails the checks or is larger than `maxPageBytes`. Main thread.
QCoro::Task<Page> fetchPage(QNetworkAccessManager& network, Account& account, QString templateID,
                            QJsonObject fields, Options options);

/// The whole export of a template: `fetchPage`, then `exportPage` with the capture (and `owner`, which
/// bounds the file's write). Returns the file's path.
QCoro::Task<QString> exportTemplate(QNetworkAccessManager& network, Account& account,
                                    GraphicsCapture& capture, QString templateID, QString name,
                                    QJsonObject fields, Options options,
                                    std::function<void(double)> progress = {}, QObject* owner = nullptr);

}  // namespace GraphicExport

}  // namespace kestrune
