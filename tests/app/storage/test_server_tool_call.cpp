/*
 * Checks how a tool call to the server is sent and how its reply becomes one ServerToolResult: ok
 * with an answer, refused with a message, or unreachable. The first tests feed reply bodies
 * straight to interpretReply and check the hash and base address helpers. The ServerToolCallTest
 * cases go through the whole path, with the fixture's token source, online flag and settings on
 * one side and a fake HTTP server that records requests on the other.
 */
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/ServerToolCall.h"
#include "tests/app/storage/ToolServerFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrune {
namespace {

using Kind = ServerToolResult::Kind;

// Builds a JSON-RPC reply around the content. isError is left out unless given, so replies without
// the flag are covered too. The compact form matters: it keeps the JSON on one line, as the
// event-stream case needs for its data line.
QByteArray rpcResult(const QJsonArray& content, std::optional<bool> isError = std::nullopt) {
    QJsonObject result{{QStringLiteral("content"), content}};
    if (isError) result.insert(QStringLiteral("isError"), *isError);
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), 1},
                                     {QStringLiteral("result"), result}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject textBlock(const QJsonValue& text) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

// Takes the reply by value, so the changed status stays with the returned copy.
FakeServer::Reply withStatus(FakeServer::Reply reply, int status) {
    reply.status = status;
    return reply;
}

// message belongs to refusals and answer to ok results. The one that does not apply stays empty
// and is compared as well, so a refusal carrying an answer would fail.
struct ReplyCase {
    const char* name;
    QByteArray body;
    Kind kind;
    QString message;     // refused
    QJsonObject answer;  // ok
};

TEST(ServerToolReply, IsReducedToOneOutcome) {
    const QString unreadable = QString::fromUtf8(ServerToolCall::unreadableText);
    const QString refusedText = QString::fromUtf8(ServerToolCall::refusedText);
    // A reply is reduced in steps: take the first data line of an event stream, parse it, look for
    // an error, then join the content texts with line breaks. Joined text that parses as a JSON
    // object becomes the answer itself; other text goes under "note", so "a" and "b" give
    // {"note":"a\nb"}. One non-object in the content empties the whole text, even beside a good
    // block. A null error counts as no error, and isError counts just when it is a real Boolean.
    const std::vector<ReplyCase> cases = {
        {"event stream uses the first data line",
         "event: message\ndata: " + rpcResult({textBlock(R"({"version":3,"duration":12.5})")}) +
             "\n\ndata: {\"error\":{\"message\":\"second event\"}}\n",
         Kind::ok, {}, QJsonObject{{"version", 3}, {"duration", 12.5}}},
        {"two text blocks are joined and kept as a note", rpcResult({textBlock("a"), textBlock("b")}), Kind::ok, {},
         QJsonObject{{"note", "a\nb"}}},
        {"block type is not looked at, non-text texts are skipped",
         rpcResult({QJsonObject{{"type", "image"}, {"text", "x"}}, QJsonObject{{"text", 5}}}), Kind::ok, {},
         QJsonObject{{"note", "x"}}},
        {"content with a non-object gives an empty text", rpcResult({textBlock("x"), QJsonValue("y")}), Kind::ok, {},
         QJsonObject{{"note", ""}}},
        {"a JSON list as tool text is a note", rpcResult({textBlock("[1,2]")}), Kind::ok, {},
         QJsonObject{{"note", "[1,2]"}}},
        {"neither error nor result", R"({"jsonrpc":"2.0","id":1})", Kind::ok, {}, QJsonObject{{"note", ""}}},
        {"a null error beside a result",
         R"({"error":null,"result":{"content":[{"type":"text","text":"{\"version\":2}"}]}})", Kind::ok, {},
         QJsonObject{{"version", 2}}},
        {"error with a message", R"({"error":{"code":-32000,"message":"No such project."}})", Kind::refused,
         "No such project.", {}},
        {"error without a text message", R"({"error":{"code":-32000,"message":7}})", Kind::refused, refusedText, {}},
        {"isError with text", rpcResult({textBlock("pieces[0]: clip 9 is not in the project")}, true), Kind::refused,
         "pieces[0]: clip 9 is not in the project", {}},
        {"isError without text", rpcResult({}, true), Kind::refused, refusedText, {}},
        {"isError that is not a Boolean", R"({"result":{"isError":"yes","content":[{"text":"fine"}]}})", Kind::ok, {},
         QJsonObject{{"note", "fine"}}},
        {"an HTML error page", "<html><body><h1>502 Bad Gateway</h1></body></html>", Kind::refused, unreadable, {}},
        {"JSON that is not an object", "[1,2,3]", Kind::refused, unreadable, {}},
        {"an empty body", "", Kind::refused, unreadable, {}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerToolResult result = ServerToolCall::interpretReply(c.body);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.answer, c.answer);
        // A reply body never asks for sign-in here, not even a refusal; that flag is tested with
        // missing tokens further down.
        EXPECT_FALSE(result.signInNeeded);
    }
}

// Twelve bytes are 24 hex digits, where a full SHA-256 has 64. The first two values are the starts
// of the well-known digests of the empty input and of "abc".
TEST(ServerToolReply, Sha256HexIsTheDigestsFirstTwelveBytes) {
    EXPECT_EQ(sha256Hex(QByteArray()), QStringLiteral("e3b0c44298fc1c149afbf4c8"));
    EXPECT_EQ(sha256Hex("abc"), QStringLiteral("ba7816bf8f01cfea414140de"));
    EXPECT_EQ(sha256Hex("{\"pieces\":[]}"), sha256Hex(QByteArray("{\"pieces\":[]}")));
    EXPECT_NE(sha256Hex("a"), sha256Hex("b"));
}

TEST(ServerBaseTest, OnlyHttpsOrLoopbackCarriesATokenAndAnAbsentSettingGivesTheBuiltInBase) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const Case& c : std::vector<Case>{{"https://server.example", true},
                                           {"http://127.0.0.1:8080", true},
                                           {"http://[::1]:8080", true},
                                           {"http://localhost:3000", true},
                                           {"http://server.example", false},
                                           {"http://192.168.1.4", false},
                                           {"ftp://127.0.0.1", false},
                                           {"not a url", false}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ServerBase::mayCarryCredentials(QUrl(QString::fromUtf8(c.url), QUrl::StrictMode)), c.allowed);
    }
    QTemporaryDir temp;
    // The settings live in a fresh temporary file, so connectorURL is absent at first and the
    // built-in base must be returned.
    UserDefaults defaults(temp.filePath(QStringLiteral("kestrune.conf")));
    EXPECT_EQ(ServerBase::current(defaults), ServerBase::builtIn());
    EXPECT_TRUE(ServerBase::builtIn().startsWith(QStringLiteral("https://")));
    defaults.setValue(QStringLiteral("connectorURL"), QStringLiteral("http://127.0.0.1:9/base/"));
    // The setting comes back exactly as stored, with its path and trailing slash.
    EXPECT_EQ(ServerBase::current(defaults), QStringLiteral("http://127.0.0.1:9/base/"));
}

using ServerToolCallTest = ToolServerFixture;

TEST_F(ServerToolCallTest, SendsOneJsonRpcPostWithTheTokenAndReadsTheAnswer) {
    server.setTool(QStringLiteral("set_edit"), FakeServer::Reply::toolAnswer({{"version", 4}, {"warnings", QJsonArray{"w"}}}));
    const QJsonObject arguments{{"project", "p1700000000"}, {"document", QJsonObject{{"pieces", QJsonArray()}}}};

    // The last argument tells whether the user made the call. It changes the query of the address
    // and leaves the body as it was.
    const ServerToolResult result = call(QStringLiteral("set_edit"), arguments, false);
    ASSERT_EQ(result.kind, Kind::ok);
    EXPECT_EQ(result.answer.value("version").toInt(), 4);

    ASSERT_EQ(server.requests().size(), 1);
    // This copy is kept because the second call is compared with it, byte for byte, at the end.
    const FakeServer::Request request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/mcp");
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(request.header("authorization"), "Bearer app-token-1");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Both types are offered because the server may answer with plain JSON or with an event
    // stream, and both forms are read.
    EXPECT_EQ(request.header("accept"), "application/json, text/event-stream");
    const QJsonObject body = request.json();
    // QJsonObject returns its keys sorted, so the check does not depend on the order sent.
    // Comparing the full list also rules out extra keys.
    EXPECT_EQ(body.keys(), (QStringList{"id", "jsonrpc", "method", "params"}));
    EXPECT_EQ(body.value("jsonrpc").toString(), "2.0");
    EXPECT_EQ(body.value("id").toInt(), 1);
    EXPECT_EQ(body.value("method").toString(), "tools/call");
    EXPECT_EQ(body.value("params").toObject(), (QJsonObject{{"name", "set_edit"}, {"arguments", arguments}}));

    // Made by the user: the same body to "/mcp?by=you".
    EXPECT_EQ(call(QStringLiteral("set_edit"), arguments, true).kind, Kind::ok);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].path, "/mcp");
    EXPECT_EQ(server.requests()[1].query, "by=you");
    EXPECT_EQ(server.requests()[1].body, request.body);
}

TEST_F(ServerToolCallTest, EveryServerReplyFormIsRead) {
    struct Case {
        const char* name;
        FakeServer::Reply reply;
        Kind kind;
        QString message;
        QJsonObject answer;
    };
    // The body decides the outcome, not the HTTP status. A 401 with a JSON-RPC error still passes
    // on "Token expired.", while a 502 with an HTML page has nothing to read and gives the fixed
    // unreadable text.
    const std::vector<Case> cases = {
        {"plain JSON answer", FakeServer::Reply::toolAnswer({{"version", 1}}), Kind::ok, {}, {{"version", 1}}},
        {"event-stream answer", FakeServer::Reply::toolAnswer({{"version", 2}}).asEventStream(), Kind::ok, {},
         {{"version", 2}}},
        {"prose answer", FakeServer::Reply::toolText("# Edit format"), Kind::ok, {}, {{"note", "# Edit format"}}},
        {"refusal", FakeServer::Reply::toolRefusal("pieces is empty"), Kind::refused, "pieces is empty", {}},
        {"JSON-RPC error", FakeServer::Reply::rpcError("Unknown project."), Kind::refused, "Unknown project.", {}},
        {"error status with an HTML page", FakeServer::Reply::raw(502, "text/html", "<html>Bad gateway</html>"),
         Kind::refused, ServerToolCall::unreadableText, {}},
        {"error status with a JSON-RPC body", withStatus(FakeServer::Reply::rpcError("Token expired."), 401),
         Kind::refused, "Token expired.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.queueTool(QStringLiteral("get_guide"), c.reply);
        const ServerToolResult result = call(QStringLiteral("get_guide"), {{"topic", "edit"}});
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.answer, c.answer);
    }
}

TEST_F(ServerToolCallTest, NoAnswerIsUnreachable) {
    makeCaller(std::chrono::milliseconds(300));
    QElapsedTimer clock;
    clock.start();
    // The caller gives up after 300 ms while the answer is held back for 3 seconds. Finishing
    // within 2500 ms shows that the timeout ended the call and not the late answer.
    server.queueTool(QStringLiteral("set_edit"), FakeServer::Reply::toolAnswer({}).after(std::chrono::seconds(3)));
    EXPECT_EQ(call(QStringLiteral("set_edit")).kind, Kind::unreachable);
    EXPECT_LT(clock.elapsed(), 2500);

    // Qt sends a request again once when a kept-alive connection closes under it: every try is dropped.
    server.setTool(QStringLiteral("set_edit"), FakeServer::Reply::dropped());
    EXPECT_EQ(call(QStringLiteral("set_edit")).kind, Kind::unreachable);

    server.stop();
    // The setting names the stopped server's address, so this covers a connection that cannot be
    // made, after the slow answer and the dropped connections above.
    defaults->setValue(QStringLiteral("connectorURL"), server.baseUrl());
    EXPECT_EQ(call(QStringLiteral("set_edit")).kind, Kind::unreachable);
}

TEST_F(ServerToolCallTest, WithoutATokenNothingIsSent) {
    struct Case {
        const char* name;
        AppTokenResult token;
        bool online;
        Kind kind;
        bool signInNeeded;
    };
    // With no token the outcome depends on why it is missing and on the network. Sign-in is asked
    // for just when nobody is signed in and the device is online; offline, the same token result
    // counts as unreachable, because signing in could not work then either.
    const std::vector<Case> cases = {
        {"nobody signed in, online", AppTokenResult::signInNeeded(), true, Kind::refused, true},
        {"nobody signed in, offline", AppTokenResult::signInNeeded(), false, Kind::unreachable, false},
        // The token request itself found no server: that is not a sign-in problem.
        {"token server unreachable, online", AppTokenResult::unreachable(), true, Kind::unreachable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tokens.result = c.token;
        online = c.online;
        const ServerToolResult result = call(QStringLiteral("set_edit"));
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.signInNeeded, c.signInNeeded);
        if (c.signInNeeded) {
            EXPECT_EQ(result.message, QString::fromUtf8(ServerToolCall::signInText));
        }
    }
    // Checked once after the loop, since it has to hold for all the cases together.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ServerToolCallTest, TheTokenNeverGoesToAPlainHttpServerElsewhere) {
    // The first address is plain http to another host and the second is not an address at all.
    // Both end as unreachable, the same outcome as a server that does not answer, without a
    // message about the setting.
    for (const char* base : {"http://tools.example.invalid", "not a url at all"}) {
        SCOPED_TRACE(base);
        defaults->setValue(QStringLiteral("connectorURL"), QString::fromUtf8(base));
        EXPECT_EQ(call(QStringLiteral("set_edit")).kind, Kind::unreachable);
    }
    // Neither setting points to the fake server, so the empty list shows that the call did not
    // fall back to it.
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace kestrune
