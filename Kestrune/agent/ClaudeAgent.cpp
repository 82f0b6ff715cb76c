/*
 * Drives a model conversation held as one JSON array of role/content messages. runTurn alternates
 * between streamResponse, which sends the whole history and collects the reply, and the tool
 * runner, whose results go back into the history as a user message. The rule tying the methods
 * together is that tool calls in an assistant message need results in the user message after it.
 * Normal runs, stops, refusals and cut replies each fill those results in differently, and
 * addUserMessage closes whatever is still open. Callers add the user message first, then await
 * runTurn; cancellation reaches it from the caller's TurnCancel or from endTurns through ending_.
 */
#include "Kestrune/agent/ClaudeAgent.h"

#include "Kestrune/agent/EventStream.h"
#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/agent/TurnCancel.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

namespace kestrune {

using nlohmann::json;

// Completed here so that the header needs only the forward declaration of json. stopReason decides
// which branch runTurn takes after the reply.
struct ClaudeAgent::Reply {
    json blocks = json::array();
    std::string stopReason;
};

namespace {

// Converts by printing compact text with Qt and parsing it again, since the two JSON libraries
// share no types.
json toJSON(const QJsonArray& array) {
    return json::parse(QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString());
}

// Anything but an object gives an empty QJsonObject. The replace handler turns invalid UTF-8 into
// the replacement character, where the default handler would throw.
QJsonObject toQt(const json& object) {
    if (!object.is_object()) return {};
    return QJsonDocument::fromJson(
               QByteArray::fromStdString(object.dump(-1, ' ', false, json::error_handler_t::replace)))
        .object();
}

// A missing key, a value that isn't a string and an `object` that isn't a JSON object all give an
// empty string, so callers can compare without checking first.
std::string stringOf(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ClaudeAgent::Event textEvent(const QString& text) {
    ClaudeAgent::Event event;
    event.text = text;
    return event;
}

ClaudeAgent::Event toolEvent(ClaudeAgent::Event::Kind kind, const std::string& id, const QString& name = {},
                             const QJsonObject& input = {}, bool error = false) {
    ClaudeAgent::Event event;
    event.kind = kind;
    event.id = QString::fromStdString(id);
    event.name = name;
    event.input = input;
    event.error = error;
    return event;
}

json textBlock(const QString& text) {
    return json{{"type", "text"}, {"text", text.toStdString()}};
}

json errorResult(const std::string& id, const QString& text) {
    return json{{"type", "tool_result"},
                {"tool_use_id", id},
                {"is_error", true},
                {"content", json::array({textBlock(text)})}};
}

/// The ids of the tool calls of a reply's content, in order.
std::vector<std::string> toolCallIDs(const json& content) {
    std::vector<std::string> ids;
    if (!content.is_array()) return ids;
    for (const json& block : content) {
        if (block.is_object() && stringOf(block, "type") == "tool_use") {
            const auto id = block.find("id");
            // A call without a string id is skipped, because a result has to name the id it
            // answers.
            if (id != block.end() && id->is_string()) ids.push_back(id->get<std::string>());
        }
    }
    return ids;
}

}  // namespace

// The relay is held by reference, so it must outlive the agent.
ClaudeAgent::ClaudeAgent(QString model, RelayClient& relay, ToolRunner tools)
    : model_(std::move(model)),
      relay_(relay),
      tools_(std::move(tools)),
      history_(std::make_unique<json>(json::array())),
      ending_(std::make_unique<TurnCancel>()) {}

// Members are destroyed after this body, so ending_, the history and the tool runner still exist
// while a running turn unwinds. It is defined here because TurnCancel is only forward declared in
// the header.
ClaudeAgent::~ClaudeAgent() {
    endTurns();
}

// Nothing resets ending_ afterwards, which is why runTurn's check at its start refuses later turns
// too.
void ClaudeAgent::endTurns() {
    ending_->cancel();
}

QByteArray ClaudeAgent::historyJSON() const {
    return QByteArray::fromStdString(history_->dump(-1, ' ', false, json::error_handler_t::replace));
}

void ClaudeAgent::append(json message) {
    history_->push_back(std::move(message));
}

// Acts only when the last message is an assistant message with tool calls, so a second call in a
// row changes nothing. For calls with ids a and b it appends one user message holding two error
// results, in that order.
void ClaudeAgent::answerUnanswered(const QString& text) {
    if (history_->empty()) return;
    const json& last = history_->back();
    if (stringOf(last, "role") != "assistant") return;
    const auto content = last.find("content");
    if (content == last.end()) return;
    // The ids are copied out before the append below, which may reallocate the array and leave
    // `last` and `content` dangling.
    const std::vector<std::string> ids = toolCallIDs(*content);
    if (ids.empty()) return;
    json results = json::array();
    for (const std::string& id : ids) results.push_back(errorResult(id, text));
    append(json{{"role", "user"}, {"content", std::move(results)}});
}

void ClaudeAgent::addUserMessage(const QString& text) {
    answerUnanswered(unfinishedResult);
    // After a request that failed the history ends with the user's side already; the new words join it
    // rather than making two user messages in a row.
    if (!history_->empty() && stringOf(history_->back(), "role") == "user") {
        json& last = history_->back();
        json& content = last["content"];
        // Plain string content can't take further blocks, so it is turned into an array first:
        // "hi" becomes one text block "hi", and the new text follows as a second. Content that is
        // already an array, such as tool results, just gets the text block at its end.
        if (content.is_string())
            content = json::array({textBlock(QString::fromStdString(content.get<std::string>()))});
        if (!content.is_array()) content = json::array();
        content.push_back(textBlock(text));
        return;
    }
    append(json{{"role", "user"}, {"content", text.toStdString()}});
}

QByteArray ClaudeAgent::requestBody(const QString& system) const {
    // Converted on the first request and then shared by all agents, so the tool list has to stay
    // the same for the life of the process.
    static const json toolTable = toJSON(tools());
    const json body{
        {"model", model_.toStdString()},
        {"max_tokens", 32000},
        {"stream", true},
        {"system", system.toStdString()},
        {"messages", *history_},
        {"tools", toolTable},
        {"thinking", {{"type", "adaptive"}}},
        {"output_config", {{"effort", "medium"}}},
        {"fallbacks", "default"},
        {"cache_control", {{"type", "ephemeral"}}},
    };
    return QByteArray::fromStdString(body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Leaves the history alone; runTurn appends the reply only once it is complete. After a failed
// request the history therefore still ends with the user's message, which addUserMessage relies
// on. Exceptions other than the two failures caught below, such as a cancellation, pass through
// unchanged.
QCoro::Task<ClaudeAgent::Reply> ClaudeAgent::streamResponse(QString system, EventSink onEvent,
                                                            TurnCancel* cancel) {
    RelayClient::Request request;
    request.body = requestBody(system);
    request.headers = {{"x-kestrune-tools", "1"}, {"anthropic-beta", "server-side-fallback-2026-07-01"}};
    request.idleTimeout = std::chrono::seconds(600);
    request.badAddress = QStringLiteral("Relay URL isn't set");
    request.statusText = QStringLiteral("Claude (%1): %2");

    // The lambda refers to onEvent, which lives in this coroutine's frame as long as the reader
    // does. Without a sink the events are dropped, while the reader still builds the reply.
    EventStream reader([&onEvent](const EventStream::Event& streamed) {
        if (!onEvent) return;
        Event event;
        switch (streamed.kind) {
            case EventStream::Event::Kind::text:
                event.kind = Event::Kind::text;
                event.text = QString::fromStdString(streamed.text);
                break;
            case EventStream::Event::Kind::toolStarted:
                event.kind = Event::Kind::toolStarted;
                event.id = QString::fromStdString(streamed.id);
                event.name = QString::fromStdString(streamed.name);
                event.input = toQt(streamed.input);
                break;
            case EventStream::Event::Kind::toolFinished:
                event.kind = Event::Kind::toolFinished;
                event.id = QString::fromStdString(streamed.id);
                event.error = streamed.error;
                break;
        }
        onEvent(event);
    });
    Reply reply;
    try {
        co_await relay_.stream(
            std::move(request), [&reader](std::string_view bytes) { reader.feed(bytes); }, cancel);
        // The reply is taken only after the stream has ended, when all bytes have been fed. The
        // try covers both steps, so callers see reader and relay failures alike as AgentError.
        EventStream::Reply read = reader.finish();
        reply.blocks = std::move(read.blocks);
        reply.stopReason = std::move(read.stopReason);
    } catch (const EventStream::Failure& failure) {
        throw AgentError(QString::fromStdString(failure.what()));
    } catch (const RelayClient::Failure& failure) {
        throw AgentError(failure.errorDescription());
    }
    co_return reply;
}

QCoro::Task<void> ClaudeAgent::runTurn(QString system, QString project, EventSink onEvent,
                                       TurnCancel* cancel) {
    // Guards against the caller deleting its TurnCancel while the turn is suspended: the pointer
    // then reads as null and cancelled() returns false.
    QPointer<TurnCancel> stop(cancel);
    auto cancelled = [&stop] { return stop && stop->isCancelled(); };
    if (cancelled() || ending_->isCancelled()) throw TurnCancelled();
    // A request ends on the user's stop and when the agent ends its turns. A tool call ends at once when the
    // agent ends its turns; on the user's stop it has `toolStopGraceMs` to finish (its result is then kept),
    // after which the turn ends without it: an export, a render of versions or an import waiting for its
    // analysis is not waited for (what it gives is dropped). Every tool is told of the stop at once; an
    // export then ends its render and answers that it was stopped.
    TurnCancel requestStop;
    if (stop) QObject::connect(stop.data(), &TurnCancel::cancelled, &requestStop, &TurnCancel::cancel);
    QObject::connect(ending_.get(), &TurnCancel::cancelled, &requestStop, &TurnCancel::cancel);
    // Held in the coroutine frame so that the check after a tool's await doesn't go through the
    // agent.
    TurnCancel* const ending = ending_.get();
    TurnCancel toolStop;
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, &toolStop, &TurnCancel::cancel);
    // A stop starts a 1000 ms timer rather than cancelling toolStop itself. A tool that answers
    // after 400 ms keeps its result, and the next cancelled() check ends the turn; one still
    // running at 1000 ms is given up.
    if (stop) QObject::connect(stop.data(), &TurnCancel::cancelled, &grace, [&grace] { grace.start(toolStopGraceMs); });
    QObject::connect(ending_.get(), &TurnCancel::cancelled, &toolStop, &TurnCancel::cancel);
    // The running tool hears of the stop at once, whether or not its answer is still waited for.
    const auto toolsStopped = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared by the tools of this turn and owned jointly with them, so a tool that
    // outlives the turn can still read it. Using toolStop as the connection context drops the
    // connections when the frame goes.
    auto stopTools = [toolsStopped] { toolsStopped->store(true); };
    if (stop) QObject::connect(stop.data(), &TurnCancel::cancelled, &toolStop, stopTools);
    QObject::connect(ending_.get(), &TurnCancel::cancelled, &toolStop, stopTools);

    for (int count = 0;; ++count) {
        Reply reply = co_await streamResponse(system, onEvent, &requestStop);
        // Appended before the stop reason is looked at, because the branches below answer or read
        // the calls from the history's last message.
        append(json{{"role", "assistant"}, {"content", reply.blocks}});

        if (reply.stopReason == "refusal") {
            answerUnanswered(unfinishedResult);
            if (onEvent) onEvent(textEvent(QString::fromUtf8("\n\nI can't help with that one.")));
            co_return;
        }
        if (reply.stopReason == "tool_use") {
            json results = json::array();
            const json& content = history_->back()["content"];
            // The calls are copied, so they stay valid if the history grows while a tool is
            // awaited.
            std::vector<json> calls;
            for (const json& block : content)
                if (block.is_object() && stringOf(block, "type") == "tool_use") calls.push_back(block);
            for (std::size_t i = 0; i < calls.size(); ++i) {
                const json& call = calls[i];
                const std::string id = stringOf(call, "id");
                // With calls a, b and c and a stop during b that b still finishes within the grace
                // time, a and b keep their real results and only c is answered as stopped.
                if (cancelled()) {
                    // The results of the tools that ran are kept, so that no later turn runs them again.
                    for (std::size_t rest = i; rest < calls.size(); ++rest)
                        results.push_back(errorResult(stringOf(calls[rest], "id"), stoppedResult));
                    append(json{{"role", "user"}, {"content", std::move(results)}});
                    throw TurnCancelled();
                }
                const QString name = QString::fromStdString(stringOf(call, "name"));
                const auto inputAt = call.find("input");
                QJsonObject input = inputAt != call.end() ? toQt(*inputAt) : QJsonObject();
                // A project named by the model wins; otherwise the turn's own is filled in, so an
                // empty input with project "p1" becomes {"project": "p1"}.
                if (!input.contains(QStringLiteral("project")))
                    input.insert(QStringLiteral("project"), project);

                if (onEvent) onEvent(toolEvent(Event::Kind::toolStarted, id, name, input));
                QCoro::Task<DeviceTools::Result> running = tools_(name, input, toolsStopped);
                QCoro::Task<DeviceTools::Result> answered = untilCancelled(std::move(running), &toolStop);
                std::optional<DeviceTools::Result> settled;
                try {
                    settled = co_await std::move(answered);
                } catch (const TurnCancelled&) {
                    // When the agent is ending, the turn leaves without touching the history or
                    // the sink. Otherwise the grace time ran out, and the empty `settled` leads to
                    // the stopped answers below.
                    if (ending->isCancelled()) throw;
                }
                if (!settled) {
                    // Stopped by the user while it ran: this call and those after it are answered as stopped.
                    for (std::size_t rest = i; rest < calls.size(); ++rest)
                        results.push_back(errorResult(stringOf(calls[rest], "id"), stoppedResult));
                    if (onEvent) onEvent(toolEvent(Event::Kind::toolFinished, id, {}, {}, true));
                    append(json{{"role", "user"}, {"content", std::move(results)}});
                    throw TurnCancelled();
                }
                const DeviceTools::Result result = std::move(*settled);
                // A failed tool doesn't end the turn: the model gets the error text as this call's
                // result and the next call runs.
                if (result.failed) {
                    results.push_back(errorResult(id, result.error));
                    if (onEvent) onEvent(toolEvent(Event::Kind::toolFinished, id, {}, {}, true));
                    continue;
                }
                json blocks = json::array();
                QList<QByteArray> pictures;
                // Tool output is reshaped for the request: an image's flat data and mimeType move
                // into a nested base64 source, with image/jpeg when no type is given. Blocks with
                // neither image data nor text are left out.
                for (const QJsonValue& value : result.content) {
                    const QJsonObject block = value.toObject();
                    if (block.value("type").toString() == QLatin1String("image") &&
                        block.value("data").isString()) {
                        const QString data = block.value("data").toString();
                        const QString mime = block.value("mimeType").isString()
                                                 ? block.value("mimeType").toString()
                                                 : QStringLiteral("image/jpeg");
                        blocks.push_back(json{{"type", "image"},
                                              {"source",
                                               {{"type", "base64"},
                                                {"media_type", mime.toStdString()},
                                                {"data", data.toStdString()}}}});
                        const auto decoded = QByteArray::fromBase64Encoding(
                            data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                        // Decoding serves only the frames event. Data that isn't valid base64 is
                        // still sent to the model as it came but adds no picture.
                        if (decoded) pictures.append(*decoded);
                    } else if (block.value("text").isString()) {
                        blocks.push_back(textBlock(block.value("text").toString()));
                    }
                }
                // Keeps the result from having empty content when the tool gave nothing usable.
                if (blocks.empty()) blocks.push_back(textBlock(QStringLiteral("done")));
                results.push_back(
                    json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", std::move(blocks)}});
                if (onEvent && name == QLatin1String("render_preview") && !pictures.isEmpty()) {
                    Event frames;
                    frames.kind = Event::Kind::frames;
                    frames.frames = pictures;
                    frames.caption = QStringLiteral("Preview");
                    onEvent(frames);
                }
                if (onEvent) onEvent(toolEvent(Event::Kind::toolFinished, id));
            }
            append(json{{"role", "user"}, {"content", std::move(results)}});
            // Checked after the append, so a stop that arrived during the last tool still leaves
            // its result in the history.
            if (cancelled()) throw TurnCancelled();
        } else if (reply.stopReason != "pause_turn") {
            // A reply cut short (for example at its token limit) may hold tool calls that never ran; they
            // are answered so that the next request is one the model service takes.
            answerUnanswered(unfinishedResult);
            co_return;
        }

        // The count starts at 0, so with a limit of 24 this is reached at 23, after the 24th
        // request and its tools. Only replies that would need another request get here. The
        // history may then end with tool results, which the user's next message joins.
        if (count == requestLimit - 1) {
            if (onEvent) onEvent(textEvent(limitNote));
            co_return;
        }
        // A paused reply has no stop check in its own branch; without a stop, the loop sends the
        // history again with the partial reply at its end.
        if (cancelled()) throw TurnCancelled();
    }
}

}  // namespace kestrune
