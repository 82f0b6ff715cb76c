#pragma once

#include "server/FakeServer.h"
#include "server/ModelUpstream.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrune {

/// The model relay's side of the stand-in server, `/v1/messages`: each request is answered with the next
/// reply the test scripted, an event stream of the model service's messages form replayed in pieces (text,
/// the app's tool calls, the relay's own tools, errors), an HTTP failure, or a stream that stalls. Requests
/// with no reply left get a 500 in tests. For a person running the server (`serveLive`), they go on to the
/// configured model service and its stream comes back as it arrives; without one, the answer is an error
/// event saying that no model is configured.
class RelayRoutes : public QObject {
    Q_OBJECT
public:
    /// The event stream of one reply, built event by event.
    class Stream {
    public:
        Stream();
        Stream& text(const QString& text, int pieces = 1);
        /// A tool call of the app; its input sent as JSON text in `pieces` parts.
        Stream& toolUse(const QString& id, const QString& name, const QJsonObject& input, int pieces = 2);
        /// A tool the relay runs itself, and its result.
        Stream& serverTool(const QString& id, const QString& name, const QJsonObject& input,
                           bool isError = false);
        Stream& ping();
        Stream& error(const QString& message);
        /// Ends the reply with this stop reason and `message_stop`.
        Stream& stop(const QString& reason = QStringLiteral("end_turn"));
        Stream& raw(const QByteArray& dataLine);
        QByteArray bytes() const { return bytes_; }

    private:
        void event(const QJsonObject& object);
        QByteArray bytes_;
        int index_ = 0;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        int pieceSize = 7;                        ///< bytes per write of a streamed body
        std::chrono::milliseconds pieceDelay{1};  ///< between writes
        bool stall = false;  ///< stop writing before the end and keep the connection open
        /// Run when the request comes in, before the answer (what the relay's own tools do on the server).
        std::function<void()> effect;

        static Reply streamed(const Stream& stream) {
            Reply reply;
            reply.body = stream.bytes();
            return reply;
        }
        static Reply failure(int status, const QByteArray& body) {
            Reply reply;
            reply.status = status;
            reply.body = body;
            return reply;
        }
    };

    explicit RelayRoutes(FakeServer& server, const QString& path = QStringLiteral("/v1/messages"));
    ~RelayRoutes() override;

    void queue(const Reply& reply);
    /// Queues a script of the model service's turns, one reply per turn, from JSON: an array of turns, each
    /// an array of blocks, `{"text": "..."}`, `{"tool": "<name>", "input": {...}}` (a tool of the app) or
    /// `{"relayTool": "<name>", "input": {...}}` (a Kestro tool that the relay calls itself, run through
    /// `setToolRunner`'s runner when the turn is asked for). A turn with a tool of the app ends with the stop
    /// reason `tool_use`, any other with `end_turn`. For tests: it lets the app's agent run without a model
    /// service. False, with the problem, when it doesn't read.
    bool queueScript(const QByteArray& json, QString* problem);
    /// Runs a Kestro tool for the relay (the server's own tool route).
    using ToolRunner = std::function<void(const QString& name, const QJsonObject& input)>;
    void setToolRunner(ToolRunner runner) { toolRunner_ = std::move(runner); }
    /// Answers unscripted requests from `upstream`, or with the not-configured error when none.
    void serveLive(std::optional<ModelUpstream> upstream);
    QList<FakeServer::Request> requests() const { return server_.requestsTo(path_); }
    /// Runs the event loop until that many requests came in.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int openStreams() const { return openStreams_; }

private:
    void answer(const FakeServer::Request& request, QTcpSocket* socket);

    FakeServer& server_;
    QString path_;
    QQueue<Reply> replies_;
    int openStreams_ = 0;
    bool live_ = false;
    std::optional<ModelUpstream> upstream_;
    ToolRunner toolRunner_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace kestrune
