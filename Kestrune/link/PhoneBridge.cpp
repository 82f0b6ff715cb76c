/*
 * Keeps one WebSocket link to the server and turns what arrives over it into project edits,
 * signals and tool calls. start() fetches an identity token through connectWithToken(), which
 * builds the address for openSocket(); received() joins split messages and queues them, and
 * drain() feeds them to handle() one at a time. Requests going the other way park in one of three
 * reply tables until a message with their id, or a timeout, completes them. socket_ names the one
 * current socket, and signals from another are ignored; generation_ tells a token fetch that a
 * disconnect overtook it. Failures meet in failed(), which schedules the next attempt.
 */
#include "Kestrune/link/PhoneBridge.h"

#include "Kestrune/link/SoundFavorites.h"

#include "Kestrune/export/Exporter.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/mystyle/MyStyleStore.h"
#include "Kestrune/storage/BeatPlan.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/SecretStore.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/link/EditTarget.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrune {

namespace {

// The largest message sent as one frame, measured in UTF-8 bytes of compact JSON; a longer one is
// split by frames().
constexpr qsizetype singleFrameBytes = 524'288;
// Counted in UTF-16 units of the QString, not in bytes, because the cut is made on the decoded
// text.
constexpr qsizetype pieceCharacters = 262'144;
// 64 MiB (64 * 1024 * 1024), set on the socket as the limit for one incoming message.
constexpr qint64 largestIncoming = 67'108'864;
// The cap on the retry delay, as a multiple of retryBase.
constexpr int longestRetryFactor = 30;

QString newUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

// The tools get a function rather than a store, so each lookup sees the project open at that
// moment, even after start() has switched to another one.
PhoneBridge::PhoneBridge(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      tools_([this] { return store_.data(); }),
      retry_(options_.retryBase) {
    tools_.setRenderQueue(options_.renderQueue);
    tools_.setRecordingRequestSink([this](const RecordingRequest& request) { setRecordingRequest(request); });
    keepAlive_.setInterval(options_.pingInterval);
    // One timer both judges the last ping and sends the next, so a dead link shows at the second
    // tick after the last pong: the first tick pings, and the next finds the flag still set.
    connect(&keepAlive_, &QTimer::timeout, this, [this] {
        if (!socket_) return;
        if (awaitingPong_) {
            // No pong since the last ping: the connection is gone even if the socket does not know it.
            QWebSocket* lost = std::exchange(socket_, nullptr);
            // The socket's signals are cut before it closes; otherwise its disconnected handler
            // could still be called for a link already given up here.
            lost->disconnect(this);
            lost->close(QWebSocketProtocol::CloseCodeGoingAway);
            lost->deleteLater();
            failed(QStringLiteral("connection lost"));
            return;
        }
        // Set until the pong handler clears it; openSocket() also resets it, so a new link does
        // not inherit an unanswered ping.
        awaitingPong_ = true;
        socket_->ping();
    });
    retryTimer_.setSingleShot(true);
    // Conditions are checked when the timer fires, not when it was set: by then the store may be
    // gone, a socket may exist or the user may have signed out. In those cases no new retry is
    // scheduled, and the next attempt needs a call to start().
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        if (store_ && !socket_ && options_.identity && !options_.identity->signedInUserID().isEmpty())
            start(*store_);
    });
}

void PhoneBridge::setRecordingRequest(std::optional<RecordingRequest> request) {
    recordingRequest_ = std::move(request);
    emit recordingRequestChanged();
}

PhoneBridge::~PhoneBridge() {
    // The parked requests are ended while the tables still exist, and the socket's signals are cut
    // before abort(), so that its disconnected handler does not run on an object being destroyed.
    ++generation_;
    abandonRequests();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        delete socket_;
    }
}

void PhoneBridge::setState(Phase phase, const QString& text) {
    const State next{phase, text};
    // Setting the same phase and text again emits nothing, so start() and openSocket() can both
    // report connecting and watchers hear it once.
    if (next == state_) return;
    state_ = next;
    emit stateChanged();
}

// Returns the stored id as long as it parses as a UUID. A missing or malformed one is replaced by
// a new id, which is saved and synced at once so that later connections present the same device.
QString PhoneBridge::deviceID() const {
    QString id = options_.defaults->string(QStringLiteral("deviceID"));
    if (QUuid::fromString(id).isNull()) {
        id = newUUID();
        options_.defaults->setValue(QStringLiteral("deviceID"), id);
        options_.defaults->sync();
    }
    return id;
}

void PhoneBridge::sendPrefs() {
    send(socket_, QJsonObject{{"type", "prefs"}, {"keepChats", keepChats()}});
}

// Counts as on until the user has stored a choice.
bool PhoneBridge::keepChats() const {
    return options_.defaults->boolValue(QStringLiteral("keepChats"), true);
}

// A list supplied through the options takes the place of the regular project names.
QStringList PhoneBridge::projects() const {
    return options_.projectNames ? options_.projectNames() : projectNames();
}

ProjectStore* PhoneBridge::store() const {
    return store_.data();
}

bool PhoneBridge::isOpen() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

// The store is taken over before the early returns, so calling this on a live link switches the
// open project without reconnecting. With nobody signed in, or no usable server address, it
// returns without changing the phase or scheduling a retry.
void PhoneBridge::start(ProjectStore& store) {
    store_ = &store;
    // connecting_ covers the time of the token fetch, when no socket exists yet; without it a
    // second call would start a second connection.
    if (socket_ || connecting_) return;
    if (!options_.identity || options_.identity->signedInUserID().isEmpty()) return;
    const QUrl base(ServerBase::current(*options_.defaults), QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty()) return;
    connecting_ = true;
    setState(Phase::connecting);
    // The current generation travels with the attempt, so a disconnect() in the meantime can be
    // recognised once the token arrives.
    connectWithToken(generation_);
}

QCoro::Task<void> PhoneBridge::connectWithToken(quint64 generation) {
    // The bridge may be destroyed while the coroutine is suspended, so self is tested before a
    // member is touched after the await.
    QPointer<PhoneBridge> self(this);
    // Remembered before the wait and compared after it, so a token is not used once a different
    // user is signed in.
    const QString user = options_.identity->signedInUserID();
    const IdentityTokenProvider::Result token = co_await options_.identity->identityToken();
    // A disconnect, or another user signing in, while the token was fetched: this connection is off.
    if (!self || generation != generation_) co_return;
    // Cleared only after the generation check: an overtaken attempt must leave the flag alone,
    // since a newer start() may have set it for itself.
    connecting_ = false;
    if (token.status != IdentityTokenProvider::Result::Status::ok ||
        options_.identity->signedInUserID() != user) {
        failed(QStringLiteral("not signed in"));
        co_return;
    }
    // Read again after the wait, because the setting may have changed since start() looked at it.
    QUrl url(ServerBase::current(*options_.defaults), QUrl::StrictMode);
    if (!ServerBase::mayCarryCredentials(url)) {
        // The identity token would cross the network unencrypted.
        failed(QStringLiteral("the server address must use https"));
        co_return;
    }
    // The WebSocket scheme follows the server's: https becomes wss, and another scheme that passed
    // the check above becomes ws.
    url.setScheme(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                      ? QStringLiteral("wss")
                      : QStringLiteral("ws"));
    // The endpoint is appended below the base path with exactly one slash added if needed: "/api"
    // and "/api/" both give "/api/phone", and an empty path gives "/phone".
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("phone"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("device"), deviceID());
    query.addQueryItem(QStringLiteral("name"), QStringLiteral("Mac"));
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("mac"));
    url.setQuery(query);
    openSocket(url, token.token);
}

// Creates the socket, wires its signals and only then opens it. Each handler compares its own
// socket with socket_, so a late signal from a replaced socket cannot touch the current link.
void PhoneBridge::openSocket(const QUrl& url, const QString& identityToken) {
    if (socket_) return;
    QNetworkRequest request(url);
    request.setTransferTimeout(60'000);
    request.setRawHeader("authorization", "Bearer " + identityToken.toUtf8());
    // A token from the older scheme is sent beside the identity token when one is stored, and the
    // header is left out when it is missing or empty.
    if (const std::optional<QString> legacy = SecretStore::read(QStringLiteral("phoneToken"));
        legacy && !legacy->isEmpty())
        request.setRawHeader("x-legacy-phone-token", legacy->toUtf8());

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(largestIncoming);
    socket_ = socket;
    awaitingPong_ = false;
    setState(Phase::connecting);
    // The greeting has a fixed order: the project list, the preferences, unsent stars, then the
    // bundle of the open project. The phase stays at connecting until the server's ack reaches
    // handle().
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket != socket_) return;
        send(socket, QJsonObject{{"type", "have"}, {"projects", QJsonArray::fromStringList(projects())}});
        sendPrefs();
        // Stars given while the link was not open go now, before the bundle.
        if (options_.defaults->boolValue(QStringLiteral("favoriteSoundsUnsent"), false)) {
            send(socket, SoundFavorites::message(SoundFavorites::stored(*options_.defaults)));
            // Clearing the flag also lets handle() accept the server's list of favorites again.
            options_.defaults->setValue(QStringLiteral("favoriteSoundsUnsent"), false);
        }
        sendBundle();
    });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { received(socket, text); });
    connect(socket, &QWebSocket::pong, this, [this, socket] {
        if (socket == socket_) awaitingPong_ = false;
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket != socket_) return;
        // Qt's unknown error, or an empty error text, tells the user nothing, so a plain phrase
        // stands in for it.
        const QString reason =
            socket->error() == QAbstractSocket::UnknownSocketError || socket->errorString().isEmpty()
                ? QStringLiteral("connection lost")
                : socket->errorString();
        // Cleared first, so isOpen() is already false for whatever abandonRequests() resumes, and
        // so the retry timer finds no socket in its way.
        socket_ = nullptr;
        socket->deleteLater();
        // A reply can only come over the link that carried the request: what still waits ends now.
        abandonRequests();
        failed(reason);
    });
    socket->open(request);
    keepAlive_.start();
}

// Completes the requests parked in all three tables with one shared error, so their callers stop
// waiting now instead of at their timeouts.
void PhoneBridge::abandonRequests() {
    ServerReply closed;
    closed.error =
        QStringLiteral("Kestro's link to its server closed before the server answered. Try again.");
    graphicReplies_.abandonAll(closed);
    backgroundReplies_.abandonAll(closed);
    cutReplies_.abandonAll(closed);
}

// The common end of a failed attempt or a lost link. Callers must have cleared socket_ and
// connecting_ beforehand, because a set one would make the retry do nothing. Queued messages are
// dropped, as they came over the link that is gone.
void PhoneBridge::failed(const QString& text) {
    inbox_.clear();
    keepAlive_.stop();
    setState(Phase::failed, text);
    scheduleRetry();
}

// Waits the current delay and doubles it for the next time, up to the cap. With a base of 1 s the
// waits are 1, 2, 4, 8, 16, 30 and then 30 s again, until an ack resets them.
void PhoneBridge::scheduleRetry() {
    const std::chrono::milliseconds delay = retry_;
    retry_ = std::min(retry_ * 2, options_.retryBase * longestRetryFactor);
    retryTimer_.start(delay);
}

void PhoneBridge::disconnect() {
    // Makes a token fetch still under way give up when it returns; it cannot be cancelled
    // directly.
    ++generation_;
    connecting_ = false;
    // A retry scheduled before stays unrun: after a disconnect only a new start connects.
    retryTimer_.stop();
    keepAlive_.stop();
    inbox_.clear();
    // Socket signals are disconnected before closing, so this deliberate close does not reach the
    // handler that would report a failure and schedule a retry.
    if (QWebSocket* socket = std::exchange(socket_, nullptr)) {
        socket->disconnect(this);
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        socket->deleteLater();
    }
    setState(Phase::off);
}

// Returns the message as one frame, or as several "part" frames that share an id and carry an
// index i from 0 and the total n, which is what received() expects in the other direction.
QStringList PhoneBridge::frames(const QJsonObject& message) {
    const QByteArray whole = compact(message);
    if (whole.size() <= singleFrameBytes) return {QString::fromUtf8(whole)};
    const QString text = QString::fromUtf8(whole);
    // Cut between characters, never inside a surrogate pair.
    QStringList pieces;
    // For example, 600,000 ASCII characters give pieces of 262,144, 262,144 and 75,712.
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = std::min(at + pieceCharacters, text.size());
        // When the last unit of a piece is the first half of a pair, the piece ends one unit
        // earlier and the whole pair opens the next one. The final piece needs no such check.
        if (end < text.size() && text.at(end - 1).isHighSurrogate()) --end;
        pieces.append(text.mid(at, end - at));
        at = end;
    }
    // The total is known only after the cutting, since a moved cut can change the number of
    // pieces, so the frames are built in a second pass.
    const QString id = newUUID();
    QStringList out;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        out.append(QString::fromUtf8(compact(QJsonObject{
            {"type", "part"}, {"id", id}, {"i", int(i)}, {"n", int(pieces.size())}, {"data", pieces[i]}})));
    return out;
}

// Drops the message without notice when the socket is missing or not connected; a caller that
// needs an answer has to check isOpen() first, as request() does. The parts of a long message go
// out back to back in one loop, with no other message between them.
void PhoneBridge::send(QWebSocket* socket, const QJsonObject& message) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    for (const QString& frame : frames(message)) socket->sendTextMessage(frame);
}

void PhoneBridge::sendServerMessage(const QJsonObject& message) {
    send(socket_, message);
}

void PhoneBridge::received(QWebSocket* socket, const QString& text) {
    if (socket != socket_) return;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) return;
    QJsonObject message = document.object();
    // A part is kept in pieces_ until the message is whole, and nothing is queued before then. An
    // index or count that is not a whole number falls back to -1 or 0. The joined text replaces
    // the part and then follows the same path as a message sent in one frame.
    if (message.value("type").toString() == "part" && message.value("id").isString() &&
        message.value("i").isDouble() && message.value("n").isDouble() && message.value("data").isString()) {
        const std::optional<std::string> joined =
            pieces_.add(message.value("id").toString().toStdString(), message.value("i").toInteger(-1),
                        message.value("n").toInteger(0), message.value("data").toString().toStdString());
        if (!joined) return;
        const QJsonDocument whole = QJsonDocument::fromJson(QByteArray::fromStdString(*joined));
        if (!whole.isObject()) return;
        message = whole.object();
    }
    // The socket is stored with the message so that drain() can tell which link it came from.
    inbox_.enqueue(Incoming{socket, message});
    // A drain already running for this socket will reach the new message itself; starting another
    // would let two messages be handled at once.
    if (drainingFor_ != socket) drain(QPointer<QWebSocket>(socket));
}

// Holds guarded pointers to the bridge and the socket, because either may be deleted while
// handle() waits for a tool. The loop ends as soon as this socket is no longer the current one.
QCoro::Task<void> PhoneBridge::drain(QPointer<QWebSocket> socket) {
    QPointer<PhoneBridge> self(this);
    drainingFor_ = socket;
    // One message at a time, in arrival order, a tool call included. A drain still in a tool call when the
    // link reconnects ends after it, and the new socket's messages have their own drain meanwhile.
    while (self && socket && socket == socket_ && !inbox_.isEmpty()) {
        const Incoming next = inbox_.dequeue();
        if (next.socket != socket) continue;  // of a socket gone before
        co_await handle(next.message, socket);
    }
    // The mark is cleared only if it is still this drain's own; after a reconnect it may already
    // name the new socket.
    if (self && drainingFor_ == socket) drainingFor_.clear();
}

// Acts on one message according to its type. Only a tool call suspends it; the other branches run
// to their end at once. Fields of the wrong type are skipped rather than reported, except in an
// edit, which is answered with an error.
QCoro::Task<void> PhoneBridge::handle(QJsonObject message, QPointer<QWebSocket> socket) {
    QPointer<PhoneBridge> self(this);
    const QString type = message.value("type").toString();
    // The link counts as online only now, and only now does the retry delay return to its base. A
    // server that accepts connections but does not acknowledge them therefore keeps facing longer
    // pauses.
    if (type == "ack") {
        setState(Phase::online);
        retry_ = options_.retryBase;
    } else if (type == "call") {
        const QJsonValue id = message.value("id");
        const QJsonValue tool = message.value("tool");
        if (id.isString() && tool.isString()) {
            ++calls_;
            const QString toolName = tool.toString();
            activeTool_ = toolName;
            // Missing arguments, or ones that are not an object, become an empty object, and the
            // tool is still called.
            const QJsonObject args = message.value("args").toObject();
            const DeviceTools::Result result = co_await tools_.call(toolName, args);
            if (!self) co_return;
            // The reply repeats the caller's id and holds either an error or the content, not
            // both.
            QJsonObject reply{{"type", "result"}, {"id", id}};
            if (result.failed) {
                reply.insert("error", result.error);
            } else {
                reply.insert("content", result.content);
            }
            // Goes to the socket that brought the call, not to socket_: if that link ended during
            // the tool's work, the reply is dropped instead of reaching a connection that did not
            // ask.
            send(socket.data(), reply);
        }
    } else if (type == "plan" || type == "beatPlan" || type == "captionSetting" || type == "videoStyle") {
        applySettings(type, message);
    } else if (type == "graphics") {
        // An empty array is still passed on; only a missing or differently typed value is ignored.
        if (message.value("graphics").isArray()) emit graphicsReceived(message.value("graphics").toArray());
    } else if (type == "favoriteSounds") {
        // Stars changed here and not yet sent win over the server's list; they go with the next hello.
        const std::optional<QStringList> sounds = ServerFields::texts(message, "sounds");
        if (sounds && !options_.defaults->boolValue(QStringLiteral("favoriteSoundsUnsent"), false))
            emit favoriteSoundsReceived(*sounds);
    } else if (type == "myStyle") {
        // The shared store is updated before the signal, so a listener that reads it sees the new
        // style.
        MyStyleStore::shared().apply(message);
        emit myStyleReceived(message);
    } else if (type == "versionSummary") {
        const std::optional<long long> number = ServerFields::integer(message, "number");
        const std::optional<QString> summary = ServerFields::text(message, "summary");
        const std::optional<QString> project = ServerFields::text(message, "project");
        if (number && summary && project) {
            // Into the project's version list (and the queue's, when it has that project loaded).
            renderQueue().applyVersionSummary(*summary, *number, *project);
            emit versionSummaryReceived(*project, *number, *summary);
        }
    } else if (type == "graphicAdded") {
        applyReply(graphicReplies_, message);
    } else if (type == "backgroundRemoved") {
        applyReply(backgroundReplies_, message);
    } else if (type == "transcriptCutDone") {
        applyReply(cutReplies_, message);
    } else if (type == "clients") {
        applyClients(message);
    } else if (type == "edit") {
        const std::optional<QString> error = applyEdit(message);
        // The server hears whether the edit reached the disk, so that whoever sent it is told the truth.
        if (message.value("id").isString()) {
            QJsonObject reply{{"type", "editSaved"}, {"id", message.value("id")}, {"ok", !error}};
            if (error) reply.insert("error", *error);
            send(socket.data(), reply);
        }
    } else if (type == "history") {
        const std::optional<QString> project = ServerFields::text(message, "project");
        const std::optional<QList<QJsonObject>> steps = ServerFields::objects(message, "steps");
        const std::optional<QList<QJsonObject>> notes = ServerFields::objects(message, "messages");
        // Steps and notes are replaced independently: a message with only one of them leaves the
        // other list of that project as it was, and one signal covers both.
        if (project && steps) history_[*project] = HistoryStep::parseList(*steps);
        if (project && notes) conversation_[*project] = ChatNote::parseList(*notes);
        if (project && (steps || notes)) emit historyChanged();
    } else if (type == "activity") {
        // An absent app or tool becomes an empty string, which clears the previous activity.
        activeApp_ = message.value("app").toString();
        activeTool_ = message.value("tool").toString();
        emit activityChanged();
    }
    // Emitted for unknown types and ignored content as well, once the work is done; for a call
    // that means after the tool has finished and its reply was handed to send().
    emit messageHandled(type);
}

// Returns nothing on success and a readable reason on failure, which handle() sends back as the
// edit's outcome.
std::optional<QString> PhoneBridge::applyEdit(const QJsonObject& message) {
    const QJsonValue document = message.value("document");
    if (!document.isObject()) return QStringLiteral("the edit is not a JSON object");
    const QJsonValue project = message.value("project");
    std::vector<std::string> names;
    for (const QString& name : projects()) names.push_back(name.toStdString());
    // The target is settled from three things: the project the message names, if it names one, the
    // project open now, if there is one, and the list of known projects.
    const std::optional<std::string> target =
        editTarget(project.isString() ? std::optional(project.toString().toStdString()) : std::nullopt,
                   store_ ? std::optional(store_->name().toStdString()) : std::nullopt, names);
    if (!target) return QStringLiteral("there is no such video on this computer");
    QString why;
    // An edit to the open project goes through the store already in use, so the object the rest of
    // the bridge reads from takes the change. Another project gets a temporary store for this one
    // write.
    if (store_ && *target == store_->name().toStdString()) {
        if (store_->writeEdit(document.toObject(), &why)) return std::nullopt;
        return why;
    }
    const QString name = QString::fromStdString(*target);
    // Checked before the name is used to build a store.
    if (!ProjectStore::isValidName(name)) return QStringLiteral("there is no such video on this computer");
    ProjectStore other(name);
    if (other.writeEdit(document.toObject(), &why)) return std::nullopt;
    return why;
}

// Validates the message first and opens a store only when there is something acceptable to apply.
// An unknown or invalid project name ends it silently.
void PhoneBridge::applySettings(const QString& type, const QJsonObject& message) {
    const std::optional<QString> name = ServerFields::text(message, "project");
    if (!name || !ProjectStore::isValidName(*name) || !projects().contains(*name)) return;
    std::optional<VideoSettings::BeatPlan> beatPlan;
    std::optional<QJsonObject> plan;
    if (type == "plan") {
        if (!message.value("plan").isObject()) return;
        plan = message.value("plan").toObject();
    } else if (type == "beatPlan") {
        const QJsonValue given = message.value("plan");
        // A plan that breaks the plan's own rules (a row without its line, a time that is no number) is
        // refused: the last good plan stays, and the card never waits on a plan it cannot show.
        if (given.isObject() && BeatPlan::fromJSON(given.toObject()))
            beatPlan = VideoSettings::BeatPlan::fromJSON(given.toObject());
        if (!beatPlan) return;
    }

    // Owns the temporary store of a project that is not open, keeping it alive until the save at
    // the end; for the open project it stays empty and the live store is used.
    std::unique_ptr<ProjectStore> other;
    ProjectStore* store = store_ && store_->name() == *name ? store_.data() : nullptr;
    if (!store) {
        other = std::make_unique<ProjectStore>(*name);
        store = other.get();
    }
    // One write of the settings per key, as the screens watching them expect.
    auto change = [store](auto edit) {
        // Works on a fresh copy each time, so an edit builds on the one before it. A plan with a
        // prompt, a kind and a finish causes three separate writes.
        VideoSettings settings = store->settings();
        edit(settings);
        store->setSettings(settings);
    };

    if (plan) {
        // Keys that are absent or of the wrong type leave their setting untouched, so a partial
        // plan changes only what it names. A length loses its fraction: 12.9 is stored as 12.
        const QJsonObject& p = *plan;
        if (auto v = ServerFields::text(p, "prompt")) change([&](VideoSettings& s) { s.prompt = *v; });
        if (p.value("autoTrim").isBool())
            change([&](VideoSettings& s) { s.autoTrim = p.value("autoTrim").toBool(); });
        if (p.value("voiceoverOnly").isBool())
            change([&](VideoSettings& s) { s.voiceoverOnly = p.value("voiceoverOnly").toBool(); });
        if (p.value("findImages").isBool())
            change([&](VideoSettings& s) { s.findImages = p.value("findImages").toBool(); });
        if (auto v = ServerFields::texts(p, "inserted"))
            change([&](VideoSettings& s) { s.insertedMedia = *v; });
        if (auto v = ServerFields::text(p, "kind")) change([&](VideoSettings& s) { s.kind = *v; });
        // A length that no whole number of seconds can hold is left out rather than wrapped.
        if (auto v = ServerFields::number(p, "length"); v && std::abs(*v) < 9.2e18)
            change([&](VideoSettings& s) { s.targetSeconds = qint64(std::trunc(*v)); });
        if (auto v = ServerFields::text(p, "finish")) change([&](VideoSettings& s) { s.finish = *v; });
        if (ServerFields::text(p, "updated"))
            change([&](VideoSettings& s) { s.planUpdated = ServerFields::date(p, "updated"); });
    } else if (beatPlan) {
        const std::optional<VideoSettings::BeatPlan>& held = store->settings().beatPlan;
        if (held) {
            const std::optional<QDateTime> heldTime = ServerFields::date(held->jsonObject(), "updated");
            const std::optional<QDateTime> givenTime = ServerFields::date(beatPlan->jsonObject(), "updated");
            // Only a strictly newer held plan wins: held at 10:05, one given at 10:00 is dropped,
            // while another of 10:05 replaces it. If either time is missing or unreadable, the
            // given plan is taken.
            if (heldTime && givenTime && *heldTime > *givenTime) return;
        }
        change([&](VideoSettings& s) { s.beatPlan = beatPlan; });
    } else if (type == "captionSetting") {
        // The switch and the style are independent; either may come alone.
        if (message.value("on").isBool())
            change([&](VideoSettings& s) { s.wordCaptions = message.value("on").toBool(); });
        if (auto v = ServerFields::text(message, "style"))
            change([&](VideoSettings& s) { s.captionStyle = *v; });
    } else {
        // Unlike the other settings, a missing style is a value here: it clears the project's
        // choice, which meta() then reports as null.
        change([&](VideoSettings& s) { s.videoStyle = ServerFields::text(message, "style"); });
    }
    store->save();
}

namespace {

QJsonArray arrayOf(const QList<QJsonObject>& objects) {
    QJsonArray array;
    for (const QJsonObject& object : objects) array.append(object);
    return array;
}

}  // namespace

// Sends a message with a fresh id and suspends until a reply is filed under that id. Failures come
// back as a reply with an error text. The message is taken by value because it must outlive the
// caller's own copy across the waits.
QCoro::Task<ServerReply> PhoneBridge::request(QJsonObject message, ServerRequests* table,
                                              std::chrono::milliseconds timeout) {
    QPointer<PhoneBridge> self(this);
    // Gives a link that is down a chance to return, for up to 40 rounds: with rounds of 250 ms
    // that is 10 s. self is tested before isOpen(), since the bridge may have been deleted during
    // a sleep.
    for (int round = 0; round < 40 && self && !isOpen(); ++round)
        co_await QCoro::sleepFor(options_.linkWaitRound);
    if (!self || !isOpen()) {
        ServerReply unreachable;
        unreachable.error =
            QStringLiteral("Kestro isn't connected right now. Check your internet and try again.");
        co_return unreachable;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    message.insert("request", id);
    // Parked before sending, so that the entry exists by the time an answer is looked up.
    ServerRequests::Await parked = table->park(id);
    sendServerMessage(message);
    // The time runs from the sending, not from the wait for the link. The id is new for each
    // request, so a timer that fires after the answer cannot end a different request. The bridge
    // is the timer's context, so it does not fire once the bridge and its tables are gone.
    QTimer::singleShot(timeout, this, [table, id] {
        ServerReply silent;
        silent.error = QStringLiteral("Kestro's server didn't answer. Try again.");
        table->complete(id, silent);
    });
    co_return co_await parked;
}

void PhoneBridge::applyReply(ServerRequests& table, const QJsonObject& message) {
    const std::optional<QString> id = ServerFields::text(message, "request");
    // An answer that matches no parked request, such as one that comes after the timeout, is
    // ignored.
    if (!id || !table.contains(*id)) return;
    ServerReply reply;
    // A reply without a boolean "ok" counts as a failure.
    reply.ok = message.value("ok").toBool(false);
    // The table is recognised by its address: only transcript cuts carry a "changed" flag.
    if (&table == &cutReplies_) reply.changed = message.value("changed").toBool(false);
    reply.error = ServerFields::text(message, "error");
    // Resumed later, not inside the dispatcher: the caller may well send or wait again.
    QTimer::singleShot(0, this, [this, &table, id = *id, reply] { table.complete(id, reply); });
}

QCoro::Task<ServerReply> PhoneBridge::addGraphic(QString project, QString templateID, QJsonObject fields,
                                                 QJsonValue at, std::optional<QString> position) {
    QJsonObject message{{"type", "addGraphic"}, {"project", project}, {"template", templateID}};
    message.insert("fields", fields);
    // Passed on as given, so a null is sent as null; the position, by contrast, is left out when
    // there is none.
    message.insert("at", at);
    if (position) message.insert("position", *position);
    co_return co_await request(message, &graphicReplies_, options_.graphicTimeout);
}

QCoro::Task<ServerReply> PhoneBridge::removeBackground(QString project, std::optional<QJsonObject> background,
                                                       std::optional<double> from, std::optional<double> to,
                                                       bool off) {
    // Absent options are omitted from the message rather than sent as null, and "off" appears only
    // when it is true. These requests share the graphics timeout.
    QJsonObject message{{"type", "removeBackground"}, {"project", project}};
    if (background) message.insert("background", *background);
    if (from) message.insert("from", *from);
    if (to) message.insert("to", *to);
    if (off) message.insert("off", true);
    co_return co_await request(message, &backgroundReplies_, options_.graphicTimeout);
}

QCoro::Task<TranscriptCutReply> PhoneBridge::transcriptCut(QString project, QList<QJsonObject> base,
                                                           QList<QJsonObject> pieces, QList<QJsonObject> cuts,
                                                           QList<QJsonObject> restores) {
    QJsonObject message{{"type", "transcriptCut"}, {"project", project}};
    // All four lists are sent even when empty, so the server gets an array for each of them.
    message.insert("base", arrayOf(base));
    message.insert("pieces", arrayOf(pieces));
    message.insert("cuts", arrayOf(cuts));
    message.insert("restores", arrayOf(restores));
    co_return co_await request(message, &cutReplies_, options_.cutTimeout);
}

// The kinds are the types of the outgoing messages, not of their replies; an unknown kind counts
// as 0.
qsizetype PhoneBridge::waitingRequests(const QString& kind) const {
    if (kind == u"addGraphic") return graphicReplies_.size();
    if (kind == u"removeBackground") return backgroundReplies_.size();
    if (kind == u"transcriptCut") return cutReplies_.size();
    return 0;
}

// Replaces the whole client list instead of merging, so a client missing from the message
// disappears, and a message without a usable list empties it.
void PhoneBridge::applyClients(const QJsonObject& message) {
    QHash<QString, QDateTime> clients;
    const QJsonValue given = message.value("clients");
    if (given.isObject()) {
        const QJsonObject object = given.toObject();
        // One value that is not text rejects the entire list. A text that is no valid date is
        // milder: only that client is left out.
        const bool allText =
            std::all_of(object.begin(), object.end(), [](const auto& v) { return v.isString(); });
        if (allText)
            for (auto it = object.begin(); it != object.end(); ++it)
                if (std::optional<QDateTime> at = ServerFields::date(object, it.key()))
                    clients.insert(it.key(), *at);
    }
    aiClients_ = clients;
    // Kept from before when the message does not name one.
    if (const std::optional<QString> url = ServerFields::text(message, "mcpURL")) mcpURL_ = *url;
    emit clientsChanged();
}

// Describes a project's title and settings without its media. A video style or beat plan that is
// not set is sent as an explicit null, so its removal is visible to the receiver.
QJsonObject PhoneBridge::meta(ProjectStore& store) const {
    const VideoSettings& settings = store.settings();
    return QJsonObject{
        {"type", "meta"},
        {"project", store.name()},
        {"title", store.title()},
        {"settings", settings.promptText()},
        {"captions", QJsonObject{{"on", settings.wordCaptions}, {"style", settings.captionStyle}}},
        {"videoStyle", settings.videoStyle ? QJsonValue(*settings.videoStyle) : QJsonValue(QJsonValue::Null)},
        {"plan", settings.planDictionary()},
        {"beatPlan",
         settings.beatPlan ? QJsonValue(settings.beatPlan->jsonObject()) : QJsonValue(QJsonValue::Null)}};
}

// Builds on meta() and overwrites its type, so both messages describe the settings in the same
// way, then adds the analysis and the versions.
QJsonObject PhoneBridge::bundle(ProjectStore& store) const {
    QJsonObject message = meta(store);
    message.insert("type", "bundle");
    // The analysis is written out as JSON text and parsed back, which turns the core library's
    // structure into a Qt object that can be extended here.
    QJsonObject analysis =
        QJsonDocument::fromJson(QByteArray::fromStdString(JSONWriter::textOf(store.analysis()))).object();
    QJsonArray clips = analysis.value("clips").toArray();
    for (qsizetype i = 0; i < clips.size(); ++i) {
        // Qt's JSON containers hand out copies, so the changed clip has to be put back into the
        // array, and the array back into the analysis, for the credit to be sent.
        QJsonObject clip = clips[i].toObject();
        const auto credit = store.credits().constFind(clip.value("id").toString());
        if (credit != store.credits().constEnd()) clip.insert("credit", *credit);
        clips[i] = clip;
    }
    analysis.insert("clips", clips);
    // A clip whose analysis failed has no record: the AI is told which clip it is and why.
    QJsonArray failed;
    for (const ImportedClip& clip : store.clips())
        if (clip.status.state == ClipStatus::State::failed)
            failed.append(QJsonObject{{"id", clip.id}, {"reason", clip.status.message}});
    // The key is present only when at least one clip failed.
    if (!failed.isEmpty()) analysis.insert("failed", failed);
    message.insert("analysis", analysis);
    // A null list of versions is sent as an empty array, so the key is present either way.
    const std::vector<RenderVersion>* versions = openVersions(store);
    message.insert("versions", versions ? versionRecords(*versions) : QJsonArray());
    return message;
}

void PhoneBridge::sendMeta(ProjectStore& store) {
    // Compared by address: a temporary store for the same project does not count as the open one.
    if (store_ != &store) return;
    sendServerMessage(meta(store));
}

void PhoneBridge::sendChat(const QString& project, const QString& role, const QString& text) {
    // Chat lines are not queued: one that is blank, comes while the link is down or is barred by
    // the user's preference is dropped for good.
    if (!isOpen() || !keepChats() || text.trimmed().isEmpty()) return;
    sendServerMessage(QJsonObject{{"type", "chat"}, {"project", project}, {"role", role}, {"text", text}});
}

// Needs both an open project and a live link. The version edits follow the bundle, so the server
// already has the list of versions when they arrive.
void PhoneBridge::sendBundle() {
    if (!store_ || !isOpen()) return;
    sendServerMessage(bundle(*store_));
    sendVersionEdits(*store_);
}

}  // namespace kestrune
