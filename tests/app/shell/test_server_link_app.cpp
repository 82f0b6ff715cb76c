// The server link as the running program wires it: what the server sends reaches its receivers (a version's
// summary into the project's version list, an assistant's activity into the render queue's wait), and the
// launch arguments choose its server.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/shell/WorkStatus.h"
#include "server/PhoneRoutes.h"

using namespace kestrune;

namespace {

struct ServerLinkApp : AppFixture {
    PhoneRoutes phone{http};
};

TEST_F(ServerLinkApp, AVersionSummaryIsKeptInTheProjectsVersionList) {
    serverLink = true;
    signedInBefore();
    const QString name = makeProject("Beach day");
    const QString renders = VersionFiles::rendersDir(dir.filePath("projects/" + name));
    RenderVersion version;
    version.file = "edit-2.mp4";
    version.created = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    version.seconds = 6;
    version.editHash = "h2";
    version.number = 2;
    // Written before start(), with number 2, which the message below names; the one entry also
    // makes front() valid later.
    ASSERT_TRUE(VersionFiles::writeVersions({version}, renders));
    start();
    ASSERT_EVENTUALLY(phone.online());

    phone.send(QJsonObject{{"type", "versionSummary"}, {"project", name}, {"number", 2}, {"summary", "Tighter"}});
    // Read back from the renders folder, so the summary must have reached the stored list, not
    // just memory.
    ASSERT_EVENTUALLY(VersionFiles::readVersions(renders).front().summary == std::optional<QString>("Tighter"));
}

TEST_F(ServerLinkApp, OnlyAnOutsideAssistantsActivityHoldsTheRendersBack) {
    serverLink = true;
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(phone.online());
    WorkStatus& work = app->work();
    EXPECT_FALSE(work.aiBusy());

    // The app's own agent: shown, not waited for.
    phone.send(QJsonObject{{"type", "activity"}, {"app", "Kestrune"}, {"tool", "get_frames"}});
    // aiBusy() was already false, so checking it before the status shows up would pass without the
    // message having arrived.
    ASSERT_EVENTUALLY(work.status().has_value());
    EXPECT_FALSE(work.aiBusy());
    // A tool call alone holds nothing back either.
    std::optional<PhoneRoutes::Result> answer;
    phone.call("paint", {}, [&](const PhoneRoutes::Result& r) { answer = r; });
    ASSERT_EVENTUALLY(answer.has_value());
    EXPECT_FALSE(work.aiBusy());

    // Same tool as the first activity; only the app name differs, so the name alone decides.
    phone.send(QJsonObject{{"type", "activity"}, {"app", "Claude"}, {"tool", "get_frames"}});
    ASSERT_EVENTUALLY(work.aiBusy());
}

TEST_F(ServerLinkApp, AnAssistantWithoutANameCountsAsOutside) {
    serverLink = true;
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(phone.online());
    phone.send(QJsonObject{{"type", "activity"}});
    ASSERT_EVENTUALLY(app->work().aiBusy());
}

TEST_F(ServerLinkApp, TheServerArgumentWinsOverTheConnectorsAndTheRelaysOverIt) {
    // The first two rows swap the argument order and expect the same result. Without -relayURL the
    // relay takes the -server address; in the third row it gets port 3 while the connector stays
    // on 2.
    const struct {
        QStringList arguments;
        QString connector;
        QString relay;
    } cases[] = {
        {{"-connectorURL", "http://127.0.0.1:1", "-server", "http://127.0.0.1:2"}, "http://127.0.0.1:2",
         "http://127.0.0.1:2"},
        {{"-server", "http://127.0.0.1:2", "-connectorURL", "http://127.0.0.1:1"}, "http://127.0.0.1:2",
         "http://127.0.0.1:2"},
        {{"-server", "http://127.0.0.1:2", "-relayURL", "http://127.0.0.1:3"}, "http://127.0.0.1:2",
         "http://127.0.0.1:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        start(c.arguments);
        EXPECT_EQ(defaults->string("connectorURL"), c.connector);
        EXPECT_EQ(defaults->string("relayURL"), c.relay);
        // Both are torn down, engine first, so the next row starts afresh.
        engine.reset();
        app.reset();
    }
}

}  // namespace
