#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrune {

/// The copy-prompt button: one tap fetches the prompt text at `url` and puts it on the clipboard as it
/// came. States "idle", "loading", "copied" (back to idle after 2 seconds) and "failed" (until the next
/// tap). Only a 200 reply with a non-empty UTF-8 body is copied. With a request builder the tap posts the
/// request and body it makes instead (none made: failed).
class CopyPromptModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY stateChanged)
public:
    explicit CopyPromptModel(QObject* parent = nullptr);

    QUrl url() const { return url_; }
    void setUrl(const QUrl& url);
    QString state() const { return state_; }
    QString caption() const;
    void setCopiedTime(int ms) { copiedMs_ = ms; }
    using RequestBuilder = std::function<QCoro::Task<std::optional<std::pair<QNetworkRequest, QByteArray>>>()>;
    void setRequestBuilder(RequestBuilder builder) { builder_ = std::move(builder); }

    Q_INVOKABLE void tap();

signals:
    void urlChanged();
    void stateChanged();

private:
    void setState(const QString& state);
    void finished(QNetworkReply* reply);
    QCoro::Task<> post();

    QUrl url_;
    QString state_ = QStringLiteral("idle");
    int copiedMs_ = 2000;
    QNetworkAccessManager* network_ = nullptr;
    RequestBuilder builder_;
};

}  // namespace kestrune
