// The share program's window under real clicks, and the app taking what it hands over: through the running
// program's socket exactly once, or by starting the program when none runs.
#include "Kestrune/share/ShareModel.h"
#include "Kestrune/shell/SingleInstance.h"
#include "tests/app/shell/AppFixture.h"
#include "tests/support/app/ProjectFixture.h"

#include <QQmlContext>
#include <QSignalSpy>

using namespace kestrune;

namespace {

// Shows the real share view over a ShareModel and drives it with mouse clicks, then checks the
// model's signals and the inbox on disk. Members are destroyed in reverse order, so the engine and
// its window go before the model they are bound to, and the temporary folder goes last.
struct ShareScreen : ::testing::Test {
    QTemporaryDir tmp;
    std::unique_ptr<ShareModel> model;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;

    QString container() const { return tmp.filePath("group"); }
    QString file(const QString& name) {
        const QString path = tmp.filePath("from/" + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not much");
        return path;
    }
    QStringList inbox() const { return QDir(container() + "/inbox").entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // Builds the model and then the window. The context property has to be set before the view
    // loads, because its bindings look up "share" while they are created; the engine doesn't take
    // ownership of the model.
    void open(const QStringList& arguments) {
        model = std::make_unique<ShareModel>(arguments, container());
        // By default a hand-off finds neither a listening app nor a program to start, so these
        // tests can't reach a real one. A test that wants a program sets it after open().
        model->setSocketPath(tmp.filePath("nobody-listens"));
        model->setAppProgram(tmp.filePath("no-program"));
        engine.rootContext()->setContextProperty("share", model.get());
        engine.load(QUrl("qrc:/qml/share/ShareView.qml"));
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    QQuickItem* find(const QString& name) const {
        QQuickItem* root = window->contentItem();
        while (root->parentItem()) root = root->parentItem();
        if (QQuickItem* item = AppFixture::findIn(root, name)) return item;
        for (QObject* o : window->findChildren<QObject*>(name))  // the alert's items live in the overlay
            if (auto* item = qobject_cast<QQuickItem*>(o)) return item;
        return nullptr;
    }
    // The item is looked up again on each try, since it may not exist yet, and its width must be
    // above zero because an item not yet laid out has no useful centre.
    void click(const QString& name) {
        QQuickItem* item = nullptr;
        ASSERT_EVENTUALLY((item = find(name)) && item->isVisible() && item->isEnabled() && item->width() > 0);
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }
};

TEST_F(ShareScreen, ANewVideoTakesTheUsableFilesAndCloses) {
    QDir().mkpath(container());
    QFile list(container() + "/projects.json");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(R"([{"name":"p1","title":"Beach day","updated":"2025-03-01T17:04:05Z","clips":1}])");
    // Closing flushes the list to disk, which has to happen before open() so that the project row
    // can appear.
    list.close();
    open({file("clip.mp4"), file("notes.txt"), file("voice.m4a")});
    EXPECT_EQ(find("newVideoRow")->property("detail").toString(), "1 video, 1 recording");
    ASSERT_NE(find("projectRow-p1"), nullptr);
    EXPECT_TRUE(find("projectRow-p1")->property("detail").toString().startsWith("1 clip \u00b7 "));
    EXPECT_TRUE(find("projectsHeader")->isVisible());
    // The total counts what was shared, not what is usable: notes.txt is one of the three.
    EXPECT_EQ(model->progressText(), "Adding 1 of 3\u2026");

    // The spy must be attached before the click, or an early signal would be missed.
    QSignalSpy finished(model.get(), &ShareModel::finished);
    // The project's row is clicked, not the new video's, so the manifest below must name p1.
    click("projectRow-p1");
    ASSERT_EVENTUALLY(finished.size() == 1);
    EXPECT_TRUE(finished.first().first().toBool());
    ASSERT_EQ(inbox().size(), 1);
    const QString folder = container() + "/inbox/" + inbox().first();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({"clip.mp4", "manifest.json", "voice.m4a"}));
    QFile manifest(folder + "/manifest.json");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    EXPECT_EQ(ShareInbox::Manifest::decode(manifest.readAll())->project, QString("p1"));
}

TEST_F(ShareScreen, NothingUsableShowsTheAlertAndOkCloses) {
    open({file("notes.txt"), "https://example.com/clip.mp4"});
    EXPECT_FALSE(find("projectsHeader")->isVisible());  // no projects.json: only the new video
    EXPECT_EQ(find("newVideoRow")->property("detail").toString(), "Nothing Kestro can use");
    QSignalSpy finished(model.get(), &ShareModel::finished);
    click("newVideoRow");
    // The failure is already settled while the alert shows: nothing is left in the inbox and
    // copying has ended. The finished signal carries false and is counted once, after OK.
    ASSERT_EVENTUALLY(model->failed());
    EXPECT_TRUE(inbox().isEmpty());
    EXPECT_FALSE(model->copying());
    click("failureOkButton");
    ASSERT_EVENTUALLY(finished.size() == 1);
    EXPECT_FALSE(finished.first().first().toBool());
}

TEST_F(ShareScreen, CancelWhileCopyingEndsAtOnceAndLeavesNothing) {
    QStringList many;
    // Cancel has to land while copying is still going on, so there must be enough files for the
    // copy to outlast the click.
    for (int i = 0; i < 200; ++i) many << file(QString("clip%1.mp4").arg(i));
    open(many);
    QSignalSpy finished(model.get(), &ShareModel::finished);
    click("newVideoRow");
    ASSERT_EVENTUALLY(model->copying());
    EXPECT_FALSE(find("shareList")->isEnabled());
    click("cancelButton");  // stays usable while the progress card shows
    ASSERT_EVENTUALLY(finished.size() == 1);
    EXPECT_FALSE(finished.first().first().toBool());
    // Checked without waiting, so the partial folder must be gone by the time finished has been
    // seen.
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(ShareScreen, WithNoProgramRunningTheAppIsStartedWithTheLink) {
    const QString program = tmp.filePath("kestrune");
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Stands in for the app: it writes its arguments to a file beside itself. printf adds no
    // newline, so the content can be compared exactly with the link.
    script.write("#!/bin/sh\nprintf '%s' \"$*\" > \"$0.args\"\n");
    // The script must be closed before it is started: Linux refuses to execute a file that is open
    // for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    open({file("clip.mp4")});
    // open() has set a program that doesn't exist, so this comes after it and before the click.
    model->setAppProgram(program);
    click("newVideoRow");
    // The shell creates the file before printf fills it, so existence alone could let the test
    // read it empty.
    ASSERT_EVENTUALLY(QFile::exists(program + ".args") && QFileInfo(program + ".args").size() > 0);
    QFile args(program + ".args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), "kestrune://shared");
}

// The real app, signed in, listening on its socket: one hand-off becomes one clip in a new video, and the
// link arriving again imports nothing more.
struct ShareIntoApp : AppFixture {};

TEST_F(ShareIntoApp, AHandOffThroughTheSocketAddsTheClipOnce) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    QDir().mkpath(dir.filePath("run"));
    SingleInstance instance(dir.filePath("run/kestrune-instance"));
    ASSERT_TRUE(instance.listen());
    // This connection carries a link from the socket into the app; without it the instance would
    // receive the link and nothing would be imported.
    QObject::connect(&instance, &SingleInstance::received, app.get(), &KestruneApp::handleArguments);

    const QString clip = dir.filePath("from/clip.mp4");
    QDir().mkpath(dir.filePath("from"));
    // A real one-second movie is needed here, unlike the filler files above, because the app
    // imports it as a clip.
    ASSERT_TRUE(kestrune::testing::ProjectFixture::generate("portrait", clip, 1));
    const auto container = ShareInbox::containerURL();
    ASSERT_TRUE(container);
    ShareModel share({clip}, container);
    share.setSocketPath(instance.socketPath());
    // With no program to start, the socket is the only way the link can reach the app.
    share.setAppProgram(dir.filePath("no-program"));
    QSignalSpy finished(&share, &ShareModel::finished);
    // An empty project name asks for a new video.
    share.add("");
    ASSERT_EVENTUALLY(finished.size() == 1);
    EXPECT_TRUE(finished.first().first().toBool());

    // atHome() is tested first, so the current project is read only once one is open.
    ASSERT_EVENTUALLY(!app->library().atHome() && app->library().current().clips().size() == 1);
    // The import must have emptied the inbox before the link is repeated; the second link then
    // finds nothing to take.
    ASSERT_EVENTUALLY(QDir(*container + "/inbox").entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    const QString project = app->library().current().name();
    app->handleUrl("kestrune://shared");  // the same link again
    // That nothing happens can't be polled for, so the test gives a second import half a second to
    // show itself.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(app->library().current().name(), project);
    EXPECT_EQ(app->library().current().clips().size(), 1);
    app->goHome();
    ASSERT_EVENTUALLY(route() == "home");
    settlePictures();
}

}  // namespace
