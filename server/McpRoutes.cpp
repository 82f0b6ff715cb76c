/*
 * Speaks MCP, JSON-RPC 2.0 over HTTP POST, on one route. A request passes from handle, which
 * checks the method, bearer header, JSON and session, to handleMessage, which picks the reply by
 * RPC method, and for a tool on to callTool. The guide is answered here, set_edit goes through
 * setEdit, and the other tools are passed to the phone routes. Those answers come through
 * callbacks, possibly later, so what a callback needs is captured by value. The set of open
 * sessions and the counter of history steps are kept between requests.
 */
#include "server/McpRoutes.h"

#include "server/PhoneRoutes.h"

#include <QJsonDocument>
#include <QPointer>
#include <QUrlQuery>
#include <QUuid>

namespace kestrune {

namespace {

using Reply = FakeServer::Reply;

// The key is "result" or "error", the two forms a JSON-RPC answer can take. The session header is
// left out when there is no session, as for a single tool call made without one.
Reply rpc(const QJsonValue& id, const QString& key, const QJsonValue& value, const QString& session) {
    Reply reply = Reply::json(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {key, value}});
    if (!session.isEmpty()) reply.headers.insert("Mcp-Session-Id", session.toUtf8());
    return reply;
}

Reply result(const QJsonValue& id, const QJsonObject& value, const QString& session) {
    return rpc(id, "result", value, session);
}

// The HTTP status stays at the default of Reply::json; callers that want a 400 or 404 set it on
// the returned reply.
Reply error(const QJsonValue& id, int code, const QString& message, const QString& session = {}) {
    return rpc(id, "error", QJsonObject{{"code", code}, {"message", message}}, session);
}

Reply plain(int status, const QByteArray& text) {
    return Reply::raw(status, "text/plain", text);
}

// A tool that fails still answers with a JSON-RPC result, marked by isError, so the caller's model
// can read the reason. JSON-RPC errors are kept for requests that never reach a tool.
QJsonObject toolText(const QString& text, bool isError) {
    QJsonObject out{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    if (isError) out.insert("isError", true);
    return out;
}

// The name must stay equal to the one callTool compares with, or the call would go to the phone
// instead. The required members are the two setEdit insists on; "why" may be left out.
const QJsonObject setEditTool{
    {"name", "set_edit"},
    {"description", "Replace a project's edit with the given document."},
    {"inputSchema", QJsonObject{{"type", "object"},
                                {"properties", QJsonObject{{"project", QJsonObject{{"type", "string"}}},
                                                           {"document", QJsonObject{{"type", "object"}}},
                                                           {"why", QJsonObject{{"type", "string"}}}}},
                                {"required", QJsonArray{"project", "document"}}}}};

// The topics named in the description are the ones guideText answers, so a new topic has to be
// added in both places.
const QJsonObject getGuideTool{
    {"name", "get_guide"},
    {"description", "A topic of the guide to the edit document: edit, styles, captions, blocks or rules."},
    {"inputSchema", QJsonObject{{"type", "object"},
                                {"properties", QJsonObject{{"topic", QJsonObject{{"type", "string"}}}}},
                                {"required", QJsonArray{"topic"}}}}};

// The stand-in's own guide to the edit document, by topic.
QString guideText(const QString& topic) {
    if (topic == "edit")
        return QStringLiteral(
            "## The edit document (`edit.json`)\n"
            "\n"
            "One JSON object. Members, all optional but `pieces`:\n"
            "\n"
            "- `version`: the document's format, 1.\n"
            "- `format`: the picture, `{\"width\": 1080, \"height\": 1920, \"fps\": 30}`.\n"
            "- `clips`: options per clip name, `{\"0001\": {\"rotate\": 90}}`.\n"
            "- `pieces`: the cut, in order: `{\"clip\": \"0001\", \"in\": 0.5, \"out\": 4.2}` plays clip 0001 from 0.5 s\n"
            "  to 4.2 s of the clip. Optional: `crop`, `gainDb`, `grade`.\n"
            "- `broll`: pictures over the cut, `{\"clip\": \"0002\", \"srcIn\": 2, \"from\": 1, \"to\": 3}` (`from`/`to`\n"
            "  in seconds on the timeline).\n"
            "- `freezes`, `texts`, `transitions`, `moves`, `effects`, `grade`, `audio`: see the other topics.\n"
            "\n"
            "Clip names are those of the files in the project's `media/` folder (`0001` for `media/0001.mov`).\n"
            "Times in `pieces` are seconds in the clip; everything else is seconds on the timeline. An edit that\n"
            "doesn't read is rejected whole: `edit-status.json` says why and the last good edit stays.");
    if (topic == "styles")
        return QStringLiteral("## Styles\n\n`style` names a video style of the catalog; leave it out for none.");
    if (topic == "captions")
        return QStringLiteral(
            "## Captions\n\nCaptions come from the transcript and the project's caption setting; items with\n"
            "`\"auto\": true` are remade on every save.");
    if (topic == "blocks")
        return QStringLiteral(
            "## Text blocks\n\n`texts`: `{\"text\": \"Hello\", \"from\": 0, \"to\": 2}`, seconds on the timeline.");
    if (topic == "rules")
        return QStringLiteral(
            "## Rules\n\nWrite the whole document back; the last good edit stays until a new one is applied.");
    // An empty text is how guide recognises an unknown topic, so every known topic must have some
    // text.
    return {};
}

}  // namespace

QJsonObject McpRoutes::guide(const QString& topic) {
    const QString text = guideText(topic);
    if (text.isEmpty()) return toolText(QStringLiteral("No such topic: ") + topic, true);
    return toolText(text, false);
}

McpRoutes::McpRoutes(FakeServer& server, PhoneRoutes& phone, QJsonArray deviceTools, QObject* parent)
    : QObject(parent), server_(server), phone_(phone), tools_(std::move(deviceTools)) {
    // The server's own two tools follow the device's in one list, which is both what tools/list
    // returns and what knownTool searches. A tool can therefore be called only if it is listed.
    tools_.append(setEditTool);
    tools_.append(getGuideTool);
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

// The checks run from the outside in: HTTP method, bearer header, JSON, then session. Each refusal
// responds and returns, so a request gets one answer, and handleMessage sees only JSON objects
// whose session has been settled.
void McpRoutes::handle(const FakeServer::Request& request, FakeServer::Respond respond) {
    const QString session = QString::fromUtf8(request.header("mcp-session-id"));
    if (request.method == "DELETE") {
        // remove tells whether the session was open, so closing the same one twice gives 200 and
        // then 404.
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
    // An array is refused as well, so a batch of messages in one body gets the parse error. The id
    // is null because none could be read.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        Reply reply = error(QJsonValue::Null, -32700, QStringLiteral("Parse error"));
        reply.status = 400;
        respond(reply);
        return;
    }
    const QJsonObject message = document.object();
    const QString method = message.value("method").toString();
    // The program's own calls (the projects folder's edits, the edit guide) are single tool calls without
    // a session; every other request after `initialize` belongs to one.
    const bool ownCall = session.isEmpty() && method == "tools/call";
    // Initialize is let through because it is what opens a session. A tools/call that does name a
    // session is not an own call and has its session checked like the rest.
    if (method != "initialize" && !ownCall) {
        if (session.isEmpty()) {
            Reply reply = error(message.value("id"), -32000,
                                QStringLiteral("Bad Request: Mcp-Session-Id header is required"));
            reply.status = 400;
            respond(reply);
            return;
        }
        // Sessions live in memory, so an id from before a restart ends up here; the 404 tells an
        // MCP client to initialize again.
        if (!sessions_.contains(session)) {
            Reply reply = error(message.value("id"), -32001, QStringLiteral("Session not found"));
            reply.status = 404;
            respond(reply);
            return;
        }
        // The version header may be missing, but one that is sent must be in protocolVersions.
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
    // A message without an id is a notification, and one without a method is an answer to a
    // request. Both end here with an empty 202, so a tools/call without an id runs no tool and an
    // initialize without one opens no session.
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
        // A version the server knows is echoed back; for any other, or none, it offers the first
        // of its list and leaves it to the client whether to go on.
        const QString version = protocolVersions.contains(asked) ? asked : protocolVersions.first();
        const QString opened = QUuid::createUuid().toString(QUuid::WithoutBraces);
        sessions_.insert(opened);
        // The new session id travels in the Mcp-Session-Id header that rpc adds, not in the body,
        // and the client has to send it with its later requests.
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
        // Over HTTP an unknown tool is a JSON-RPC error. The similar test in callTool answers with
        // a tool error, for callers that come to it directly.
        if (!knownTool(name)) {
            respond(error(id, -32602, QStringLiteral("Unknown tool: ") + name, session));
            return;
        }
        // Only "by=you" in the address marks the step as the user's; without it the history says
        // "ai".
        const bool byYou = QUrlQuery(request.query).queryItemValue("by") == "you";
        callTool(name, params.value("arguments").toObject(), byYou,
                 [id, session, respond](const QJsonObject& answer) { respond(result(id, answer, session)); });
        return;
    }
    respond(error(id, -32601, QStringLiteral("Method not found: ") + method, session));
}

// Answers once through the callback, either before returning, as for the guide, or when the phone
// routes report back.
void McpRoutes::callTool(const QString& name, const QJsonObject& arguments, bool byYou, Answer answer) {
    if (!knownTool(name)) {
        answer(toolText(QStringLiteral("Unknown tool: ") + name, true));
        return;
    }
    if (name == "get_guide") {
        answer(guide(arguments.value("topic").toString()));
        return;
    }
    if (name == "set_edit") {
        setEdit(arguments, byYou, std::move(answer));
        return;
    }
    // A failure becomes a tool error with the phone's text, while good content is passed on as it
    // came.
    phone_.call(name, arguments, [answer](const PhoneRoutes::Result& reply) {
        answer(reply.failed ? toolText(reply.error, true) : QJsonObject{{"content", reply.content}});
    });
}

// Saves in three steps: send the edit, wait for the result, then record the history step and
// answer. Missing arguments and an absent computer are answered before anything is sent.
void McpRoutes::setEdit(const QJsonObject& arguments, bool byYou, Answer answer) {
    const QString project = arguments.value("project").toString();
    const QJsonValue document = arguments.value("document");
    if (project.isEmpty() || !document.isObject()) {
        answer(toolText(QStringLiteral("give the project and the document"), true));
        return;
    }
    const QString why = arguments.value("why").toString();
    // The edit is saved once the computer says it wrote it; a refusal (a full disk, a read-only folder) goes
    // back to the caller as the tool's error, and no history step is recorded for it.
    if (!phone_.online()) {
        answer(toolText(QStringLiteral("Kestro isn't open on a signed-in computer"), true));
        return;
    }
    // The result may come after this object is gone. The QPointer turns null then, and the
    // callback returns without touching members or answering.
    QPointer<McpRoutes> self(this);
    phone_.sendEdit(project, document.toObject(),
                    [self, project, why, byYou, answer](const PhoneRoutes::Result& reply) {
                        if (!self) return;
                        if (reply.failed) {
                            answer(toolText(QStringLiteral("The edit of ") + project +
                                                QStringLiteral(" wasn't saved: ") + reply.error,
                                            true));
                            return;
                        }
                        // The project's history gets the step, marked as the user's own when it came by the
                        // user's route.
                        ++self->historyStep_;
                        self->phone_.send(QJsonObject{
                            {"type", "history"},
                            {"project", project},
                            {"steps", QJsonArray{QJsonObject{
                                          {"n", self->historyStep_},
                                          {"text", why.isEmpty() ? QStringLiteral("Edited") : why},
                                          {"by", byYou ? "you" : "ai"},
                                          {"tool", "set_edit"}}}}});
                        answer(toolText(QStringLiteral("Saved the edit of ") + project + QStringLiteral("."), false));
                    });
}

}  // namespace kestrune
