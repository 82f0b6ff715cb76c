// One visit of the timeline editor, with the page played by the test: which messages count, what the page is
// sent, the failures before it opens, the page process's end, and the four ways a save ends.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "Kestrune/handedit/web/HandEditorModel.h"
#include "Kestrune/handedit/web/HandEditorSite.h"
#include "Kestrune/storage/EditSync.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/ServerToolCall.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/app/handedit_web/HandEditTestSupport.h"
#include "tests/support/app/ProjectFixture.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Drives a real HandEditorModel without a web view: the test hands page messages to
// handlePageMessage and records the scripts and page addresses the model emits. A visit runs
// through make(), start(), a recorded load, "ready", the open script and "opened"; after that,
// "changed" or "flushed" messages carry edits and save() ends them. The server call and the build
// check and update are lambdas steered by the fixture's fields. SetUp puts a small edit on disk,
// so a test can compare what was opened, sent and written.
struct Visit : ::testing::Test {
    QTemporaryDir dir;
    // The order of these members matters: they are destroyed in reverse, so the model goes before
    // the store, sync, tools and settings it was built on.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ServerToolCall> tools;
    std::unique_ptr<EditSync> sync;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<HandEditorModel> model;
    // Grows across calls of make() and start(); a test that counts scripts or waits for a new load
    // clears the list first.
    QStringList scripts;
    QList<QUrl> loads;
    struct Call {
        QString tool;
        QJsonObject arguments;
        bool byYou;
    };
    QList<Call> calls;
    // Read when the tool is called, so a test sets it just before the save it is meant for.
    ServerToolResult answer = ServerToolResult::ok({});
    // What hasBuild answers at the moment it is asked, so it can still be changed after make().
    bool build = true;
    int updates = 0;
    // The exact bytes written in SetUp; comparing against them shows whether edit.json was touched
    // at all.
    QByteArray originalEdit;

    void SetUp() override {
        // Must come before the project is made and the store opened, so that both work in the
        // temporary folder.
        setProjectsRootForTesting(dir.filePath("projects"));
        ASSERT_TRUE(kestrune::testing::ProjectFixture::make("Beach", {.versions = 0}));
        defaults = std::make_unique<UserDefaults>(dir.filePath("kestrune.conf"));
        tools = std::make_unique<ServerToolCall>(ServerToolCall::Options{defaults.get()});
        sync = std::make_unique<EditSync>(*tools, *defaults);
        store = std::make_unique<ProjectStore>("Beach");
        const QString a = store->clips().at(0).id, b = store->clips().at(1).id;
        // Two pieces, each showing seconds 0 to 2 of its clip. The extra "keep" field is there to
        // show that a save merges into the existing edit and does not replace it.
        originalEdit = QJsonDocument(QJsonObject{{"pieces", QJsonArray{QJsonObject{{"clip", a}, {"in", 0}, {"out", 2}},
                                                                         QJsonObject{{"clip", b}, {"in", 0}, {"out", 2}}}},
                                                 {"keep", "me"}})
                           .toJson(QJsonDocument::Compact);
        writeFile((store->dir() + "/edit.json").toStdString(), originalEdit);
    }

    // Replaces any earlier model, while the store, the settings and the recorded scripts and loads
    // carry over.
    HandEditorModel& make() {
        HandEditorModel::Services s;
        s.defaults = defaults.get();
        s.sync = sync.get();
        s.callTool = [this](QString tool, QJsonObject arguments, bool byYou) -> QCoro::Task<ServerToolResult> {
            calls.append({tool, arguments, byYou});
            co_return answer;
        };
        s.updateBuild = [this]() -> QCoro::Task<> {
            ++updates;
            co_return;
        };
        s.hasBuild = [this] { return build; };
        // Short limits keep the silent-page cases quick: 400 ms for a page that never says it is
        // ready, 200 ms for a save whose flush gets no answer. The waits in the tests must stay
        // longer than these.
        s.pageTimeout = std::chrono::milliseconds(400);
        s.flushTimeout = std::chrono::milliseconds(200);
        model = std::make_unique<HandEditorModel>(*store, s);
        // Connected before the model is handed out, so nothing that start() emits is missed.
        QObject::connect(model.get(), &HandEditorModel::runScript, [this](const QString& s) { scripts << s; });
        QObject::connect(model.get(), &HandEditorModel::loadPage, [this](const QUrl& u) { loads << u; });
        return *model;
    }
    /// A message from the editor's own page.
    void page(const QJsonObject& message) { model->handlePageMessage(message, "kestrune-editor", "editor", true); }
    /// The document of the last open message.
    QJsonObject opened() const {
        // Searches from the newest script back, because a reopened page is sent a further open
        // message and the last one counts.
        for (qsizetype i = scripts.size() - 1; i >= 0; --i) {
            const QString& s = scripts[i];
            // A save's flush request is passed over, so that it does not hide the document opened
            // before it.
            if (!s.startsWith("window.quirionVideoEmbed.receive({") || s.contains("'flush'")) continue;
            // Cuts the call down to its JSON argument: the text up to and including the opening
            // parenthesis goes, then the one closing parenthesis. A script ending in anything
            // more, such as a semicolon, would no longer parse.
            const QString body = s.mid(QString("window.quirionVideoEmbed.receive(").size()).chopped(1);
            return QJsonDocument::fromJson(body.toUtf8()).object().value("document").toObject();
        }
        return {};
    }
    /// Starts the visit and opens the page.
    void open() {
        make().start();
        ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty(); }));
        // The model answers "ready" with the open script, and the visit counts as open only after
        // the page's "opened".
        page({{"type", "ready"}, {"build", "t1"}});
        page({{"type", "opened"}});
        ASSERT_TRUE(model->opened());
    }
    /// The opened document with the first slide shortened by `ms`.
    QJsonObject trimmed(int ms) const {
        // Starts from the document last sent to the page, not from earlier edits, so two trims do
        // not add up.
        QJsonObject doc = opened();
        QJsonArray slides = doc.value("slides").toArray();
        QJsonObject first = slides[0].toObject();
        // The slide's length and the clip's trim end move together. For a 2 s piece, trimmed(500)
        // takes the length from 2000 to 1500.
        first["durationMs"] = first.value("durationMs").toInt() - ms;
        QJsonArray layers = first.value("layers").toArray();
        QJsonObject clip = layers[0].toObject();
        clip["videoTrimEndMs"] = clip.value("videoTrimEndMs").toInt() - ms;
        // Qt's JSON values are copies, so each changed level has to be written back into the one
        // above it.
        layers[0] = clip;
        first["layers"] = layers;
        slides[0] = first;
        doc["slides"] = slides;
        return doc;
    }
    HandEditorModel::SaveOutcome save(bool force = false) {
        // Empty until the save has finished, which tells a running save from one that ended.
        std::optional<HandEditorModel::SaveOutcome> out;
        auto run = [&]() -> QCoro::Task<> { out = co_await model->saveHandEdit(force); };
        // The coroutine reaches its captures through the run lambda, so both run and task must
        // stay in scope until the wait is over. A save that does not end in time yields a default
        // outcome.
        auto task = run();
        waitUntil([&] { return out.has_value(); });
        return out.value_or(HandEditorModel::SaveOutcome{});
    }
    QByteArray editOnDisk() const {
        QFile f(store->dir() + "/edit.json");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace

TEST_F(Visit, OnlyTheEditorsMainFrameIsHeard) {
    make().start();
    ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty(); }));
    EXPECT_EQ(loads.front(), QUrl("kestrune-editor://editor/video-embed"));
    // The body is a QJsonValue, so that messages which are not objects can be sent too.
    struct Case {
        QJsonValue body;
        const char* scheme;
        const char* host;
        bool mainFrame;
    };
    const QJsonObject ready{{"type", "ready"}};
    // Each case departs from a valid message in one point: a subframe, another scheme, another
    // host, a bare string as body, a type that is not a string.
    for (const Case& c : {Case{ready, "kestrune-editor", "editor", false}, Case{ready, "https", "editor", true},
                          Case{ready, "kestrune-editor", "evil", true}, Case{QJsonValue("ready"), "kestrune-editor", "editor", true},
                          Case{QJsonObject{{"type", 1}}, "kestrune-editor", "editor", true}}) {
        model->handlePageMessage(c.body, c.scheme, c.host, c.mainFrame);
        // An accepted "ready" is answered with a script at once, so an empty list shows that the
        // message was ignored.
        EXPECT_TRUE(scripts.isEmpty()) << c.scheme << " " << c.host << " " << c.mainFrame;
    }
    page(ready);
    ASSERT_EQ(scripts.size(), 1);
    const QJsonObject doc = opened();
    EXPECT_EQ(doc.value("slides").toArray().size(), 2);
    // Slide ids count the pieces from 1, so the piece at index 0 is "kv-piece-1".
    EXPECT_EQ(doc.value("slides").toArray()[0].toObject().value("id").toString(), "kv-piece-1");
    EXPECT_FALSE(model->opened());
    page({{"type", "opened"}});
    EXPECT_TRUE(model->opened());
    // Opened, the page hears the look preview's state (off).
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_TRUE(scripts[1].contains("lookPreview") && scripts[1].contains("off")) << scripts[1].toStdString();
    // The build is checked before the page loads and updated once after.
    EXPECT_EQ(updates, 1);
}

TEST_F(Visit, AnAddressOfTheSettingsIsLoadedWithoutTheBuildCheckAndHeardAlone) {
    build = false;  // no copy of the build: the check would fail the visit
    defaults->setValue("handEditorURL", "http://127.0.0.1:9/editor.html");
    make().start();
    ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty(); }));
    EXPECT_EQ(loads.front(), QUrl("http://127.0.0.1:9/editor.html"));
    // page() speaks with the built-in editor's scheme and host, which no longer count once another
    // address is loaded.
    page({{"type", "ready"}});
    EXPECT_TRUE(scripts.isEmpty());
    // The scheme and host of the address in use are heard; the host is given without its port.
    model->handlePageMessage(QJsonObject{{"type", "ready"}}, "http", "127.0.0.1", true);
    EXPECT_EQ(scripts.size(), 1);
    // A setting that is no address: the program's page, still without the check.
    defaults->setValue("handEditorURL", "not an address");
    // Without this the wait below would be met by the first load.
    loads.clear();
    model->start();
    ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty(); }));
    EXPECT_EQ(loads.front(), HandEditorSite::pageURL());
    EXPECT_TRUE(model->failed().isEmpty());
}

TEST_F(Visit, FailuresBeforeThePageOpensShowAndTryAgainStartsOver) {
    struct Case {
        const char* what;
        // Starts a fresh visit and brings about the failure; the loop then waits for its text.
        std::function<void()> fail;
        QString failed;
    };
    for (const Case& c : {
             Case{"no build and none to download", [&] { build = false; make().start(); },
                  HandEditorModel::noBuildText},
             Case{"the page's error", [&] { make().start(); page({{"type", "error"}, {"message", "Bad document"}}); },
                  "Bad document"},
             Case{"an error without words", [&] { make().start(); page({{"type", "error"}}); },
                  HandEditorModel::somethingWrongText},
             Case{"a failed load", [&] { make().start(); model->navigationFailed("net::ERR_FAILED"); },
                  QString(HandEditorModel::didNotLoadText) + "\n(net::ERR_FAILED)"},
             Case{"a page that never says it is ready", [&] { make().start(); },
                  QString(HandEditorModel::didNotLoadText) + "\n(The editor page did not answer in time.)"},
         }) {
        build = true;
        scripts.clear();
        c.fail();
        // Holds the case's build state through the wait, since the check may run after start() has
        // returned. It is false for the first case alone.
        build = std::string(c.what) != "no build and none to download";
        // Three seconds leave room for the 400 ms page timeout that the last case depends on.
        EXPECT_TRUE(waitUntil([&] { return !model->failed().isEmpty(); }, std::chrono::seconds(3))) << c.what;
        EXPECT_EQ(model->failed(), c.failed) << c.what;
        build = true;
        // The same model is started again, and the old failure must be gone as soon as start()
        // returns.
        model->start();
        EXPECT_TRUE(model->failed().isEmpty()) << c.what;
    }
    // Once open, errors and failed loads change nothing.
    scripts.clear();
    open();
    page({{"type", "error"}, {"message", "late"}});
    model->navigationFailed("late");
    EXPECT_TRUE(model->failed().isEmpty());
    EXPECT_TRUE(model->opened());
}

TEST_F(Visit, APageProcessThatEndsReopensTheEditsOnce) {
    open();
    const QJsonObject edits = trimmed(500);
    page({{"type", "changed"}, {"document", edits}});
    page({{"type", "changed"}});  // without a document: the last one stays
    // From here the model holds the reported edits for the next page, and the visit is no longer
    // open.
    model->pageProcessEnded();
    EXPECT_FALSE(model->opened());
    page({{"type", "ready"}});
    EXPECT_EQ(opened(), edits);
    const QJsonObject edited = opened();
    // The held edits were used up by the first "ready"; without another ended process this one
    // reads the saved edit, whose first slide is still untrimmed.
    page({{"type", "ready"}});
    EXPECT_NE(opened(), edited) << "a second ready opens the saved edit again";
}

TEST_F(Visit, SavesEndInFourWays) {
    open();
    // Nothing reported and no answer to the flush: nothing to save.
    EXPECT_EQ(save().kind, HandEditorModel::Outcome::done);
    EXPECT_TRUE(calls.isEmpty());

    // Through the server: set_edit with the merged edit, by you.
    page({{"type", "changed"}, {"document", trimmed(500)}});
    EXPECT_EQ(save().kind, HandEditorModel::Outcome::done);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].tool, "set_edit");
    EXPECT_TRUE(calls[0].byYou);
    EXPECT_EQ(calls[0].arguments.value("project").toString(), "Beach");
    EXPECT_EQ(calls[0].arguments.value("why").toString(), "Edited by hand");
    const QJsonObject sent = calls[0].arguments.value("document").toObject();
    // The page's 2000 ms less 500 ms is sent as 1.5, since the edit counts in seconds.
    EXPECT_DOUBLE_EQ(sent.value("pieces").toArray()[0].toObject().value("out").toDouble(), 1.5);
    EXPECT_EQ(sent.value("keep").toString(), "me");
    EXPECT_EQ(editOnDisk(), originalEdit) << "the server writes it, not the editor";

    // The server refuses: the reason, and the edits stay.
    answer = ServerToolResult::refused("That project is busy.");
    // No new page message is needed: the change reported earlier is still held and is sent again.
    EXPECT_EQ(save().kind, HandEditorModel::Outcome::failed);
    EXPECT_EQ(model->problem(), "That project is busy.");

    // The server cannot be reached: written here and marked for sending.
    answer = ServerToolResult::unreachable();
    EXPECT_EQ(save().kind, HandEditorModel::Outcome::savedOffline);
    EXPECT_NE(editOnDisk(), originalEdit);
    EXPECT_EQ(QJsonDocument::fromJson(editOnDisk()).object().value("pieces").toArray()[0].toObject().value("out").toDouble(), 1.5);
    EXPECT_EQ(sync->unsyncedEdits(), QStringList{"Beach"});

    // Offline by the settings: no call at all.
    calls.clear();
    defaults->setValue("simulateOffline", true);
    // A flush answer's document replaces the earlier change. It is trimmed from the opened 2 s, so
    // 1000 ms less gives 1.0 and not 0.5.
    page({{"type", "flushed"}, {"document", trimmed(1000)}});
    EXPECT_EQ(save().kind, HandEditorModel::Outcome::savedOffline);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_DOUBLE_EQ(QJsonDocument::fromJson(editOnDisk()).object().value("pieces").toArray()[0].toObject().value("out").toDouble(), 1.0);
}

TEST_F(Visit, WhatCannotBeKeptIsAskedAboutFirst) {
    open();
    QJsonObject doc = opened();
    // Without slides no piece of the edit is left, a loss the user must agree to.
    doc["slides"] = QJsonArray();
    page({{"type", "changed"}, {"document", doc}});
    const auto asked = save();
    EXPECT_EQ(asked.kind, HandEditorModel::Outcome::notKept);
    EXPECT_FALSE(asked.notKept.isEmpty());
    EXPECT_TRUE(calls.isEmpty());
    // Forced, the same document is saved without asking again.
    EXPECT_EQ(save(true).kind, HandEditorModel::Outcome::done);
}
