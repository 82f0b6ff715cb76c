#pragma once

#include "server/FakeServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

namespace kestrune {

class PhoneRoutes;

/// The tool server, `/mcp`, speaking the Model Context Protocol's streamable HTTP transport: `initialize`
/// opens a session (its id in the `Mcp-Session-Id` header, which every later request must carry),
/// notifications are accepted with 202, `tools/list` lists the device tools, and `tools/call` relays the call
/// over the device link to the signed-in computer and answers with its blocks. Requests to `/mcp?by=you`
/// are the user's own edits: `set_edit` records them as the user's, not an assistant's. `get_guide` answers
/// with a guide of the stand-in's own to the edit document. The program's own single tool calls need no
/// session.
class McpRoutes : public QObject {
    Q_OBJECT
public:
    static inline const QStringList protocolVersions{"2025-06-18", "2025-03-26", "2024-11-05"};

    /// `deviceTools` are the definitions (name, description, inputSchema) of the tools the device answers.
    McpRoutes(FakeServer& server, PhoneRoutes& phone, QJsonArray deviceTools, QObject* parent = nullptr);

    const QSet<QString>& sessions() const { return sessions_; }

    /// The tool's answer, a tool result (`content` blocks, `isError` when it failed).
    using Answer = std::function<void(const QJsonObject& result)>;
    /// Runs a tool as `tools/call` does, without a request: the model relay's own calls of the tools.
    void callTool(const QString& name, const QJsonObject& arguments, bool byYou, Answer answer);

private:
    void handle(const FakeServer::Request& request, FakeServer::Respond respond);
    void handleMessage(const FakeServer::Request& request, const QJsonObject& message, const QString& session,
                       FakeServer::Respond respond);
    void setEdit(const QJsonObject& arguments, bool byYou, Answer answer);
    bool knownTool(const QString& name) const;
    /// `get_guide`'s answer for a topic: the stand-in's own guide to the edit document.
    static QJsonObject guide(const QString& topic);

    FakeServer& server_;
    PhoneRoutes& phone_;
    QJsonArray tools_;
    QSet<QString> sessions_;
    int historyStep_ = 0;
};

}  // namespace kestrune
