/*
 * Builds model replies as server-sent event bytes and plays them back over a socket. Stream
 * assembles a whole body in memory before anything is sent; queueScript turns JSON turns into such
 * bodies and adds them to replies_. The constructor registers answer with the server; for each
 * request it takes the head of the queue, runs the reply's effect and then writes the body from a
 * timer. Queued replies come first even after serveLive: the upstream or the not-configured stream
 * is used only once the queue is empty. Nothing here locks, so the shared state belongs to one
 * thread's event loop.
 */
#include "server/RelayRoutes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace kestrune {

namespace {

// The compact form matters: a line break ends an event's data line, so indented JSON would split
// one object over several lines.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

RelayRoutes::Stream::Stream() {
    event({{"type", "message_start"},
           {"message",
            QJsonObject{
                {"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", QJsonArray()}}}});
}

void RelayRoutes::Stream::event(const QJsonObject& object) {
    bytes_ += "event: " + object.value("type").toString().toUtf8() + "\ndata: " + compact(object) + "\n\n";
}

// Takes no block index and writes no event name. The bytes go in unchecked, so a caller can send a
// line that isn't JSON.
RelayRoutes::Stream& RelayRoutes::Stream::raw(const QByteArray& dataLine) {
    bytes_ += "data: " + dataLine + "\n\n";
    return *this;
}

// Adds one complete block: start, deltas, stop. Each block takes the next index_, so blocks are
// numbered from 0 in the order of the calls.
RelayRoutes::Stream& RelayRoutes::Stream::text(const QString& text, int pieces) {
    const int at = index_++;
    event({{"type", "content_block_start"},
           {"index", at},
           {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
    // Rounds up, so the text fits in at most the asked number of deltas: 10 characters in 3 pieces
    // gives (10 + 2) / 3 = 4, sent as 4, 4 and 2. Short text may need fewer pieces; empty text
    // gets a start and a stop with no delta.
    const qsizetype size = std::max<qsizetype>(1, (text.size() + pieces - 1) / std::max(1, pieces));
    for (qsizetype from = 0; from < text.size(); from += size)
        event({{"type", "content_block_delta"},
               {"index", at},
               {"delta", QJsonObject{{"type", "text_delta"}, {"text", text.mid(from, size)}}}});
    event({{"type", "content_block_stop"}, {"index", at}});
    return *this;
}

RelayRoutes::Stream& RelayRoutes::Stream::toolUse(const QString& id, const QString& name,
                                                  const QJsonObject& input, int pieces) {
    const int at = index_++;
    event({{"type", "content_block_start"},
           {"index", at},
           {"content_block",
            QJsonObject{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", QJsonObject()}}}});
    // The start event carries an empty input, and the real one follows as JSON text cut without
    // regard to its syntax. A client must join the parts before parsing: an empty input in 2
    // pieces arrives as "{" and then "}".
    const QString json = QString::fromUtf8(compact(input));
    const qsizetype size = std::max<qsizetype>(1, (json.size() + pieces - 1) / std::max(1, pieces));
    for (qsizetype from = 0; from < json.size(); from += size)
        event({{"type", "content_block_delta"},
               {"index", at},
               {"delta", QJsonObject{{"type", "input_json_delta"}, {"partial_json", json.mid(from, size)}}}});
    event({{"type", "content_block_stop"}, {"index", at}});
    return *this;
}

// Writes two blocks with consecutive indexes, the call and its result, tied together by the same
// id. Unlike toolUse, the input goes whole in the start event. The result text is "ok" even when
// isError is set.
RelayRoutes::Stream& RelayRoutes::Stream::serverTool(const QString& id, const QString& name,
                                                     const QJsonObject& input, bool isError) {
    const int use = index_++;
    event({{"type", "content_block_start"},
           {"index", use},
           {"content_block", QJsonObject{{"type", "mcp_tool_use"},
                                         {"id", id},
                                         {"name", name},
                                         {"input", input},
                                         {"server_name", "kestrune"}}}});
    event({{"type", "content_block_stop"}, {"index", use}});
    const int result = index_++;
    event({{"type", "content_block_start"},
           {"index", result},
           {"content_block",
            QJsonObject{{"type", "mcp_tool_result"},
                        {"tool_use_id", id},
                        {"is_error", isError},
                        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "ok"}}}}}}});
    event({{"type", "content_block_stop"}, {"index", result}});
    return *this;
}

RelayRoutes::Stream& RelayRoutes::Stream::ping() {
    event({{"type", "ping"}});
    return *this;
}

RelayRoutes::Stream& RelayRoutes::Stream::error(const QString& message) {
    event({{"type", "error"}, {"error", QJsonObject{{"type", "overloaded_error"}, {"message", message}}}});
    return *this;
}

// Closes the message, not a block; text, toolUse and serverTool have each closed their own by
// then.
RelayRoutes::Stream& RelayRoutes::Stream::stop(const QString& reason) {
    event({{"type", "message_delta"},
           {"delta", QJsonObject{{"stop_reason", reason}}},
           {"usage", QJsonObject{{"output_tokens", 5}}}});
    event({{"type", "message_stop"}});
    return *this;
}

RelayRoutes::RelayRoutes(FakeServer& server, const QString& path)
    : QObject(&server), server_(server), path_(path) {
    // A stream route hands over the socket itself, so answer can go on writing after it returns.
    // An ordinary route, as for /health, returns a finished reply.
    server_.streamRoute(
        path_, [this](const FakeServer::Request& request, QTcpSocket* socket) { answer(request, socket); });
    // What a client asks to learn that the relay is there (the keep-alive test's network probe).
    server_.route(QStringLiteral("/health"),
                  [](const FakeServer::Request&) { return FakeServer::Reply::json({{"ok", true}}); });
}

// Defined here because the header only forward-declares QNetworkAccessManager, and deleting it
// through the unique_ptr needs the full type.
RelayRoutes::~RelayRoutes() = default;

// live_ is kept apart from upstream_, so that live with no upstream (an error event) differs from
// not live (a 500).
void RelayRoutes::serveLive(std::optional<ModelUpstream> upstream) {
    live_ = true;
    upstream_ = std::move(upstream);
}

void RelayRoutes::queue(const Reply& reply) {
    replies_.enqueue(reply);
}

// Reads all turns before queueing any, so a script that fails halfway leaves replies_ as it was.
// `problem` is written on failure without a check and must not be null.
bool RelayRoutes::queueScript(const QByteArray& json, QString* problem) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        *problem = QStringLiteral("the model script must be a JSON array of turns");
        return false;
    }
    QList<Reply> turns;
    // Counts over all turns and both kinds of tool, which keeps ids distinct within a script:
    // toolu_script_1 may be followed by mcptoolu_script_2.
    int tools = 0;
    const QJsonArray array = document.array();
    for (qsizetype t = 0; t < array.size(); ++t) {
        if (!array[t].isArray()) {
            *problem = QStringLiteral("turn %1 of the model script is not an array of blocks").arg(t + 1);
            return false;
        }
        Stream stream;
        bool toolUse = false;
        QList<QPair<QString, QJsonObject>> relayTools;
        for (const QJsonValue& value : array[t].toArray()) {
            const QJsonObject block = value.toObject();
            // The first matching key decides, so a block with both "text" and "tool" counts as
            // text. A value that isn't an object reads as an empty one and is refused below.
            if (block.value("text").isString()) {
                stream.text(block.value("text").toString(), 3);
            } else if (block.value("tool").isString()) {
                stream.toolUse(QStringLiteral("toolu_script_%1").arg(++tools), block.value("tool").toString(),
                               block.value("input").toObject());
                toolUse = true;
            } else if (block.value("relayTool").isString()) {
                const QString name = block.value("relayTool").toString();
                stream.serverTool(QStringLiteral("mcptoolu_script_%1").arg(++tools), name,
                                  block.value("input").toObject());
                relayTools.append({name, block.value("input").toObject()});
            } else {
                *problem = QStringLiteral("turn %1 of the model script has a block that is neither text nor a tool")
                               .arg(t + 1);
                return false;
            }
        }
        stream.stop(toolUse ? QStringLiteral("tool_use") : QStringLiteral("end_turn"));
        Reply reply = Reply::streamed(stream);
        if (!relayTools.isEmpty()) {
            QPointer<RelayRoutes> self(this);
            // toolRunner_ is looked up when the request arrives, not now, so the runner may be set
            // after the script is queued. Without one, the turn is still sent but no tool runs.
            reply.effect = [self, relayTools] {
                if (!self || !self->toolRunner_) return;
                for (const auto& [name, input] : relayTools) self->toolRunner_(name, input);
            };
        }
        turns.append(reply);
    }
    for (const Reply& reply : turns) queue(reply);
    return true;
}

bool RelayRoutes::waitForRequests(int count, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (requests().size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    // Counts afresh, so a request that came in during the last round of events still succeeds
    // after the deadline has passed.
    return requests().size() >= count;
}

void RelayRoutes::answer(const FakeServer::Request& request, QTcpSocket* socket) {
    if (replies_.isEmpty() && live_) {
        if (upstream_) {
            if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
            upstream_->forward(*network_, request.body, request.headers, socket);
            return;
        }
        // The status is 200 because the error travels as an event inside the stream. With no
        // Content-Length, closing the connection marks the end of the body.
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Connection: close\r\n\r\n" +
            ModelUpstream::notConfiguredStream());
        socket->disconnectFromHost();
        return;
    }
    Reply reply = replies_.isEmpty() ? Reply::failure(500, "no reply scripted") : replies_.dequeue();
    // Runs before the first byte goes out, and for failure replies too.
    if (reply.effect) reply.effect();
    if (reply.status != 200) {
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) +
                      " Failed\r\nContent-Type: text/plain\r\n"
                      "Content-Length: " +
                      QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
        socket->disconnectFromHost();
        return;
    }
    socket->write(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n");
    ++openStreams_;
    // The body goes out in small timed pieces, as a real stream arrives.
    auto timer = std::make_shared<QTimer>();
    auto at = std::make_shared<qsizetype>(0);
    QPointer<QTcpSocket> target(socket);
    QPointer<RelayRoutes> self(this);
    // A stalled reply stops at half its body, rounded down: 101 bytes end at 50, which may be in
    // the middle of an event.
    const qsizetype end = reply.stall ? reply.body.size() / 2 : reply.body.size();
    // The timer has no parent; the lambdas' copies of the shared pointer keep it alive after
    // answer returns. The socket and the relay are held weakly, as either may go first.
    QObject::connect(timer.get(), &QTimer::timeout, socket, [timer, at, target, self, reply, end] {
        auto close = [&] {
            timer->stop();
            if (self) --self->openStreams_;
        };
        if (!target || target->state() != QAbstractSocket::ConnectedState) return close();
        if (*at >= end) {
            // The timer stays running, so the stream goes on counting as open until the client
            // leaves.
            if (reply.stall) return;  // keeps the connection open, writing nothing
            target->disconnectFromHost();
            return close();
        }
        // The last piece is cut to what remains: 10 bytes at pieceSize 7 go out as 7 and 3, and
        // the next tick closes. pieceSize must be above zero, or the position never advances.
        target->write(reply.body.mid(*at, std::min<qsizetype>(reply.pieceSize, end - *at)));
        target->flush();
        *at += reply.pieceSize;
    });
    QObject::connect(socket, &QTcpSocket::disconnected, timer.get(), [timer, self] {
        if (timer->isActive() && self) --self->openStreams_;
        timer->stop();
    });
    timer->start(reply.pieceDelay);
}

}  // namespace kestrune
