#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace kestrune {

class AppTokenProvider;
class UserDefaults;

/// What one call of a tool on the tool server came to.
struct ServerToolResult {
    enum class Kind { ok, refused, unreachable };

    Kind kind = Kind::unreachable;
    /// `ok`: the tool's answer object.
    QJsonObject answer;
    /// `refused`: one sentence for the user.
    QString message;
    /// `refused` because no app token could be had while online: nobody signed in, so the server never saw
    /// the request. Callers that must not lose work keep it for later.
    bool signInNeeded = false;

    static ServerToolResult ok(const QJsonObject& answer);
    static ServerToolResult refused(const QString& message);
    static ServerToolResult unreachable();
    static ServerToolResult notSignedIn();

    bool isOk() const { return kind == Kind::ok; }
    bool isRefused() const { return kind == Kind::refused; }
    bool isUnreachable() const { return kind == Kind::unreachable; }
};

/// The first 12 bytes of the SHA-256 digest of the bytes as 24 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray& bytes);

/// The program's own calls of tools on the tool server: one JSON-RPC `tools/call` POST to `/mcp` (or
/// `/mcp?by=you`) under the server base, authorised with the app token. Main thread; calls may overlap.
class ServerToolCall {
public:
    static constexpr const char* signInText = "Sign in to Kestro on this device first.";
    static constexpr const char* unreadableText = "The server's reply wasn't readable.";
    static constexpr const char* refusedText = "The server refused it.";

    struct Options {
        UserDefaults* defaults = nullptr;            ///< for `connectorURL`; required
        AppTokenProvider* tokens = nullptr;          ///< none set: every call counts as "no token"
        std::function<bool()> online;                ///< the online rule; none: always online
        std::chrono::milliseconds timeout{120'000};  ///< idle time-out of the request
    };

    /// The app-wide caller: the shared user defaults and the online rule of the shared offline edit sync.
    /// Its token provider is set by the app at start-up (`setTokenProvider`).
    static ServerToolCall& shared();

    explicit ServerToolCall(Options options);
    ~ServerToolCall();
    ServerToolCall(const ServerToolCall&) = delete;
    ServerToolCall& operator=(const ServerToolCall&) = delete;

    void setTokenProvider(AppTokenProvider* tokens);

    /// Calls the tool and reduces whatever happens to ok / refused / unreachable. Never throws.
    /// With an `owner`, the call ends as unreachable as soon as the owner is destroyed: a request under way
    /// is aborted, and none is sent after. The caller must outlive its calls.
    QCoro::Task<ServerToolResult> call(QString tool, QJsonObject arguments, bool byYou,
                                       QObject* owner = nullptr);

    /// The request body: {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {name, arguments}}.
    static QByteArray requestBody(const QString& tool, const QJsonObject& arguments);
    /// Reads a reply body (plain JSON or an event stream, whose first "data:" line counts).
    static ServerToolResult interpretReply(const QByteArray& body);

private:
    Options options_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

/// `ServerToolCall::shared().call(...)`.
QCoro::Task<ServerToolResult> callServerTool(QString tool, QJsonObject arguments, bool byYou);

}  // namespace kestrune
