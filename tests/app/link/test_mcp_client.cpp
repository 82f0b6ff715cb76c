// The whole route of a command-line assistant: the official MCP client talks to the local endpoint, which
// relays to the stand-in server, which calls the device tools over the server link.

#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/LocalEndpoint.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/app/link/ToolProject.h"
#include "server/StandInServer.h"
#include "tests/support/app/SignedInIdentity.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>

// LeakSanitizer looks this function up by its exact name, hence the C linkage, and reads
// suppression rules from the text, one to a line. This rule drops leak reports whose stack passes
// through libfontconfig, so that they don't fail the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace kestrune {
namespace {

using namespace std::chrono_literals;

using SignedIn = ::kestrune::testing::SignedInIdentity;

// Each stage needs the one before it: the clips are analysed before the bridge opens the project,
// the server listens before its address is stored, and the link is online before the endpoint
// takes calls.
TEST(McpClient, ListsTheToolsAndGetsFramesAndWordsThroughTheEndpointAndTheLink) {
    const QString clientDir = QStringLiteral(KESTRUNE_SOURCE_DIR "/build/node/mcp-client/node_modules");
    ASSERT_TRUE(QDir(clientDir + "/@modelcontextprotocol/sdk").exists())
        << "the MCP client is missing: run scripts/setup";

    QTemporaryDir tmp;
    // Set before the project is built, so that whatever looks up the user's data folder from here
    // on finds the temporary one. The variables stay set for the rest of the process.
    qputenv("XDG_DATA_HOME", tmp.filePath("data").toUtf8());
    qputenv("KESTRUNE_SECRET_STORE", "file");
    testing::ToolProject project;
    project.addMedia("halves", project.halves(), "mp4");
    project.analyse("halves", std::nullopt, 1.0, 160, 90);
    project.addMedia("talk", project.speech("talk", testing::ToolProject::spoken), "wav");
    project.analyse("talk", MediaKind::audio, 3.0, 0, 0);

    StandInServer server(DeviceTools::toolTable());
    ASSERT_TRUE(server.http.start());
    UserDefaults defaults(tmp.filePath("kestrune.conf"));
    defaults.setValue("connectorURL", server.http.baseUrl());
    SignedIn identity;
    PhoneBridge bridge(PhoneBridge::Options{&defaults, &identity});
    bridge.start(project.store());
    ASSERT_TRUE(waitUntil([&] { return bridge.state().phase == PhoneBridge::Phase::online; }, 5s));
    LocalConnection connection(LocalConnection::Options{&defaults, &identity});
    // The client's address is made from endpoint.port() after start(), so the test depends on no
    // fixed port.
    LocalEndpoint endpoint(connection, LocalEndpoint::Options{&defaults, 0});
    endpoint.start();
    ASSERT_TRUE(endpoint.running());

    // Each call is a pair of tool name and arguments. The script gets the whole list as compact
    // JSON in its last argument and returns one result for each call, in the same order.
    const QJsonArray calls{
        QJsonArray{"get_frames", QJsonObject{{"clip", "halves"}, {"times", QJsonArray{0.5}}}},
        QJsonArray{"transcribe_range", QJsonObject{{"clip", "talk"}, {"a", 0}, {"b", 3}}}};
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", clientDir);
    node.setProcessEnvironment(environment);
    node.start("node", {KESTRUNE_SOURCE_DIR "/tests/app/link/mcp-client/client.cjs",
                        QStringLiteral("http://127.0.0.1:%1/mcp").arg(endpoint.port()), connection.key(),
                        QString::fromUtf8(QJsonDocument(calls).toJson(QJsonDocument::Compact))});
    // The endpoint, the bridge and the server all run in this process, so events must go on being
    // handled while node runs. Blocking on the process would leave its requests unanswered.
    ASSERT_TRUE(waitUntil([&] { return node.state() == QProcess::NotRunning; }, 60s));
    ASSERT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();

    const QJsonObject out = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    EXPECT_EQ(out.value("protocolVersion").toString(), "2025-06-18");
    QStringList tools;
    for (const QJsonValue& name : out.value("tools").toArray()) tools.append(name.toString());
    EXPECT_TRUE(tools.contains("get_frames") && tools.contains("transcribe_range") &&
                tools.contains("crop_picture"));

    const QJsonArray results = out.value("results").toArray();
    ASSERT_EQ(results.size(), 2);
    const QJsonArray frames = results[0].toObject().value("content").toArray();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0].toObject().value("type").toString(), "image");
    EXPECT_EQ(frames[0].toObject().value("mimeType").toString(), "image/jpeg");
    const QImage frame = testing::blockImage(frames[0].toObject());
    ASSERT_FALSE(frame.isNull());
    // The picture is red on the left and blue on the right. Sampling at a quarter and three
    // quarters of the width keeps clear of the border, and 180 of 255 leaves room for JPEG loss.
    EXPECT_GT(frame.pixelColor(frame.width() / 4, frame.height() / 2).red(), 180);
    EXPECT_GT(frame.pixelColor(frame.width() * 3 / 4, frame.height() / 2).blue(), 180);
    EXPECT_EQ(frames[1].toObject().value("text").toString(), "frames at 0.50 s");

    const QJsonArray words = results[1].toObject().value("content").toArray();
    ASSERT_EQ(words.size(), 1);
    const QString heard = words[0].toObject().value("text").toString();
    // The text opens with the clip and the range to one decimal, so 0 and 3 read "0.0-3.0". Of the
    // recognised speech only one word is checked.
    EXPECT_TRUE(heard.startsWith("talk 0.0-3.0: ")) << heard.toStdString();
    EXPECT_THAT(heard.toStdString(), ::testing::HasSubstr("world"));
    // The session was ended by the client.
    EXPECT_TRUE(server.mcp.sessions().isEmpty());
}

}  // namespace
}  // namespace kestrune
