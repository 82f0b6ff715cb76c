/*
 * Plays the server's end of the link to a signed-in computer: it accepts web sockets on `/phone`,
 * sends calls and edits, and matches the answers to waiting handlers by id. Messages go to the
 * newest device still connected. Alongside, it keeps the latest known edit of each project in
 * `edits_`, fed by what it sends and by what the computer reports. Requests for a cut, a
 * background removal or a graphic are answered by changing a copy of that edit, sending it whole
 * and then sending a done message.
 */
#include "server/PhoneRoutes.h"

#include "server/GraphicPages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>
#include <optional>

#include "KestruneCore/document/RemoveBackgroundChoice.h"

namespace kestrune {

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

/// Pieces of split messages that never complete are forgotten beyond this many messages.
constexpr qsizetype largestPendingParts = 64;

}  // namespace

PhoneRoutes::PhoneRoutes(FakeServer& server, QObject* parent) : QObject(parent), server_(server) {
    server_.webSocketRoute(QStringLiteral("/phone"), [this](const FakeServer::Request& request,
                                                            QWebSocket* socket) { accept(request, socket); });
}

// Registers a device that connects. One without an id or a bearer token is closed before it is
// added to `devices_`, so it can't become the current device and its messages are not handled.
void PhoneRoutes::accept(const FakeServer::Request& request, QWebSocket* socket) {
    const QUrlQuery query(request.query);
    Device device;
    device.id = query.queryItemValue(QStringLiteral("device"));
    device.name = query.queryItemValue(QStringLiteral("name"));
    device.platform = query.queryItemValue(QStringLiteral("platform"));
    device.authorization = request.header("authorization");
    device.socket = socket;
    // A device link needs an identity, even though this stand-in takes any.
    if (device.id.isEmpty() || !device.authorization.startsWith("Bearer ")) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("sign in first"));
        return;
    }
    devices_.append(device);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { handle(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        devices_.removeIf([socket](const Device& d) { return d.socket == socket || !d.socket; });
        // Calls waiting on this device end now.
        QStringList gone;
        // The ids are collected first because `finish` erases from `pending_` and runs handlers
        // that may start new calls, either of which would upset this iteration.
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->socket == socket || !it->socket) gone.append(it.key());
        for (const QString& id : gone)
            finish(id, Result{{}, QStringLiteral("the computer went offline"), true});
        emit deviceDisconnected();
    });
    emit deviceConnected();
}

// Takes one text message from a computer, joining split ones first, then updates the stored state,
// answers it where an answer is due and announces it. Text that isn't a JSON object, or is an
// empty one, is dropped without a reply.
void PhoneRoutes::handle(QWebSocket* socket, const QString& text) {
    QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.isEmpty()) return;
    if (message.value("type").toString() == "part" && message.value("id").isString() &&
        message.value("i").isDouble() && message.value("n").isDouble() && message.value("data").isString()) {
        const QString id = message.value("id").toString();
        const int i = message.value("i").toInt(-1);
        const int n = message.value("n").toInt(0);
        // Indexes run from 0 to n - 1; with n = 3 an index of 3 is dropped.
        if (n <= 0 || i < 0 || i >= n) return;
        // Only a new id can trigger this: with 64 messages already incomplete, the 65th discards
        // all their pieces and starts alone.
        if (!parts_.contains(id) && parts_.size() >= largestPendingParts) parts_.clear();
        QHash<int, QString>& pieces = parts_[id];
        // Pieces are keyed by index, so they may arrive in any order and a repeated one replaces
        // itself instead of counting twice. For n = 3, arrivals 2, 0, 0, 1 complete the message at
        // the fourth.
        pieces.insert(i, message.value("data").toString());
        if (pieces.size() < n) return;
        QString joined;
        for (int k = 0; k < n; ++k) joined += pieces.value(k);
        parts_.remove(id);
        if (joined.size() > largestJoined) return;
        message = QJsonDocument::fromJson(joined.toUtf8()).object();
        if (message.isEmpty()) return;
    }
    const QString type = message.value("type").toString();
    // Single parts returned above, so this list holds whole messages only, in the order they were
    // completed.
    received_.append(message);
    if (type == "have") socket->sendTextMessage(QStringLiteral("{\"type\":\"ack\"}"));
    if (type == "result") {
        const QString id = message.value("id").toString();
        Result result;
        // A string in `error` decides the outcome, and any content beside it is ignored. Without
        // one the call succeeded, even if the content is missing and reads as an empty array.
        if (message.value("error").isString()) {
            result.failed = true;
            result.error = message.value("error").toString();
        } else {
            result.content = message.value("content").toArray();
        }
        finish(id, result);
    }
    if (type == "editSaved" && message.value("id").isString()) {
        // An answer without a boolean `ok` counts as not saved.
        const bool ok = message.value("ok").toBool(false);
        finish(message.value("id").toString(),
               Result{{}, ok ? QString() : message.value("error").toString(QStringLiteral("it wasn't saved")), !ok});
    }
    // The server knows a video's edit from what it sent and from the rendered versions the computer reports.
    if (type == "version" && !message.value("label").isString() && message.value("project").isString() &&
        message.value("edit").isObject())
        edits_.insert(message.value("project").toString(), message.value("edit").toObject());
    // A video that has nothing yet (no clips, no version) starts as an empty edit of its size, as the server
    // starts one for a video it hears of in the computer's bundle or its settings.
    if ((type == "bundle" || type == "meta") && message.value("project").isString()) learnVideo(message);
    // With one of these three switches off, the request is still recorded and announced, but goes
    // unanswered here.
    if (type == "transcriptCut" && answerTranscriptCuts) transcriptCut(message);
    if (type == "removeBackground" && answerBackgroundRemovals) removeBackground(message);
    if (type == "addGraphic" && answerGraphicAdds) addGraphic(message);
    // Emitted last, so listeners find `edits_` and the recorded messages already up to date.
    emit messageReceived(message);
}

// Searches from the most recently added device backwards, so a computer that reconnects is reached
// on its new socket even while the old entry is still listed.
QWebSocket* PhoneRoutes::current() const {
    for (auto it = devices_.crbegin(); it != devices_.crend(); ++it)
        if (it->socket && it->socket->state() == QAbstractSocket::ConnectedState) return it->socket;
    return nullptr;
}

bool PhoneRoutes::online() const {
    return current() != nullptr;
}

bool PhoneRoutes::send(const QJsonObject& message) {
    QWebSocket* socket = current();
    if (!socket) return false;
    // The edit is remembered when it is sent, without waiting for the computer to confirm that it
    // saved it. With no computer connected the function has already returned, and `edits_` is left
    // as it was.
    if (message.value("type").toString() == "edit" && message.value("project").isString() &&
        message.value("document").isObject())
        edits_.insert(message.value("project").toString(), message.value("document").toObject());
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    return true;
}

void PhoneRoutes::call(const QString& tool, const QJsonObject& arguments, ResultHandler done,
                       std::chrono::milliseconds timeout) {
    ask(QJsonObject{{"type", "call"}, {"tool", tool}, {"args", arguments}}, std::move(done), timeout);
}

void PhoneRoutes::sendEdit(const QString& project, const QJsonObject& document, ResultHandler done,
                           std::chrono::milliseconds timeout) {
    ask(QJsonObject{{"type", "edit"}, {"project", project}, {"document", document}}, std::move(done), timeout);
}

// Sends a message that expects an answer and calls `done` with the result, a time-out or a
// disconnection, whichever comes first. With no computer connected, `done` runs before this
// function returns, so callers must be ready for that.
void PhoneRoutes::ask(QJsonObject message, ResultHandler done, std::chrono::milliseconds timeout) {
    QWebSocket* socket = current();
    if (!socket) {
        done(Result{{}, QStringLiteral("Kestro isn't open on a signed-in computer"), true});
        return;
    }
    const QString id = newId();
    // The entry is in place before the message leaves, so an answer carrying this id can be
    // matched.
    pending_.insert(id, Pending{std::move(done), socket});
    message.insert("id", id);
    send(message);
    // The timer isn't cancelled when an answer arrives; it then finds no entry under its id and
    // does nothing.
    QTimer::singleShot(timeout, this, [this, id] {
        finish(id, Result{{}, QStringLiteral("the computer didn't answer in time"), true});
    });
}

void PhoneRoutes::finish(const QString& id, const Result& result) {
    // The answer and the time-out race; whichever takes the entry answers.
    const auto pending = pending_.find(id);
    if (pending == pending_.end()) return;
    // The handler is moved out and its entry erased before it runs, because it may start another
    // call, which inserts into `pending_` and could invalidate the iterator.
    ResultHandler done = std::move(pending->done);
    pending_.erase(pending);
    done(result);
}

void PhoneRoutes::transcriptCut(const QJsonObject& message) {
    const QJsonValue request = message.value("request");
    const QString project = message.value("project").toString();
    // `request` goes back unchanged so that the computer can tell which of its requests this
    // answers.
    const auto reply = [&](bool ok, const QString& error = {}) {
        QJsonObject done{{"type", "transcriptCutDone"}, {"request", request}, {"ok", ok}};
        if (!error.isEmpty()) done.insert("error", error);
        send(done);
    };
    if (project.isEmpty() || !message.value("pieces").isArray()) {
        reply(false, QStringLiteral("The cut didn't say which video and which pieces."));
        return;
    }
    // The pieces come whole, with every key of the pieces they were cut from; the rest of the edit stays.
    // Without an edit of its own the stand-in keeps the frame of the cut's pieces only.
    QJsonObject document = edits_.value(project);
    document.insert("pieces", message.value("pieces"));
    // `send` also stores the document in `edits_`, so the next cut builds on this one.
    send(QJsonObject{{"type", "edit"}, {"project", project}, {"document", document}});
    QJsonArray cuts;
    for (const QJsonValue& cut : message.value("cuts").toArray()) cuts.append(cut);
    QJsonArray& steps = steps_[project];
    // Both numbers are taken before the append, so the first step is 1 and the second 2. The steps
    // pile up per project, and the whole list is sent after each cut.
    steps.append(QJsonObject{{"n", steps.size() + 1},
                             {"text", QStringLiteral("Cut by the words")},
                             {"by", "you"},
                             {"tool", "transcriptCut"},
                             {"edit", steps.size() + 1},
                             {"cuts", cuts}});
    send(QJsonObject{{"type", "history"}, {"project", project}, {"steps", steps}});
    reply(true);
}

namespace {

/// The fill of a removal's layer item for the background the computer asked for; false when it does not read.
bool fillFor(const QJsonObject& background, QJsonObject& item) {
    const QString kind = background.value("kind").toString();
    // Only "#" and six hex digits are accepted, in lower case on return: "#1A2B3C" gives
    // "#1a2b3c", while "#abc" gives nothing.
    const auto hex = [](const QJsonValue& value) {
        const QString text = value.toString();
        static const QRegularExpression colour(QStringLiteral("^#[0-9a-fA-F]{6}$"));
        return colour.match(text).hasMatch() ? std::optional<QString>(text.toLower()) : std::nullopt;
    };
    if (kind == "color") {
        const auto colour = hex(background.value("color"));
        if (!colour) return false;
        item.insert("background", *colour);
    } else if (kind == "blur") {
        item.insert("background", "blur");
    } else if (kind == "gradient") {
        // Reading past the end of the array yields an undefined value, which `hex` refuses, so a
        // short list is rejected without a separate bounds check. "#FF0000" and "#0000FF" become
        // "gradient:#ff0000,#0000ff@180".
        const QJsonArray colours = background.value("colors").toArray();
        const auto top = hex(colours.at(0)), bottom = hex(colours.at(1));
        if (colours.size() != 2 || !top || !bottom) return false;
        item.insert("background", QStringLiteral("gradient:%1,%2@180").arg(*top, *bottom));
    } else if (kind == "pattern") {
        const QString pattern = background.value("pattern").toString();
        const auto ground = hex(background.value("color"));
        // Paper is tested first because it needs no colour; the other patterns are refused without
        // a valid one.
        if (pattern == "paper") {
            item.insert("background", "paper");
        } else if (QStringList{"grid", "dots", "lines"}.contains(pattern) && ground) {
            item.insert("background", *ground);
            item.insert("pattern", pattern);
            item.insert("patternColor",
                        QString::fromStdString(RemoveBackgroundChoice::patternColor(ground->toStdString())));
        } else {
            return false;
        }
    } else if (kind == "photo") {
        const QString clip = background.value("clip").toString();
        if (clip.isEmpty()) return false;
        item.insert("background", "#000000");
        item.insert("image", clip);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Puts a background removal into the stored edit, replaces the one there, or takes it out when
// `off` is set. Unlike a transcript cut, it needs an edit to be known already. A background that
// can't be read is refused before anything is sent, so the edit stays as it was.
void PhoneRoutes::removeBackground(const QJsonObject& message) {
    const QJsonValue request = message.value("request");
    const QString project = message.value("project").toString();
    const auto reply = [&](bool ok, const QString& error = {}) {
        QJsonObject done{{"type", "backgroundRemoved"}, {"request", request}, {"ok", ok}};
        if (!error.isEmpty()) done.insert("error", error);
        send(done);
    };
    if (project.isEmpty() || !edits_.contains(project)) {
        reply(false, QStringLiteral("That video hasn't reached Kestro yet. Try again in a moment."));
        return;
    }
    QJsonObject document = edits_.value(project);
    const bool off = message.value("off").toBool(false);
    QJsonArray frames;
    if (!off) {
        QJsonObject item{{"role", RemoveBackgroundChoice::role}, {"cutout", true}, {"overBroll", false}};
        if (!fillFor(message.value("background").toObject(), item)) {
            reply(false, QStringLiteral("Kestro couldn't read that background."));
            return;
        }
        const QJsonObject format = document.value("format").toObject();
        // The box covers the full frame, falling back to 1080 by 1920 when the edit has no format.
        item.insert("box", QJsonObject{{"x", 0.0},
                                       {"y", 0.0},
                                       {"w", format.value("width").toDouble(1080)},
                                       {"h", format.value("height").toDouble(1920)}});
        // A range needs both ends; with only one of them the removal covers the whole video.
        if (message.value("from").isDouble() && message.value("to").isDouble()) {
            item.insert("from", message.value("from").toDouble());
            item.insert("to", message.value("to").toDouble());
            item.insert("whole", false);
        } else {
            // The whole video, however long its edit becomes.
            item.insert("from", 0);
            // 24 hours, or 86,400 seconds, stands in for an open end, and `whole` marks it as
            // such.
            item.insert("to", 24.0 * 3600);
            item.insert("whole", true);
        }
        frames.append(item);
    }
    // Frames with other roles are kept in their order behind the new item. Leaving out the old
    // removal means a repeated request can't stack a second layer, and with `off` set this loop
    // alone does the removing.
    for (const QJsonValue& frame : document.value("frames").toArray())
        if (frame.toObject().value("role").toString() != RemoveBackgroundChoice::role) frames.append(frame);
    document.insert("frames", frames);
    send(QJsonObject{{"type", "edit"}, {"project", project}, {"document", document}});
    reply(true);
}

void PhoneRoutes::learnVideo(const QJsonObject& message) {
    const QString project = message.value("project").toString();
    // An edit already known is newer than anything the settings could say, so it is not replaced.
    if (project.isEmpty() || edits_.contains(project)) return;
    // A video with versions or analysed clips isn't empty, so no blank edit is made up for it; its
    // edit is learned from a "version" message or from what is sent.
    if (!message.value("versions").toArray().isEmpty() ||
        !message.value("analysis").toObject().value("clips").toArray().isEmpty())
        return;
    // The settings say the size as "1080×1920" (or the custom size), for the AI to copy into the format.
    static const QRegularExpression size(QStringLiteral("(\\d{2,5})\u00d7(\\d{2,5})"));
    // The first size found anywhere in the text is used: "1080×1920" gives width 1080 and height
    // 1920. Without a match the video stays unknown, and requests that need its edit are refused.
    const QRegularExpressionMatch match = size.match(message.value("settings").toString());
    if (!match.hasMatch()) return;
    edits_.insert(project, QJsonObject{{"format", QJsonObject{{"width", match.captured(1).toInt()},
                                                              {"height", match.captured(2).toInt()},
                                                              {"fps", 30}}}});
}

// Adds a graphic to the stored edit's page at the requested time and place, then sends the whole
// edit back. If the edit has no pieces, its length grows to fit: a length of 5 with a 3-second
// graphic starting at 4 becomes 7, while a length already long enough is kept.
void PhoneRoutes::addGraphic(const QJsonObject& message) {
    const QJsonValue request = message.value("request");
    const QString project = message.value("project").toString();
    const auto reply = [&](bool ok, const QString& error = {}) {
        QJsonObject done{{"type", "graphicAdded"}, {"request", request}, {"ok", ok}};
        if (!error.isEmpty()) done.insert("error", error);
        send(done);
    };
    if (project.isEmpty() || !edits_.contains(project)) {
        reply(false, QStringLiteral("That video hasn't reached Kestro yet. Try again in a moment."));
        return;
    }
    const QString id = message.value("template").toString();
    if (!GraphicPages::known(id) || !message.value("fields").isObject()) {
        reply(false, QStringLiteral("Kestro doesn't know that graphic."));
        return;
    }
    QJsonObject document = edits_.value(project);
    const QJsonObject format = document.value("format").toObject();
    GraphicPages::Placement placement;
    placement.width = format.value("width").toInt(1080);
    placement.height = format.value("height").toInt(1920);
    placement.position = message.value("position").toString(QStringLiteral("center"));
    const QJsonValue at = message.value("at");
    if (at.isDouble()) {
        placement.delay = at.toDouble();
    } else if (at.toString() == u"end") {
        // The length is the sum of the pieces' own spans, and one that ends before it starts
        // counts as zero. Pieces of 0 to 4 and 10 to 13 seconds make 7, so a 3-second graphic
        // starts at 4. A graphic longer than the video starts at 0.
        double length = 0;
        for (const QJsonValue& piece : document.value("pieces").toArray())
            length += std::max(0.0, piece["out"].toDouble() - piece["in"].toDouble());
        placement.delay = std::max(0.0, length - GraphicPages::seconds(id));
    }
    const QString block = GraphicPages::block(id, message.value("fields").toObject(), placement);
    // The page so far is passed in, so graphics added earlier are carried into the new one; it is
    // an empty string for the first.
    const QString page = GraphicPages::withBlock(document.value("graphics").toObject().value("html").toString(), block,
                                                 placement.width, placement.height);
    document.insert("graphics", QJsonObject{{"html", page}});
    // A video without footage lasts as long as its graphics.
    if (document.value("pieces").toArray().isEmpty())
        document.insert("length", std::max(document.value("length").toDouble(0), placement.delay + GraphicPages::seconds(id)));
    // Stored here as well as in `send`, which skips it when no computer is connected, so the
    // graphic is kept either way.
    edits_.insert(project, document);
    send(QJsonObject{{"type", "edit"}, {"project", project}, {"document", document}});
    reply(true);
}

QList<QJsonObject> PhoneRoutes::receivedOfType(const QString& type) const {
    QList<QJsonObject> out;
    for (const QJsonObject& message : received_)
        if (message.value("type").toString() == type) out.append(message);
    return out;
}

// Runs the event loop in short turns while waiting, since messages arrive through it and blocking
// would hold them back. `count` is the total received since the start, not the number of new ones,
// so a caller waiting for one more must add those it already has. A zero timeout only checks what
// is there.
bool PhoneRoutes::waitForMessage(const QString& type, int count, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (receivedOfType(type).size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return receivedOfType(type).size() >= count;
}

}  // namespace kestrune
