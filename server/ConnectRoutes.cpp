/*
 * Keeps the codes that let an outside client ask a signed-in user for access, and the list of
 * clients that have used the connector. issue() puts a code into pending_, info() looks it up, and
 * approve() stores the user's answer in the same entry; live() decides for both whether the code
 * still counts. The used clients are sent whole over the phone link whenever they change and
 * whenever a device connects.
 */
#include "server/ConnectRoutes.h"

#include "server/IdentityRoutes.h"
#include "server/PhoneRoutes.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace kestrune {

namespace {

FakeServer::Reply failure(int status, const QString& text) {
    return FakeServer::Reply::json({{"error", text}}, status);
}

}  // namespace

ConnectRoutes::ConnectRoutes(FakeServer& http, IdentityRoutes& identity, PhoneRoutes& phone, QObject* parent)
    : QObject(parent), http_(http), identity_(identity), phone_(phone) {
    http.route("/connect/info", [this](const FakeServer::Request& r) { return info(r); });
    http.route("/connect/approve", [this](const FakeServer::Request& r) { return approve(r); });
    // A missing client or host reads as empty and still gets a code; info() then leaves that key
    // out.
    http.route("/connect/start", [this](const FakeServer::Request& r) {
        if (r.method != "POST") return failure(405, QStringLiteral("POST a client name to get a code."));
        const QJsonObject body = r.json();
        return FakeServer::Reply::json(
            {{"code", issue(body.value("client").toString(), body.value("host").toString())}});
    });
    connect(&phone_, &PhoneRoutes::deviceConnected, this, &ConnectRoutes::sendClients);
}

// Three letters and three digits from the system's random source, drawn again while the code is
// taken: 24 x 24 x 24 x 1000, or 13,824,000 codes. Answered and expired entries stay in pending_,
// so their codes are not given out a second time.
QString ConnectRoutes::issue(const QString& client, const QString& host) {
    static const char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";  // no I or O next to 1 and 0
    QString code;
    do {
        code.clear();
        // sizeof counts the closing zero too: 25 - 1 = 24, and bounded(24) gives 0 to 23, the
        // valid indexes.
        for (int i = 0; i < 3; ++i)
            code += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
        for (int i = 0; i < 3; ++i) code += QChar(u'0' + QRandomGenerator::system()->bounded(10));
    } while (pending_.contains(code));
    pending_.insert(code, Pending{client, host, QDateTime::currentDateTimeUtc(), std::nullopt, {}});
    return code;
}

// Moves the issue time back instead of changing a clock. By 600 seconds the code is expired at
// once; an unknown code is ignored.
void ConnectRoutes::age(const QString& code, std::chrono::seconds by) {
    auto it = pending_.find(code);
    if (it != pending_.end()) it->issued = it->issued.addSecs(-by.count());
}

// The optional is tested for having an answer, not for its value, so a refusal ends the code just
// as an approval does. The age has to be below 600 seconds: 599 is live, 600 is not.
bool ConnectRoutes::live(const Pending& pending) const {
    const qint64 age = pending.issued.secsTo(QDateTime::currentDateTimeUtc());
    return !pending.answer && age < std::chrono::seconds(codeLifetime).count();
}

// A wrong method and an unknown, expired or answered code get the same 404, so the caller cannot
// tell them apart. Looking a code up does not use it up.
FakeServer::Reply ConnectRoutes::info(const FakeServer::Request& request) const {
    const QString code = QUrlQuery(request.query).queryItemValue("code", QUrl::FullyDecoded);
    const auto it = pending_.constFind(code);
    if (request.method != "GET" || it == pending_.constEnd() || !live(*it))
        return failure(404, QStringLiteral("unknown code"));
    QJsonObject answer;
    if (!it->client.isEmpty()) answer.insert("client", it->client);
    if (!it->host.isEmpty()) answer.insert("host", it->host);
    return FakeServer::Reply::json(answer);
}

// The checks run from the outside in: method (405), identity (401), shape of the body (400), then
// the code (404), so a request without a valid token learns nothing about codes.
FakeServer::Reply ConnectRoutes::approve(const FakeServer::Request& request) {
    if (request.method != "POST") return failure(405, QStringLiteral("Couldn't approve it."));
    // Who answers: only the holder of a valid identity token, never an anonymous request.
    const QByteArray authorization = request.header("authorization");
    // 7 is the length of "Bearer " with its space. Another scheme leaves the token empty and ends
    // in the 401.
    const QString token =
        authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
    const QString uid = token.isEmpty() ? QString() : identity_.uidOfIdToken(token);
    if (uid.isEmpty()) return failure(401, QStringLiteral("Sign in to Kestro again, then try once more."));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The types are checked because toBool() would read a missing or textual "allow" as false and
    // record a refusal nobody gave.
    if (!body.value("code").isString() || !body.value("allow").isBool())
        return failure(400, QStringLiteral("Couldn't approve it."));
    const auto it = pending_.find(body.value("code").toString());
    if (it == pending_.end() || !live(*it))
        return failure(404, QStringLiteral("That code expired or was already used. Start connecting again."));
    // From here live() is false, so a second answer gets the 404. The entry stays, and pending()
    // still shows who answered and how.
    it->answer = body.value("allow").toBool();
    it->answeredBy = uid;
    return FakeServer::Reply::json({});
}

// Using the same client again replaces its time.
void ConnectRoutes::markUsed(const QString& client, QDateTime at) {
    used_.insert(client, at.isValid() ? at : QDateTime::currentDateTimeUtc());
    sendClients();
}

void ConnectRoutes::forget(const QString& client) {
    used_.remove(client);
    sendClients();
}

// Sends the full list, so a forgotten client shows by its absence. The address is worked out at
// each sending because the port belongs to the running server.
void ConnectRoutes::sendClients() {
    QJsonObject clients;
    for (auto it = used_.constBegin(); it != used_.constEnd(); ++it)
        clients.insert(it.key(), it.value().toString(Qt::ISODateWithMs));
    phone_.send({{"type", "clients"}, {"clients", clients}, {"mcpURL", http_.baseUrl() + "/mcp"}});
}

}  // namespace kestrune
