/*
 * Checks how hand-made edits that have not reached the server are remembered, sent and dropped.
 * Projects are marked in a list kept in the user defaults; a pass reads each marked project's
 * edit.json and sends it with the set_edit tool to a fake server, whose scripted replies decide
 * what stays listed. The tests start passes directly, by a reported network change or by start(),
 * and then compare the server's request log, the list and the recorded update steps. The tool
 * caller asks the sync whether it is online, and the sync sends through that caller, so the two
 * are built in a fixed order.
 */
#include "Kestrune/storage/EditSync.h"
#include "tests/app/storage/ToolServerFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Replaces the base fixture's tool caller with one that follows the sync, and records the two
// update checks by name in the order they run.
class EditSyncTest : public ToolServerFixture {
protected:
    void SetUp() override {
        // The base set-up comes first, because the defaults, the server address and the projects
        // root it makes are used below.
        ToolServerFixture::SetUp();
        // The tool caller follows the sync's own online rule, as in the app.
        ServerToolCall::Options options;
        options.defaults = defaults.get();
        options.tokens = &tokens;
        // Reads sync when it is called, not now: the pointer is still null here and is filled two
        // lines further on, so nothing may call a tool in between.
        options.online = [this] { return sync->online(); };
        caller = std::make_unique<ServerToolCall>(std::move(options));
        sync = std::make_unique<EditSync>(*caller, *defaults);
        sync->setUpdateEditorBuild([this]() -> QCoro::Task<> {
            steps.append("editor build");
            co_return;
        });
        sync->setUpdateMotionRuntime([this]() -> QCoro::Task<> {
            steps.append("motion runtime");
            co_return;
        });
        // The standing answer for set_edit. Replies that a test adds with queueTool are used up
        // before it.
        server.setTool("set_edit", FakeServer::Reply::toolAnswer({{"version", 3}}));
    }

    void TearDown() override {
        // The sync goes first, while the caller and the defaults it was built on still exist.
        sync.reset();
        ToolServerFixture::TearDown();
    }

    // A null edit marks the project without writing a file, as if its folder had gone; an empty
    // but non-null one would still be written.
    void pending(const QString& name, const QByteArray& edit) {
        if (!edit.isNull()) writeFile(projectPath(name, "edit.json"), edit);
        sync->markUnsynced(name);
    }

    void pass() { QCoro::waitFor(sync->syncPending()); }
    void report(bool satisfied) { QCoro::waitFor(sync->pathChanged(satisfied)); }

    // The projects named in the set_edit requests that reached the server, in order of arrival,
    // with repeats kept.
    QStringList sentProjects() const {
        QStringList names;
        for (const FakeServer::Request& request : server.toolCalls("set_edit"))
            names.append(request.toolArguments().value("project").toString());
        return names;
    }

    std::unique_ptr<EditSync> sync;
    QStringList steps;
};

const QByteArray edit = R"({"pieces":[{"clip":"0001","in":0,"out":1}]})";

TEST_F(EditSyncTest, APendingProjectIsListedOnceAndTheListOutlivesTheProcess) {
    sync->markUnsynced("p1");
    sync->markUnsynced("p2");
    sync->markUnsynced("p1");
    sync->markUnsynced("p3");
    sync->removeUnsynced("p2");
    // Marking p1 again neither repeats it nor moves it behind p2.
    EXPECT_EQ(sync->unsyncedEdits(), (QStringList{"p1", "p3"}));
    // A second UserDefaults on the same file reads what a new process would find.
    UserDefaults reread(defaults->filePath());
    EXPECT_EQ(reread.stringList("unsyncedEdits"), (QStringList{"p1", "p3"}));
}

TEST_F(EditSyncTest, APassSendsEachPendingEditAndDropsWhatCannotBeSent) {
    pending("p1", edit);
    pending("p2", QByteArray());        // its folder was deleted
    pending("p3", "{\"pieces\": [");   // unreadable
    pending("p4", "[1]");              // not an object
    pending("../p1", QByteArray());    // not a folder name
    pending("p5", edit);
    // Two replies are enough for six marked projects: p1 takes the first and p5 the refusal, since
    // the four between them never become requests.
    server.queueTool("set_edit", FakeServer::Reply::toolAnswer({}));
    server.queueTool("set_edit", FakeServer::Reply::toolRefusal("That clip is gone."));
    pass();

    EXPECT_EQ(sentProjects(), (QStringList{"p1", "p5"}));
    const FakeServer::Request first = server.toolCalls("set_edit").first();
    EXPECT_EQ(first.query, "by=you");
    EXPECT_EQ(first.toolArguments(), (QJsonObject{{"project", "p1"},
                                                  {"document", QJsonDocument::fromJson(edit).object()},
                                                  {"why", "Edited by hand"}}));
    // Answered (ok or refused) or unreadable: gone from the list.
    EXPECT_TRUE(sync->unsyncedEdits().isEmpty());
    EXPECT_FALSE(sync->syncing());
}

TEST_F(EditSyncTest, AnUnreachableServerEndsThePassAndKeepsTheRest) {
    pending("p1", edit);
    pending("p2", edit);
    pending("p3", edit);
    // One good answer for p1, after which the standing reply drops the connection. So p2 fails and
    // stays listed, and p3 is not tried in this pass.
    server.queueTool("set_edit", FakeServer::Reply::toolAnswer({}));
    server.setTool("set_edit", FakeServer::Reply::dropped());
    pass();
    EXPECT_EQ(sync->unsyncedEdits(), (QStringList{"p2", "p3"}));
    EXPECT_FALSE(sentProjects().contains("p3"));

    server.setTool("set_edit", FakeServer::Reply::toolAnswer({}));
    pass();
    EXPECT_TRUE(sync->unsyncedEdits().isEmpty());
}

TEST_F(EditSyncTest, APendingEditWaitsUntilAnAppTokenCanBeHad) {
    pending("p1", edit);
    pending("p2", edit);
    // Having no token is treated like having no server, whether the token service is out of reach
    // or a sign-in is needed: the list is kept for a later pass.
    for (const AppTokenResult& noToken : {AppTokenResult::unreachable(), AppTokenResult::signInNeeded()}) {
        tokens.result = noToken;
        pass();
        EXPECT_EQ(sync->unsyncedEdits(), (QStringList{"p1", "p2"}));
    }
    EXPECT_TRUE(server.requests().isEmpty());

    tokens.result = AppTokenResult::ok("app-token-1");
    pass();
    EXPECT_EQ(sentProjects(), (QStringList{"p1", "p2"}));
    EXPECT_TRUE(sync->unsyncedEdits().isEmpty());
}

TEST_F(EditSyncTest, OfflineNothingIsSent) {
    pending("p1", edit);
    // The setting outranks the reported network state: even the change from false to true below
    // starts neither a pass nor the update checks.
    defaults->setValue("simulateOffline", true);
    EXPECT_FALSE(sync->online());
    pass();
    report(false);
    report(true);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_EQ(sync->unsyncedEdits(), QStringList{"p1"});

    defaults->setValue("simulateOffline", false);
    EXPECT_TRUE(sync->online());
    // With the setting off again, the last reported state decides, so one report of a lost network
    // is enough to go offline.
    report(false);
    EXPECT_FALSE(sync->online());
    pass();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(EditSyncTest, TheNetworkComingBackRunsOnePassThenTheUpdateChecks) {
    pending("p1", edit);
    report(true);  // online to online: nothing
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(steps.isEmpty());

    // It takes a change from offline to online to start the work; the repeated online report above
    // did nothing.
    report(false);
    report(true);
    EXPECT_EQ(sentProjects(), QStringList{"p1"});
    EXPECT_EQ(steps, (QStringList{"editor build", "motion runtime"}));
}

TEST_F(EditSyncTest, AnEmptyListWritesNothing) {
    pass();
    // A pass with nothing pending must not even create the key in the defaults.
    EXPECT_FALSE(defaults->contains("unsyncedEdits"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(EditSyncTest, OnePassAtATime) {
    pending("p1", edit);
    // The delayed answer keeps the first pass open long enough for the second call to meet it.
    server.setTool("set_edit", FakeServer::Reply::toolAnswer({}).after(200ms));
    QCoro::Task<> first = sync->syncPending();
    EXPECT_TRUE(sync->syncing());
    QCoro::Task<> second = sync->syncPending();
    // The second call returns finished instead of queueing behind the first, which is why p1 is
    // sent once.
    EXPECT_TRUE(second.isReady());
    QCoro::waitFor(first);
    EXPECT_EQ(sentProjects(), QStringList{"p1"});
    EXPECT_FALSE(sync->syncing());
}

TEST_F(EditSyncTest, StartRunsAPassAndLaterTheUpdateChecks) {
    pending("p1", edit);
    sync->setStartDelay(20ms);
    sync->start();
    // start() gives no task to wait for, so the event loop is turned by hand until both update
    // steps are recorded or five seconds have gone.
    QDeadlineTimer deadline(5s);
    while (steps.size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(sentProjects(), QStringList{"p1"});
    EXPECT_EQ(steps, (QStringList{"editor build", "motion runtime"}));
}

}  // namespace
}  // namespace kestrune
