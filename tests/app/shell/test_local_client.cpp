// A command-line assistant on this computer, as a person sets it up: the local connection switched on in
// the account sheet, its command copied, and the official MCP client connecting with the address and key
// from that command; it lists the tools and sets an edit that reaches the open project. Switched off, the
// port closes; a new key refuses the old one.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/LocalConnection.h"
#include "server/McpRoutes.h"
#include "server/PhoneRoutes.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

using namespace kestrune;

namespace {

struct LocalClient : AppFixture {
    PhoneRoutes phone{http};
    McpRoutes mcp{http, phone, DeviceTools::toolTable()};

    struct Run {
        int exitCode = -1;
        QJsonObject out;
        QString errors;
    };
    /// The official MCP client against that address with that key, making these calls.
    static Run client(const QString& url, const QString& key, const QJsonArray& calls) {
        QProcess node;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NODE_PATH", KESTRUNE_SOURCE_DIR "/build/node/mcp-client/node_modules");
        node.setProcessEnvironment(environment);
        node.start("node", {KESTRUNE_SOURCE_DIR "/tests/app/link/mcp-client/client.cjs", url, key,
                            QString::fromUtf8(QJsonDocument(calls).toJson(QJsonDocument::Compact))});
        waitUntil([&] { return node.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
        Run run;
        run.exitCode = node.exitStatus() == QProcess::NormalExit ? node.exitCode() : -1;
        run.out = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
        run.errors = QString::fromUtf8(node.readAllStandardError());
        return run;
    }
};

TEST_F(LocalClient, AnAssistantConnectsWithTheCopiedCommandListsTheToolsAndSetsAnEdit) {
    ASSERT_TRUE(QDir(KESTRUNE_SOURCE_DIR "/build/node/mcp-client/node_modules/@modelcontextprotocol/sdk").exists())
        << "the MCP client is missing: run scripts/setup";
    serverLink = true;
    signedInBefore();
    const QString name = makeProject("Beach day");
    start();
    ASSERT_EVENTUALLY(phone.online());
    ASSERT_EVENTUALLY(route() == "home");
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    click("localConnectionSwitch");
    ASSERT_EVENTUALLY(app->localConnection().running());
    click("localCopyCommand");

    static const QRegularExpression command(
        R"re(^claude mcp add --transport http kestrune-mac (http://127\.0\.0\.1:\d+/mcp) --header "Authorization: Bearer (\S+)"$)re");
    QRegularExpressionMatch parts;
    ASSERT_EVENTUALLY((parts = command.match(QGuiApplication::clipboard()->text())).hasMatch());
    const QString url = parts.captured(1);
    const QString key = parts.captured(2);

    const QJsonObject document{{"pieces", QJsonArray{}}, {"note", "from the terminal"}};
    const Run run = client(url, key, QJsonArray{QJsonArray{"set_edit", QJsonObject{{"project", name}, {"document", document}}}});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QStringList tools;
    for (const QJsonValue& tool : run.out.value("tools").toArray()) tools.append(tool.toString());
    EXPECT_TRUE(tools.contains("set_edit") && tools.contains("get_frames")) << tools.join(' ').toStdString();
    const QJsonArray results = run.out.value("results").toArray();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].toObject().value("content").toArray().first().toObject().value("text").toString(),
              "Saved the edit of " + name + ".");
    QFile edit(dir.filePath("projects/" + name + "/edit.json"));
    ASSERT_EVENTUALLY(edit.exists());
    ASSERT_TRUE(edit.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(edit.readAll()).object().value("note").toString(), "from the terminal");

    // A new key: the copied one is refused.
    click("localNewKey");
    ASSERT_EVENTUALLY(app->localConnection().key() != key);
    const Run refused = client(url, key, {});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.errors.contains("Wrong or missing key")) << refused.errors.toStdString();

    // Off: nothing listens any more.
    click("localConnectionSwitch");
    ASSERT_EVENTUALLY(!app->localConnection().running());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(QUrl(url).port()));
    EXPECT_FALSE(socket.waitForConnected(2000));
}

}  // namespace
