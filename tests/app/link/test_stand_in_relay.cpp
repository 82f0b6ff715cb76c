#include "server/FakeServer.h"
#include "server/StandInServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

/// What a client of the stand-in's relay got back.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

Answer post(const QString& url, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("content-type", "application/json");
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    QDeadlineTimer deadline(10s);
    while (!reply->isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    return answer;
}

QByteArray eventStream() {
    return RelayRoutes::Stream().text("hello from upstream", 3).stop().bytes();
}

class StandInRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.http.start());
        ASSERT_TRUE(model.start());
    }

    StandInServer server{QJsonArray()};
    FakeServer model;  // the model service above the stand-in
};

TEST_F(StandInRelayTest, ForwardsToTheConfiguredModelWithItsKeyAndStreamsTheAnswerBack) {
    RelayRoutes upstreamRoutes(model);
    RelayRoutes::Reply reply =
        RelayRoutes::Reply::streamed(RelayRoutes::Stream().text("hello from upstream", 3).stop());
    upstreamRoutes.queue(reply);
    QString problem;
    const std::optional<ModelUpstream> upstream =
        ModelUpstream::make(model.baseUrl(), "sk-test-key", &problem);
    ASSERT_TRUE(upstream) << problem.toStdString();
    server.relay.serveLive(upstream);

    const QByteArray body = R"({"model":"m","stream":true,"messages":[]})";
    const Answer answer = post(server.http.baseUrl() + "/v1/messages", body,
                               {{"authorization", "Bearer app-identity"}, {"anthropic-beta", "b1"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, "text/event-stream");
    EXPECT_EQ(answer.body, eventStream());

    ASSERT_EQ(upstreamRoutes.requests().size(), 1);
    const FakeServer::Request above = upstreamRoutes.requests().first();
    EXPECT_EQ(above.body, body);
    EXPECT_EQ(above.header("x-api-key"), "sk-test-key");
    EXPECT_EQ(above.header("anthropic-beta"), "b1");
    EXPECT_FALSE(above.header("anthropic-version").isEmpty());
    EXPECT_TRUE(above.header("authorization").isEmpty());  // the app's identity stays with the stand-in
}

TEST_F(StandInRelayTest, TheModelsFailuresAndAnUnreachableModelReachTheApp) {
    RelayRoutes upstreamRoutes(model);
    upstreamRoutes.queue(RelayRoutes::Reply::failure(429, R"({"type":"error"})"));
    server.relay.serveLive(ModelUpstream::make(model.baseUrl(), "k", nullptr));
    const Answer limited = post(server.http.baseUrl() + "/v1/messages", "{}", {});
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, R"({"type":"error"})");

    // Nobody listens where the model should be.
    const QString gone = model.baseUrl();
    model.stop();
    server.relay.serveLive(ModelUpstream::make(gone, "k", nullptr));
    const Answer unreachable = post(server.http.baseUrl() + "/v1/messages", "{}", {});
    EXPECT_EQ(unreachable.status, 200);
    EXPECT_TRUE(unreachable.body.startsWith("event: error\n")) << unreachable.body.toStdString();
    EXPECT_TRUE(unreachable.body.contains("couldn't be reached"));
}

TEST_F(StandInRelayTest, WithoutAModelTheAnswerSaysSo) {
    server.relay.serveLive(std::nullopt);
    const Answer answer = post(server.http.baseUrl() + "/v1/messages", "{}", {});
    EXPECT_EQ(answer.status, 200);
    const QList<QByteArray> lines = answer.body.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "event: error");
    const QJsonObject event = QJsonDocument::fromJson(lines[1].mid(6)).object();
    EXPECT_TRUE(event.value("error").toObject().value("message").toString().startsWith(
        "No model is configured on this kestrune-server"));
    // Scripted replies still come first.
    server.relay.queue(RelayRoutes::Reply::failure(418, "tea"));
    EXPECT_EQ(post(server.http.baseUrl() + "/v1/messages", "{}", {}).status, 418);
}

TEST_F(StandInRelayTest, AScriptedTurnRunsTheRelaysOwnToolsWhenItIsAskedFor) {
    QList<QPair<QString, QJsonObject>> ran;
    server.relay.setToolRunner([&](const QString& name, const QJsonObject& input) { ran.append({name, input}); });
    QString problem;
    ASSERT_TRUE(server.relay.queueScript(R"([[{"text": "Setting it."},
        {"relayTool": "set_edit", "input": {"project": "p1", "document": {"pieces": []}}},
        {"text": "Done."}]])", &problem)) << problem.toStdString();
    EXPECT_TRUE(ran.isEmpty());  // not before the turn is asked for

    const Answer answer = post(server.http.baseUrl() + "/v1/messages", "{}", {});
    ASSERT_EQ(ran.size(), 1);
    EXPECT_EQ(ran[0].first, "set_edit");
    EXPECT_EQ(ran[0].second.value("project").toString(), "p1");
    // The stream shows the relay's call and its result between the texts, and the turn ends there.
    const qsizetype use = answer.body.indexOf("\"mcp_tool_use\"");
    ASSERT_GT(use, answer.body.indexOf("Setting it."));
    EXPECT_GT(answer.body.indexOf("\"mcp_tool_result\""), use);
    EXPECT_TRUE(answer.body.contains("\"end_turn\""));
    EXPECT_FALSE(answer.body.contains("\"tool_use\""));

    EXPECT_FALSE(server.relay.queueScript(R"([[{"relayTool": 3}]])", &problem));
}

TEST(ModelUpstream, OnlyHttpsOrThisComputerAndAlwaysAKey) {
    struct Case {
        const char* url;
        const char* key;
        bool accepted;
    };
    const Case cases[] = {
        {"https://models.example/", "k", true},
        {"http://127.0.0.1:9000", "k", true},
        {"http://[::1]:9000/base", "k", true},
        {"http://localhost:9000", "k", true},
        {"http://models.example/", "k", false},
        {"ftp://models.example/", "k", false},
        {"https://user:pass@models.example/", "k", false},
        {"https://models.example/", "  ", false},
        {"not a url", "k", false},
    };
    for (const Case& c : cases) {
        QString problem;
        EXPECT_EQ(ModelUpstream::make(c.url, c.key, &problem).has_value(), c.accepted) << c.url;
        EXPECT_EQ(problem.isEmpty(), c.accepted) << c.url;
    }
    EXPECT_EQ(ModelUpstream::make("https://m.example/api", "k", nullptr)->messagesUrl().toString(),
              "https://m.example/api/v1/messages");
}

}  // namespace
}  // namespace kestrune
