/*
 * Speaks JSON-RPC over HTTP at `/mcp`, the way an MCP client expects. A request first passes the
 * transport checks in `handle` (HTTP method, sign-in, JSON, session), then `handleMessage` picks
 * the answer by the message's method. A client must call `initialize` first: it opens the session
 * id that later messages carry, and DELETE ends it. Tool calls go on to the phone routes, except
 * `set_edit`, which is carried out here by sending the edit and its history step through them.
 */
#include "tests/support/server/McpRoutes.h"

#include "tests/support/server/PhoneRoutes.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>

namespace kestrune {

namespace {

using Reply = FakeServer::Reply;

// `key` is `result` or `error`, the two forms a JSON-RPC answer can take. The session header is
// left out when `session` is empty.
Reply rpc(const QJsonValue& id, const QString& key, const QJsonValue& value, const QString& session) {
    Reply reply = Reply::json(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {key, value}});
    if (!session.isEmpty()) reply.headers.insert("Mcp-Session-Id", session.toUtf8());
    return reply;
}

Reply result(const QJsonValue& id, const QJsonObject& value, const QString& session) {
    return rpc(id, "result", value, session);
}

// Sets only the JSON-RPC code; `handle` overwrites the HTTP status afterwards where a refusal
// needs 400 or 404.
Reply error(const QJsonValue& id, int code, const QString& message, const QString& session = {}) {
    return rpc(id, "error", QJsonObject{{"code", code}, {"message", message}}, session);
}

Reply plain(int status, const QByteArray& text) {
    return Reply::raw(status, "text/plain", text);
}

// A tool that fails still gives a JSON-RPC result, marked with `isError`, so the caller can read
// the reason as the tool's output. The `error` form is kept for faults in the request itself.
QJsonObject toolText(const QString& text, bool isError) {
    QJsonObject out{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    if (isError) out.insert("isError", true);
    return out;
}

// This schema only tells clients what to send; `setEdit` checks `project` and `document` itself,
// and `why` may be left out.
const QJsonObject setEditTool{
    {"name", "set_edit"},
    {"description", "Replace a project's edit with the given document."},
    {"inputSchema", QJsonObject{{"type", "object"},
                                {"properties", QJsonObject{{"project", QJsonObject{{"type", "string"}}},
                                                           {"document", QJsonObject{{"type", "object"}}},
                                                           {"why", QJsonObject{{"type", "string"}}}}},
                                {"required", QJsonArray{"project", "document"}}}}};

}  // namespace

// An asynchronous route, because a tool's answer may come after the handler has returned. The
// handler keeps `this`, so the object must outlive the requests it is handed.
McpRoutes::McpRoutes(FakeServer& server, PhoneRoutes& phone, QJsonArray deviceTools, QObject* parent)
    : QObject(parent), server_(server), phone_(phone), tools_(std::move(deviceTools)) {
    tools_.append(setEditTool);
    server_.asyncRoute(QStringLiteral("/mcp"),
                       [this](const FakeServer::Request& request, FakeServer::Respond respond) {
                           handle(request, std::move(respond));
                       });
}

bool McpRoutes::knownTool(const QString& name) const {
    for (const QJsonValue& tool : tools_)
        if (tool.toObject().value("name").toString() == name) return true;
    return false;
}

// The first check that fails answers and returns, so `respond` is used once or handed on to
// `handleMessage`.
void McpRoutes::handle(const FakeServer::Request& request, FakeServer::Respond respond) {
    const QString session = QString::fromUtf8(request.header("mcp-session-id"));
    if (request.method == "DELETE") {
        // `remove` tells whether the id was there, so a second DELETE of the same session gets
        // 404.
        respond(sessions_.remove(session) ? plain(200, "") : plain(404, "no such session"));
        return;
    }
    // No stream of the server's own messages is offered.
    if (request.method == "GET") {
        Reply reply = plain(405, "use POST");
        reply.headers.insert("Allow", "POST, DELETE");
        respond(reply);
        return;
    }
    if (request.method != "POST") {
        respond(plain(405, "use POST"));
        return;
    }
    if (!request.header("authorization").startsWith("Bearer ")) {
        respond(plain(401, "sign in first"));
        return;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    // A JSON array parses but is no object, so a batch of messages is refused here as well. The id
    // is null because none could be read.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        Reply reply = error(QJsonValue::Null, -32700, QStringLiteral("Parse error"));
        reply.status = 400;
        respond(reply);
        return;
    }
    const QJsonObject message = document.object();
    const QString method = message.value("method").toString();
    // `initialize` goes through without a session, since it is what opens one.
    if (method != "initialize") {
        if (session.isEmpty()) {
            Reply reply = error(message.value("id"), -32000,
                                QStringLiteral("Bad Request: Mcp-Session-Id header is required"));
            reply.status = 400;
            respond(reply);
            return;
        }
        // In MCP, 404 tells the client that its session is gone and that it must initialize again.
        if (!sessions_.contains(session)) {
            Reply reply = error(message.value("id"), -32001, QStringLiteral("Session not found"));
            reply.status = 404;
            respond(reply);
            return;
        }
        // Checked only when the header is sent; a client that leaves it out is let through.
        const QByteArray version = request.header("mcp-protocol-version");
        if (!version.isEmpty() && !protocolVersions.contains(QString::fromUtf8(version))) {
            Reply reply = error(message.value("id"), -32000,
                                QStringLiteral("Bad Request: Unsupported protocol version"));
            reply.status = 400;
            respond(reply);
            return;
        }
    }
    handleMessage(request, message, session, std::move(respond));
}

void McpRoutes::handleMessage(const FakeServer::Request& request, const QJsonObject& message,
                              const QString& session, FakeServer::Respond respond) {
    const QString method = message.value("method").toString();
    // Goes by the key's presence, so a message with `"id": null` counts as a request and is
    // answered.
    const bool notification = !message.contains("id");
    const QJsonValue id = message.value("id");
    if (notification || method.isEmpty()) {
        // Notifications and answers to the server's requests take no answer of their own.
        respond(Reply::raw(202, QByteArray(), QByteArray()));
        return;
    }
    const QJsonObject params = message.value("params").toObject();
    if (method == "initialize") {
        const QString asked = params.value("protocolVersion").toString();
        // A version that isn't in the list is answered with the list's first entry, which the
        // client may take or leave; the list must therefore never be empty.
        const QString version = protocolVersions.contains(asked) ? asked : protocolVersions.first();
        const QString opened = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Each `initialize` adds a session and leaves the earlier ones open. The client learns the
        // new id from the `Mcp-Session-Id` header that `rpc` sets.
        sessions_.insert(opened);
        respond(result(
            id,
            QJsonObject{{"protocolVersion", version},
                        {"capabilities", QJsonObject{{"tools", QJsonObject{{"listChanged", false}}}}},
                        {"serverInfo", QJsonObject{{"name", "kestrune-server"}, {"version", "0.1.0"}}}},
            opened));
        return;
    }
    if (method == "ping") {
        respond(result(id, QJsonObject{}, session));
        return;
    }
    if (method == "tools/list") {
        respond(result(id, QJsonObject{{"tools", tools_}}, session));
        return;
    }
    if (method == "tools/call") {
        const QString name = params.value("name").toString();
        const QJsonObject arguments = params.value("arguments").toObject();
        // An unknown name is a fault of the request, so it gets a JSON-RPC error and never reaches
        // the phone routes.
        if (!knownTool(name)) {
            respond(error(id, -32602, QStringLiteral("Unknown tool: ") + name, session));
            return;
        }
        if (name == "set_edit") {
            // A POST to `/mcp?by=you` marks the edit as the user's; without that query it counts
            // as the AI's.
            const bool byYou = QUrlQuery(request.query).queryItemValue("by") == "you";
            setEdit(arguments, byYou, id, session, std::move(respond));
            return;
        }
        // Everything is captured by value, because the callback may run after this method's locals
        // are gone.
        phone_.call(name, arguments, [id, session, respond](const PhoneRoutes::Result& answer) {
            if (answer.failed) {
                respond(result(id, toolText(answer.error, true), session));
            } else {
                respond(result(id, QJsonObject{{"content", answer.content}}, session));
            }
        });
        return;
    }
    respond(error(id, -32601, QStringLiteral("Method not found: ") + method, session));
}

void McpRoutes::setEdit(const QJsonObject& arguments, bool byYou, const QJsonValue& id,
                        const QString& session, FakeServer::Respond respond) {
    const QString project = arguments.value("project").toString();
    const QJsonValue document = arguments.value("document");
    if (project.isEmpty() || !document.isObject()) {
        respond(result(id, toolText(QStringLiteral("give the project and the document"), true), session));
        return;
    }
    const QString why = arguments.value("why").toString();
    // When the edit can't be sent, the method stops before the history, so no step is counted or
    // announced for it.
    const bool sent =
        phone_.send(QJsonObject{{"type", "edit"}, {"project", project}, {"document", document}});
    if (!sent) {
        respond(
            result(id, toolText(QStringLiteral("Kestro isn't open on a signed-in computer"), true), session));
        return;
    }
    // The project's history gets the step, marked as the user's own when it came by the user's route.
    ++historyStep_;
    // Sent after the edit it describes. The step number is shared by all projects: if an edit of
    // one project is step 4, the next edit, of another, is step 5.
    phone_.send(
        QJsonObject{{"type", "history"},
                    {"project", project},
                    {"steps", QJsonArray{QJsonObject{{"n", historyStep_},
                                                     {"text", why.isEmpty() ? QStringLiteral("Edited") : why},
                                                     {"by", byYou ? "you" : "ai"},
                                                     {"tool", "set_edit"}}}}});
    respond(result(id, toolText(QStringLiteral("Saved the edit of ") + project + QStringLiteral("."), false),
                   session));
}

}  // namespace kestrune
