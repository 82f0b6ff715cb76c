/*
 * Lets the signed-in person allow or decline another app's connection, identified by a short code.
 * lookUp() fetches who is asking and moves the phase from loading to asking; approve() sends the
 * decision with the account's ID token and ends in done or failed. Both are coroutines that raise
 * running_ at the start and hand back through requestEnded(). The model deletes itself after
 * close(), but not before its running requests have ended, so it must live on the heap.
 */
#include "Kestrune/account/ApproveConnectModel.h"

#include "Kestrune/account/Account.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace kestrune {

namespace {

// A missing member, a null or a number all give nullopt, so callers can fall back to their own
// words. An empty string still counts as text.
std::optional<QString> textMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

}  // namespace

ApproveConnectModel::ApproveConnectModel(Environment environment, QString code, QObject* parent)
    : QObject(parent), env_(std::move(environment)), code_(std::move(code)) {
    // A network manager passed in stays the caller's and must outlive the requests. One is made
    // and owned here only if none was given.
    if (!env_.network) {
        ownNetwork_ = std::make_unique<QNetworkAccessManager>();
        env_.network = ownNetwork_.get();
    }
}

// Defaulted here, where QNetworkAccessManager is a complete type, as deleting the owned one
// requires.
ApproveConnectModel::~ApproveConnectModel() = default;

// Drops everything but letters and digits and raises the case, so "ab-12 c" becomes "AB12C" and
// the way a code was typed doesn't matter. Working on UCS-4 keeps a character outside the basic
// plane whole instead of testing its two surrogates.
QString ApproveConnectModel::normalizeConnectCode(const QString& code) {
    QString normal;
    for (const char32_t c : code.toUpper().toUcs4())
        if (QChar::isLetterOrNumber(c)) normal.append(QString::fromUcs4(&c, 1));
    return normal;
}

// Counts in the text as typed, without raising the case. That can differ from the normalized
// length: "ß" counts as 1 here but becomes "SS" there.
int ApproveConnectModel::codeCharacters(const QString& code) {
    int count = 0;
    for (const char32_t c : code.toUcs4())
        if (QChar::isLetterOrNumber(c)) ++count;
    return count;
}

std::optional<QUrl> ApproveConnectModel::endpoint(const UserDefaults& defaults, const QString& path) {
    const QString key = QStringLiteral("connectorURL");
    const QString base = defaults.contains(key) ? defaults.string(key) : ServerBase::builtIn();
    // Strict mode refuses malformed text instead of repairing it. The scheme and host checks then
    // turn away relative addresses, which are valid URLs but lead to no server.
    QUrl url(base, QUrl::StrictMode);
    if (base.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    QString joined = url.path();
    if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
    url.setPath(joined + path);
    if (!url.isValid()) return std::nullopt;
    return url;
}

void ApproveConnectModel::setCode(const QString& code) {
    // Writing back the same text emits nothing, so a field bound both ways doesn't loop.
    if (code == code_) return;
    code_ = code;
    emit codeChanged();
}

QString ApproveConnectModel::phaseName() const {
    switch (phase_) {
        case Phase::entering:
            return QStringLiteral("entering");
        // Leaves the switch for the return at the end, which also serves as the fallback that
        // every path needs.
        case Phase::loading:
            break;
        case Phase::asking:
            return QStringLiteral("asking");
        case Phase::done:
            return QStringLiteral("done");
        case Phase::failed:
            return QStringLiteral("failed");
    }
    return QStringLiteral("loading");
}

QString ApproveConnectModel::title() const {
    // The name comes from the lookup's answer; until then, or if the server sent none, neutral
    // words stand in.
    return QStringLiteral("Allow %1 to use Kestro?").arg(client_.value_or(QStringLiteral("this app")));
}

QString ApproveConnectModel::body() const {
    QString text = QStringLiteral(
                       "It will be able to see and edit the videos in your account and render them on "
                       "this %1.")
                       .arg(env_.deviceWord);
    if (host_) text += QStringLiteral(" Access goes to %1.").arg(*host_);
    return text;
}

// Phase and message are both set before either signal, so a slot never sees a new phase with an
// old message.
void ApproveConnectModel::setPhase(Phase phase, const QString& message) {
    phase_ = phase;
    message_ = message;
    emit changed();
    emit codeChanged();  // "Continue" follows the phase too
}

void ApproveConnectModel::appear() {
    // Only the first call counts, so showing the view again doesn't start a second lookup. A code
    // that was passed in is looked up at once; without one the person enters it.
    if (appeared_ || closed_) return;
    appeared_ = true;
    if (code_.isEmpty())
        setPhase(Phase::entering);
    else
        lookUp().then([] {});
}

void ApproveConnectModel::continueLookup() {
    if (!canContinue()) return;
    // The task isn't kept: a QCoro coroutine starts when it is called and runs on after its Task
    // object is gone. The model's lifetime is guarded by running_ instead.
    lookUp().then([] {});
}

void ApproveConnectModel::allow() {
    if (phase_ != Phase::asking) return;
    // The consent step may answer much later, when the model is gone, closed or past asking, so
    // the action checks all three again. Two answers do no harm either: the first moves the phase
    // to loading, and the second then does nothing.
    QPointer<ApproveConnectModel> self(this);
    auto action = [self] {
        if (self && !self->closed_ && self->phase_ == Phase::asking) self->approve(true).then([] {});
    };
    if (env_.askConsent)
        env_.askConsent(std::move(action));
    else
        action();
}

// Needs no consent step, but goes through approve() and so still needs a signed-in account.
void ApproveConnectModel::decline() {
    if (phase_ != Phase::asking) return;
    approve(false).then([] {});
}

void ApproveConnectModel::close() {
    if (closed_) return;
    closed_ = true;
    emit closed();
    // With a request still running, deletion is left to requestEnded(), because the coroutine will
    // use the members again.
    if (!busy()) deleteLater();
}

// Must run exactly once for each raise of running_, as the last thing a coroutine does with the
// model. A missed call would keep a closed model alive for good.
void ApproveConnectModel::requestEnded() {
    --running_;
    if (closed_ && !busy()) {
        deleteLater();
        return;
    }
    emit settled();
}

QCoro::Task<void> ApproveConnectModel::lookUp() {
    // Raised before setPhase() emits: if a slot closes the model right then, it counts as busy and
    // is not deleted under this coroutine.
    ++running_;
    setPhase(Phase::loading);
    std::optional<QUrl> url = endpoint(*env_.defaults, QStringLiteral("connect/info"));
    if (!url) {
        setPhase(Phase::failed, QString::fromLatin1(noServerText));
        requestEnded();
        co_return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), normalizeConnectCode(code_));
    url->setQuery(query);
    QNetworkRequest request(*url);
    QPointer<ApproveConnectModel> self(this);
    std::unique_ptr<QNetworkReply> reply(env_.network->get(request));
    co_await qCoro(reply.get()).waitForFinished();
    // The model is gone, so not even the counter may be touched.
    if (!self) co_return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    // Nobody is looking any more, so the answer is dropped, but the count still has to come down
    // for the deletion to happen.
    if (closed_) {
        requestEnded();
        co_return;
    }
    // Only a 200 with a JSON object leads to the question. Any other result, a failed connection
    // included, shows the one fixed text.
    if (status == 200 && document.isObject()) {
        const QJsonObject object = document.object();
        client_ = textMember(object, "client");
        host_ = textMember(object, "host");
        setPhase(Phase::asking);
    } else {
        setPhase(Phase::failed, QString::fromLatin1(expiredText));
    }
    requestEnded();
}

QCoro::Task<void> ApproveConnectModel::approve(bool allow) {
    ++running_;
    setPhase(Phase::loading);
    const std::optional<QUrl> url = endpoint(*env_.defaults, QStringLiteral("connect/approve"));
    if (!url) {
        setPhase(Phase::failed, QString::fromLatin1(noServerText));
        requestEnded();
        co_return;
    }
    // Tested before the token is fetched, so no ID token is requested for an address that may not
    // carry it.
    if (!ServerBase::mayCarryCredentials(*url)) {
        setPhase(Phase::failed, QString::fromLatin1(insecureText));
        requestEnded();
        co_return;
    }
    QPointer<ApproveConnectModel> self(this);
    // A missing account is reported like a signed-out one, and the QPointer also covers an account
    // that has been destroyed.
    QPointer<Account> account(env_.account);
    if (!account) {
        setPhase(Phase::failed, QString::fromLatin1(Account::signInFirstText));
        requestEnded();
        co_return;
    }
    // May refresh the token over the network, so the model is checked again after the wait. An
    // empty token comes with the sentence to show.
    auto tokenTask = account->idToken();
    const Account::TokenResult token = co_await tokenTask;
    if (!self) co_return;
    if (token.token.isEmpty()) {
        setPhase(Phase::failed, token.error);
        requestEnded();
        co_return;
    }
    QNetworkRequest request(*url);
    request.setRawHeader("authorization", "Bearer " + token.token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(60'000);
    // The code gets the same normalizing as in lookUp(), so both requests name the same one.
    // Allowing "ab-12 c" sends {"allow":true,"code":"AB12C"}.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("code"), normalizeConnectCode(code_)},
                                                      {QStringLiteral("allow"), allow}})
                                .toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply> reply(env_.network->post(request, body));
    co_await qCoro(reply.get()).waitForFinished();
    if (!self) co_return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    // The decision has already been sent, so closing doesn't take it back; only the result screen
    // is skipped.
    if (closed_) {
        requestEnded();
        co_return;
    }
    // No HTTP answer arrived, so the only explanation is the network layer's own text, for example
    // after the 60 second timeout.
    if (status == 0) {
        setPhase(Phase::failed, reply->errorString());
    } else if (status == 200) {
        setPhase(Phase::done,
                 allow ? QStringLiteral("Allowed. Go back to %1 (top-left corner); it finishes connecting on "
                                        "its own.")
                             .arg(client_.value_or(QStringLiteral("the other app")))
                       : QStringLiteral("Declined."));
    } else {
        // For other statuses the server's own "error" text is shown if the body is a JSON object
        // with one; otherwise a fixed sentence is used.
        const QJsonDocument document = QJsonDocument::fromJson(answer);
        const std::optional<QString> error =
            document.isObject() ? textMember(document.object(), "error") : std::nullopt;
        setPhase(Phase::failed, error.value_or(QString::fromLatin1(notApprovedText)));
    }
    requestEnded();
}

}  // namespace kestrune
