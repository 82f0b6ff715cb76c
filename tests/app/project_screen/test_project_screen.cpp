// The project screen in the real app, offscreen, driven with clicks and keys: media added through the
// file dialog and by dropping files, analysis progress on the status card, versions arriving in the
// Rendered tab and playing in the media viewer, renaming, the chat panel.
#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/RenderVersion.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/project/HowItWasMade.h"
#include "Kestrune/project/PlayerSource.h"
#include "Kestrune/project/SimpleDesign.h"
#include "Kestrune/storage/ProjectStore.h"
#include "tests/app/shell/AppFixture.h"
#include "tests/support/app/HistoryFixture.h"
#include "tests/support/app/ProjectFixture.h"
#include "server/PhoneRoutes.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QStandardPaths>

namespace kestrune {
namespace {

struct ProjectScreen : AppFixture {
    QObject* screen = nullptr;
    PhoneRoutes phone{http};  // the server's side of the device link, when the test starts it

    void TearDown() override {
        hideWindow();
        AppFixture::TearDown();
    }

    void open(const testing::ProjectFixture::Content& content, QSize size = {1280, 800}) {
        (void)Exporter::shared();  // the render queue loads an opened project's versions
        ASSERT_TRUE(testing::ProjectFixture::make("p300", content));
        signedInBefore();
        start({"-project", "p300"}, size);
        app->openProject("p300");
        Exporter::shared().loadVersions(store());  // as the app's start-up does
        ASSERT_EVENTUALLY(find("projectView") != nullptr);
        screen = find("projectView")->property("screen").value<QObject*>();
        ASSERT_NE(screen, nullptr);
    }
    ProjectStore& store() { return app->library().current(); }
    /// The "How it was made" sheet while it exists.
    QObject* sheet() {
        QQuickItem* loader = find("howItWasMadeLoader");
        return loader ? loader->property("item").value<QObject*>() : nullptr;
    }
    /// Sends the video's history over the device link until the screen has it: the link reconnects once
    /// as the video opens, and a message sent just before that is lost with the old connection.
    void sendHistory(const QJsonObject& message) {
        const auto arrived = [this] { return !screen->property("unversionedSteps").toList().isEmpty(); };
        for (int i = 0; i < 10 && !arrived(); ++i) {
            ASSERT_EVENTUALLY(phone.online());
            phone.send(message);
            waitUntil(arrived, std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(arrived());
    }
    QString text(const QString& name) {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    /// A drag of these files entering the window and dropped at its centre.
    void dropFiles(const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint centre(window->width() / 2, window->height() / 2);
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(window, &enter);
        ASSERT_TRUE(screen->property("dropping").toBool());
        ASSERT_EVENTUALLY(find("dropHighlight")->isVisible());
        QDropEvent dropped(centre, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(window, &dropped);
    }
};

TEST_F(ProjectScreen, MediaComesInByTheFileDialogAndByDropping) {
    open({.clips = 0, .photo = false, .versions = 0, .label = std::nullopt});
    // A new video opens on the getting-started card; its menu offers this computer's sources.
    ASSERT_EVENTUALLY(find("gettingStarted") != nullptr);
    click("gettingStartedAdd");
    ASSERT_EVENTUALLY(findObject("addMediaMenu")->property("visible").toBool());
    click("addMediaFiles");
    ASSERT_EVENTUALLY(screen->property("source").toString() == "files");
    // The dialog is the desktop's own window (or Qt's widget dialog), which a test without widgets cannot
    // show: the project screen's journey opens it and chooses two files in it.
    QObject* dialog = findObject("filesDialog");
    ASSERT_NE(dialog, nullptr);
    QUrl videos;
    QMetaObject::invokeMethod(screen, "videosFolder", Q_RETURN_ARG(QUrl, videos));
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), videos);

    // This computer has no camera: the menu has no "Camera" item, only the three other sources.
    QObject* cameraItem = findObject("addMediaCamera");
    ASSERT_NE(cameraItem, nullptr);
    EXPECT_EQ(cameraItem->property("text").toString(), "Camera");
    EXPECT_FALSE(screen->property("camera").value<QObject*>()->property("available").toBool());
    EXPECT_FALSE(cameraItem->property("visible").toBool());
    EXPECT_FALSE(cameraItem->property("enabled").toBool());
    EXPECT_EQ(cameraItem->property("height").toReal(), 0.0);

    // The dialog hands over what the user chose: copied into the project.
    QTemporaryDir picked;
    const QString clip = picked.filePath("waves.mp4");
    ASSERT_TRUE(testing::ProjectFixture::generate("portrait", clip, 1));
    QMetaObject::invokeMethod(findObject("mediaPickers"), "filesChosen",
                              Q_ARG(QVariant, QVariant::fromValue(QList<QUrl>{QUrl::fromLocalFile(clip)})));
    QMetaObject::invokeMethod(dialog, "close");
    ASSERT_EVENTUALLY(store().clips().size() == 1);
    EXPECT_EQ(store().clips()[0].id, "waves");
    EXPECT_TRUE(QFileInfo::exists(clip));
    ASSERT_EVENTUALLY(screen->property("source").toString().isEmpty());
    ASSERT_EVENTUALLY(find("gettingStarted") == nullptr && find("mediaGrid") != nullptr);
    EXPECT_EQ(screen->property("currentTab").toString(), "media");

    // Files dropped anywhere on the screen: the local ones are copied in, in the order dropped.
    const QString photo = picked.filePath("shell.jpg");
    const QString second = picked.filePath("rocks.mp4");
    ASSERT_TRUE(testing::ProjectFixture::generate("photo", photo));
    ASSERT_TRUE(testing::ProjectFixture::generate("landscape", second, 1));
    dropFiles({QUrl::fromLocalFile(photo), QUrl("https://example.com/far.mp4"), QUrl::fromLocalFile(second)});
    ASSERT_EVENTUALLY(store().clips().size() == 3);
    EXPECT_EQ(store().clips()[1].id, "shell");
    EXPECT_EQ(store().clips()[2].id, "rocks");
    EXPECT_FALSE(screen->property("dropping").toBool());
    ASSERT_EVENTUALLY(find("clip.rocks") != nullptr);

    // The filter chips: Photos keeps the photo alone.
    click("mediaFilter.Photos");
    ASSERT_EVENTUALLY(find("clip.shell") != nullptr && find("clip.waves") == nullptr);
    click("mediaFilter.All");
    ASSERT_EVENTUALLY(find("clip.waves") != nullptr);
}

// Analysis reports its progress clip by clip: the grid changes that clip's tile alone, keeps the tiles it
// made and stays where it was scrolled to.
TEST_F(ProjectScreen, TheMediaGridChangesOneTileAsTheAnalysisMovesOn) {
    open({.clips = 8, .photo = false, .analysed = false, .versions = 0, .label = std::nullopt}, {1280, 500});
    ASSERT_EVENTUALLY(find("mediaGrid") != nullptr);
    ASSERT_EVENTUALLY(find("mediaGrid") != nullptr && find("clip.clip-8") != nullptr);
    QQuickItem* grid = find("mediaGrid");
    auto* tiles = qobject_cast<QAbstractItemModel*>(screen->property("tileModel").value<QObject*>());
    ASSERT_NE(tiles, nullptr);
    QSignalSpy resets(tiles, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(tiles, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(tiles, &QAbstractItemModel::dataChanged);
    const qreal scrolled = grid->property("contentHeight").toReal() / 4;
    ASSERT_GT(scrolled, 0);
    grid->setProperty("contentY", scrolled);
    QPointer<QQuickItem> tile = find("clip.clip-8");
    QPointer<QQuickItem> other = find("clip.clip-7");
    ASSERT_TRUE(tile && other);

    store().setClipStatus("clip-8", ClipStatus::analyzing("transcript", 0.25));
    ASSERT_EVENTUALLY(find("analyzing.clip-8") != nullptr && find("analyzing.clip-8")->isVisible());
    store().setClipStatus("clip-8", ClipStatus::analyzing("transcript", 0.75));  // progress alone: no change
    store().setClipStatus("clip-7", ClipStatus::failed("unreadable"));
    ASSERT_EVENTUALLY(find("failure.clip-7") != nullptr && find("failure.clip-7")->isVisible());
    EXPECT_EQ(find("clip.clip-8"), tile.data());
    EXPECT_EQ(find("clip.clip-7"), other.data());
    EXPECT_DOUBLE_EQ(grid->property("contentY").toReal(), scrolled);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 7);
    EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 6);

    // An import under way adds its placeholder before the add tile, and the clip takes its place after.
    QTemporaryDir picked;
    const QString clip = picked.filePath("waves.mp4");
    ASSERT_TRUE(testing::ProjectFixture::generate("portrait", clip, 1));
    QMetaObject::invokeMethod(screen, "importFiles", Q_ARG(QList<QUrl>, {QUrl::fromLocalFile(clip)}));
    ASSERT_EVENTUALLY(store().clips().size() == 9 && store().importing() == 0);
    ASSERT_EVENTUALLY(tiles->rowCount() == 10);
    EXPECT_EQ(tiles->index(8, 0).data(Qt::UserRole + 2).toString(), "waves");
    EXPECT_EQ(tiles->index(9, 0).data(Qt::UserRole + 2).toString(), "add");
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(find("clip.clip-8"), tile.data());
}

// What could not be added is said on the screen, and the rest still comes in: a picked file that was
// moved away before its turn, and a dropped folder with nothing to add. A dropped folder brings the media
// inside it and its subfolders, in the order a file browser lists them.
TEST_F(ProjectScreen, AFailedImportIsSaidAndADroppedFolderBringsItsMedia) {
    open({.clips = 1, .photo = false, .versions = 0, .label = std::nullopt});
    ASSERT_EVENTUALLY(find("mediaGrid") != nullptr);
    EXPECT_FALSE(find("importProblemLine")->isVisible());
    QTemporaryDir picked;
    const QString good = picked.filePath("shell.jpg");
    ASSERT_TRUE(testing::ProjectFixture::generate("photo", good));
    auto* design = qobject_cast<SimpleDesign*>(screen);
    ASSERT_NE(design, nullptr);
    design->importFilesTask({picked.filePath("gone.mp4"), good}).then([] {});
    ASSERT_EVENTUALLY(store().clips().size() == 2);
    ASSERT_EVENTUALLY(find("importProblemLine")->isVisible());
    EXPECT_EQ(text("importProblem"), "Couldn't add gone.mp4: it isn't there any more.");
    click("importProblemDismiss");
    ASSERT_EVENTUALLY(!find("importProblemLine")->isVisible());

    // A folder as a camera card or a file browser gives it: media, a document, a hidden file, a subfolder.
    const QDir holiday(picked.filePath("Holiday"));
    ASSERT_TRUE(QDir().mkpath(holiday.filePath("evening")));
    ASSERT_TRUE(testing::ProjectFixture::generate("portrait", holiday.filePath("beach 10.mp4"), 1));
    ASSERT_TRUE(testing::ProjectFixture::generate("photo", holiday.filePath("beach 2.jpg")));
    ASSERT_TRUE(testing::ProjectFixture::generate("photo", holiday.filePath(".thumb.jpg")));
    ASSERT_TRUE(testing::ProjectFixture::generate("tone", holiday.filePath("evening/waves.m4a")));
    QFile notes(holiday.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("packing list\n");
    notes.close();
    const QDir papers(picked.filePath("Papers"));
    ASSERT_TRUE(QDir().mkpath(papers.path()));
    QFile::copy(notes.fileName(), papers.filePath("notes.txt"));
    dropFiles({QUrl::fromLocalFile(holiday.path()), QUrl::fromLocalFile(papers.path())});
    ASSERT_EVENTUALLY(store().clips().size() == 5);
    QStringList ids;
    for (const ImportedClip& clip : store().clips()) ids.append(clip.id);
    EXPECT_EQ(ids.mid(2), (QStringList{"beach 2", "beach 10", "waves"}));
    ASSERT_EVENTUALLY(find("importProblemLine")->isVisible());
    EXPECT_EQ(text("importProblem"), QString::fromUtf8("\u201CPapers\u201D has no videos, photos or sounds to add."));
    EXPECT_TRUE(QFileInfo::exists(holiday.filePath("beach 10.mp4")));  // copied, not moved
}

TEST_F(ProjectScreen, TheStatusCardFollowsTheAnalysis) {
    open({.clips = 3, .photo = false, .analysed = false, .versions = 0, .label = std::nullopt});
    ASSERT_EVENTUALLY(find("statusCard") != nullptr && find("statusCard")->isVisible());
    EXPECT_EQ(text("workTitle"), "Preparing your clips");
    EXPECT_EQ(text("workDetail"), QStringLiteral("Starting \u00B7 0 of 3 ready"));
    store().setClipStatus("clip-1", ClipStatus::done());
    store().setClipStatus("clip-2", ClipStatus::analyzing("transcript", 0.5));
    ASSERT_EVENTUALLY(text("workPercent") == "61%");
    EXPECT_EQ(text("workDetail"), QStringLiteral("clip-2.mp4 \u00B7 Transcribing what's said \u00B7 2 of 3"));
    EXPECT_TRUE(find("workBar")->isVisible());
    store().setClipStatus("clip-2", ClipStatus::done());
    store().setClipStatus("clip-3", ClipStatus::failed("unreadable"));
    ASSERT_EVENTUALLY(!find("statusCard")->isVisible());
    // The failed clip's tile says why; the others say nothing of the kind.
    ASSERT_EVENTUALLY(find("failure.clip-3") != nullptr && find("failure.clip-3")->isVisible());
    EXPECT_EQ(text("failure.clip-3"), "unreadable");
    EXPECT_FALSE(find("failure.clip-2")->isVisible());
}

TEST_F(ProjectScreen, VersionsArriveInTheRenderedTabAndPlay) {
    open({.clips = 1, .photo = false, .versions = 0, .label = std::nullopt});
    ASSERT_EVENTUALLY(find("mediaGrid") != nullptr);
    click("tab.rendered");
    ASSERT_EVENTUALLY(text("renderedEmpty") == "Nothing rendered yet.");

    // The render queue records a version: the screen shows it in the Rendered tab.
    click("tab.media");
    ASSERT_EVENTUALLY(screen->property("currentTab").toString() == "media");
    const QString renders = VersionFiles::rendersDir(store().dir());
    QDir().mkpath(renders);
    RenderVersion version;
    version.file = "edit-100.mp4";
    ASSERT_TRUE(testing::ProjectFixture::generate("portrait", QDir(renders).filePath(version.file), 2));
    version.created = QDateTime::currentDateTimeUtc();
    version.seconds = 2;
    version.editHash = "k1";
    version.quality = "draft";
    Exporter::shared().recordVersion(version, store(), std::nullopt);
    ASSERT_EVENTUALLY(screen->property("currentTab").toString() == "rendered");
    ASSERT_EVENTUALLY(find("version.1") != nullptr);
    EXPECT_EQ(text("versionTitle"), "Version 1");

    // Playing it opens the viewer with the movie playing; Escape closes it and pauses the player.
    click("playVersion.1");
    QObject* viewer = findObject("mediaViewer");
    ASSERT_NE(viewer, nullptr);
    ASSERT_EVENTUALLY(viewer->property("opened").toBool());
    QObject* player = viewer->property("player").value<QObject*>();
    ASSERT_NE(player, nullptr);
    ASSERT_EVENTUALLY(player->property("source").toUrl().toLocalFile() ==
                      QDir(renders).filePath(version.file));
    ASSERT_EVENTUALLY(player->property("playbackState").toInt() == 1 ||
                      player->property("position").toLongLong() > 0);
    // Played to its end it is loaded afresh, still at its start (QMediaPlayer::LoadedMedia), and plays again.
    ASSERT_TRUE(waitUntil(
        [&] {
            return player->property("playbackState").toInt() == 0 && player->property("mediaStatus").toInt() == 2 &&
                   player->property("position").toLongLong() == 0;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(player->property("source").toUrl().toLocalFile(), QDir(renders).filePath(version.file));
    click("viewerPlayPause");
    ASSERT_EVENTUALLY(player->property("playbackState").toInt() == 1 && player->property("position").toLongLong() > 0);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(!viewer->property("visible").toBool());
    EXPECT_NE(player->property("playbackState").toInt(), 1);
    EXPECT_TRUE(screen->property("playing").toString().isEmpty());

    // A clip tile opens the viewer too; a photo shows as a picture.
    click("tab.media");
    ASSERT_EVENTUALLY(find("clip.clip-1") != nullptr);
    click("clip.clip-1");
    ASSERT_EVENTUALLY(viewer->property("opened").toBool());
    click("viewerClose");
    ASSERT_EVENTUALLY(!viewer->property("visible").toBool());
}

TEST_F(ProjectScreen, AnHDRClipPlaysFromItsStandardRangeCopy) {
    // The video holds a standard-range clip and an HDR recording (PQ, BT.2020).
    const testing::ProjectFixture::Content content{
        .clips = 1, .photo = false, .versions = 0, .label = std::nullopt};
    ASSERT_TRUE(testing::ProjectFixture::make("p300", content));
    ASSERT_TRUE(testing::ProjectFixture::generate(
        "hdr", QDir(ProjectStore("p300").mediaDir()).filePath("sunset.mov"), 1));
    open(content);
    ASSERT_EVENTUALLY(find("clip.sunset") != nullptr);
    const QString hdr = QDir(store().mediaDir()).filePath("sunset.mov");

    // The HDR clip waits on its still, then plays from the copy in the app's cache.
    QObject* viewer = findObject("mediaViewer");
    QObject* player = viewer->property("player").value<QObject*>();
    QObject* source = viewer->property("playerSource").value<QObject*>();
    click("clip.sunset");
    ASSERT_EVENTUALLY(viewer->property("opened").toBool());
    ASSERT_TRUE(waitUntil([&] { return !source->property("preparing").toBool(); }, std::chrono::seconds(60)));
    const QString played = player->property("source").toUrl().toLocalFile();
    EXPECT_EQ(played, PlayerSource::copyPath(hdr));
    EXPECT_TRUE(played.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));
    ASSERT_EVENTUALLY(player->property("playbackState").toInt() == 1 ||
                      player->property("position").toLongLong() > 0);
    click("viewerClose");
    ASSERT_EVENTUALLY(!viewer->property("visible").toBool());

    // The standard-range clip plays as it is.
    click("clip.clip-1");
    ASSERT_EVENTUALLY(viewer->property("opened").toBool());
    ASSERT_EVENTUALLY(player->property("source").toUrl().toLocalFile() ==
                      QDir(store().mediaDir()).filePath("clip-1.mp4"));
    ASSERT_EVENTUALLY(player->property("playbackState").toInt() == 1 ||
                      player->property("position").toLongLong() > 0);
    click("viewerClose");
    ASSERT_EVENTUALLY(!viewer->property("visible").toBool());
}

// The camera sheet (shown only on a computer with a camera) loads, shows its controls, and Cancel takes
// nothing. This computer has none, so the sheet is made directly.
TEST_F(ProjectScreen, TheCameraSheetCancelsWithoutATake) {
    open({.clips = 0, .photo = false, .versions = 0, .label = std::nullopt});
    QQmlComponent component(engine.get(), QUrl("qrc:/qml/project/CameraSheet.qml"));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> sheet(component.createWithInitialProperties(
        {{"camera", QVariant::fromValue(screen->property("camera").value<QObject*>())},
         {"parent", QVariant::fromValue<QObject*>(window->contentItem())}}));
    ASSERT_NE(sheet, nullptr);
    QSignalSpy taken(sheet.get(), SIGNAL(taken(QString)));
    QMetaObject::invokeMethod(sheet.get(), "open");
    ASSERT_EVENTUALLY(sheet->property("opened").toBool());
    EXPECT_EQ(text("cameraMovie"), "Record video");
    EXPECT_EQ(text("cameraPhoto"), "Take photo");
    click("cameraCancel");
    ASSERT_EVENTUALLY(!sheet->property("visible").toBool());
    EXPECT_TRUE(taken.isEmpty());
    EXPECT_TRUE(store().clips().isEmpty());
}

TEST_F(ProjectScreen, AHistoryRowOpensHowItWasMadeOnItsStep) {
    using History = testing::HistoryFixture;
    serverLink = true;
    open({.clips = 1, .photo = false, .versions = 2, .label = std::nullopt});
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    sendHistory(History::message("p300", start));

    // The steps since the last version, in a card that starts closed.
    ASSERT_EVENTUALLY(text("historyCardTitle") == QStringLiteral("Since the last version \u00B7 2 steps"));
    ASSERT_EVENTUALLY(find("historyStep.6") != nullptr);
    EXPECT_FALSE(find("historyStep.6")->isVisible());
    click("historyCardHeader");
    ASSERT_EVENTUALLY(find("historyStep.6")->isVisible());
    EXPECT_EQ(find("historyStep.6")->findChild<QQuickItem*>("stepTrail")->property("text").toString(),
              QStringLiteral("\u275D"));  // a kept note is behind it
    EXPECT_EQ(find("historyStep.7")->findChild<QQuickItem*>("stepTrail")->property("text").toString(),
              QStringLiteral("\u203A"));

    // Version 2's strip opens its own steps; a click on a step's text opens the sheet on that step.
    click("versionHistory.2");
    ASSERT_EVENTUALLY(find("historyStep.4") != nullptr && find("historyStep.4")->isVisible());
    click("historyStep.4");
    ASSERT_EVENTUALLY(sheet() != nullptr && sheet()->property("opened").toBool());
    QObject* made = screen->property("howItWasMade").value<QObject*>();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->property("focusID").toLongLong(), History::stepWithNote);

    // The note behind it is outlined and scrolled into view, the step tinted, nothing else marked.
    QQuickItem* timeline = find("timeline");
    ASSERT_NE(timeline, nullptr);
    ASSERT_EVENTUALLY(find("bubble.m4") != nullptr);
    EXPECT_TRUE(find("bubble.m4")->property("outlined").toBool());
    EXPECT_FALSE(find("bubble.m3")->property("outlined").toBool());
    EXPECT_TRUE(find("step.s4")->property("tinted").toBool());
    EXPECT_FALSE(find("step.s5")->property("tinted").toBool());
    EXPECT_GT(timeline->property("contentY").toReal(), timeline->property("originY").toReal());
    const QPointF bubble = find("bubble.m4")->mapToItem(timeline, QPointF(0, 0));
    EXPECT_GE(bubble.y(), 0);
    EXPECT_LT(bubble.y(), timeline->height() / 2);
    EXPECT_FALSE(find("howItWasMadeNotice")->isVisible());

    // A new history while open: the notes are gone and the notice says so at once.
    const qreal scrolled = timeline->property("contentY").toReal();
    ASSERT_TRUE(phone.send(History::message("p300", start, false)));
    ASSERT_EVENTUALLY(find("howItWasMadeNotice")->isVisible());
    EXPECT_EQ(text("howItWasMadeNotice"), HowItWasMade::noticeText(false, true));
    ASSERT_EVENTUALLY(find("bubble.m4") == nullptr);
    EXPECT_LE(timeline->property("contentY").toReal(), scrolled);

    // Done closes it and clears the focus; the same row opens it again, and Escape closes it too.
    click("howItWasMadeDone");
    ASSERT_EVENTUALLY(screen->property("howItWasMade").value<QObject*>() == nullptr);
    ASSERT_EVENTUALLY(sheet() == nullptr);
    click("historyStep.4");
    ASSERT_EVENTUALLY(sheet() != nullptr && sheet()->property("opened").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(screen->property("howItWasMade").value<QObject*>() == nullptr);
}

TEST_F(ProjectScreen, RenamingInPlaceAndTheChatPanel) {
    open({.title = ProjectStore::untitled, .clips = 1, .photo = false, .versions = 0, .label = std::nullopt});
    ASSERT_EVENTUALLY(text("projectTitle") == "New video");
    QQuickItem* title = find("projectTitle");
    const QPointF centre = title->mapToScene(QPointF(title->width() / 2, title->height() / 2));
    QTest::mouseDClick(window, Qt::LeftButton, {}, centre.toPoint());
    ASSERT_EVENTUALLY(find("projectNameField")->isVisible() && find("projectNameField")->hasActiveFocus());
    EXPECT_EQ(find("projectNameField")->property("text").toString(), "");
    keys("  Tide pools ");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(text("projectTitle") == "Tide pools");
    EXPECT_EQ(ProjectStore("p300").title(), "Tide pools");

    // Escape leaves the name as it was.
    QTest::mouseDClick(window, Qt::LeftButton, {}, centre.toPoint());
    ASSERT_EVENTUALLY(find("projectNameField")->hasActiveFocus());
    keys("x");
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(find("projectTitle")->isVisible());
    EXPECT_EQ(store().title(), "Tide pools");
}

// A write the disk refuses is said on the screen; the name and the clips stay as shown, and "Try again"
// saves them once the disk takes them.
TEST_F(ProjectScreen, AFailedSaveIsSaidOnTheScreenAndNothingIsLost) {
    open({.title = "Shore", .clips = 1, .photo = false, .versions = 0, .label = std::nullopt});
    ASSERT_EVENTUALLY(text("projectTitle") == "Shore");
    EXPECT_FALSE(find("saveProblemLine")->isVisible());
    // project.json and analysis.json become folders with something in them: nothing can be renamed over them.
    for (const QString& file : {store().projectFilePath(), store().analysisFilePath()}) {
        QFile::remove(file);
        ASSERT_TRUE(QDir().mkpath(file + "/kept"));
    }
    store().setTitle("Tide pools");
    store().save();
    ASSERT_EVENTUALLY(find("saveProblemLine")->isVisible());
    EXPECT_TRUE(text("saveProblem").startsWith("This video's name and settings weren't saved: "));
    EXPECT_EQ(text("projectTitle"), "Tide pools");
    const QString clip = store().clips()[0].id;
    store().removeClip(clip);
    ASSERT_EVENTUALLY(text("saveProblem").contains("The analysis of its clips wasn't saved: "));

    for (const QString& file : {store().projectFilePath(), store().analysisFilePath()})
        ASSERT_TRUE(QDir(file).removeRecursively());
    click("saveAgainButton");
    ASSERT_EVENTUALLY(!find("saveProblemLine")->isVisible());
    EXPECT_EQ(ProjectStore("p300").title(), "Tide pools");
    EXPECT_TRUE(ProjectStore("p300").analysis().clips.empty());
    EXPECT_TRUE(QFileInfo(store().analysisFilePath()).isFile());
}

TEST_F(ProjectScreen, TheChatOpensAsASidePanelInAWideWindow) {
    // A video made without media.
    open({.clips = 0, .photo = false, .versions = 0, .label = std::nullopt});
    click("continueWithoutMedia");
    ASSERT_EVENTUALLY(find("gettingStarted") == nullptr);
    EXPECT_TRUE(ProjectStore("p300").settings().noMedia);
    click("chatButton");
    ASSERT_EVENTUALLY(find("chatPanel") != nullptr && find("chatPanel")->isVisible());
    EXPECT_TRUE(screen->property("sideChat").toBool());
    EXPECT_DOUBLE_EQ(screen->property("availableWidth").toDouble(), 1280 - 361);
    click("chatClose");
    ASSERT_EVENTUALLY(!find("chatPanel")->isVisible());
    EXPECT_FALSE(screen->property("showChat").toBool());
    click("backButton");
    ASSERT_EVENTUALLY(route() == "home");
}

TEST_F(ProjectScreen, ThePlanTabShowsTheAnswersAndTheProjectsBeatPlan) {
    // Tall enough that the plan column shows every step down to the beat plan without scrolling.
    open({.clips = 1, .photo = false, .versions = 0, .label = std::nullopt}, {1280, 1500});
    ASSERT_EVENTUALLY(find("videoAnswers") != nullptr && find("videoAnswers")->isVisible());
    EXPECT_EQ(text("answer.kind.text"), "Not set");
    EXPECT_EQ(text("answer.length.text"), "Not set");
    EXPECT_EQ(text("answer.finish.text"), "Not set");
    // No plan yet: no step for it.
    EXPECT_FALSE(find("stepBeatPlan")->isVisible());

    // An answer chosen from its row's menu is stored and saved at once, and the row shows it.
    click("answer.kind");
    click("answerChoice.kind.teaching");
    ASSERT_EVENTUALLY(text("answer.kind.text") == "Teaching");
    EXPECT_EQ(ProjectStore("p300").settings().kind, "teaching");
    EXPECT_TRUE(ProjectStore("p300").settings().planUpdated.has_value());

    // A plan arriving in the settings brings its step, with the card over the project's plan.
    VideoSettings settings = store().settings();
    settings.beatPlan = VideoSettings::BeatPlan::fromJSON(QJsonObject{
        {"status", "draft"},
        {"rows", QJsonArray{QJsonObject{{"id", "r1"}, {"at", 0}, {"line", "Meet Mia"}},
                            QJsonObject{{"id", "r2"}, {"at", 65.4}, {"line", "The cake"}}}},
        {"throughout", QJsonArray{}}});
    store().setSettings(settings);
    ASSERT_EVENTUALLY(find("stepBeatPlan")->isVisible());
    QQuickItem* counts = nullptr;
    ASSERT_EVENTUALLY((counts = find("planCounts")) != nullptr && counts->isVisible());
    EXPECT_TRUE(counts->property("text").toString().endsWith("2 beats"))
        << counts->property("text").toString().toStdString();

    // Switching a beat off on the card goes through the chat session into the project.
    click("row.r2.switch");
    ASSERT_EVENTUALLY(counts->property("text").toString().endsWith("2 beats \u00B7 1 off"));
    const auto saved = ProjectStore("p300").settings().beatPlan;
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->jsonObject()["rows"].toArray()[1].toObject()["off"].toBool());

    // A cleared plan takes its step away.
    settings = store().settings();
    settings.beatPlan.reset();
    store().setSettings(settings);
    EXPECT_EVENTUALLY(!find("stepBeatPlan")->isVisible());
}

TEST_F(ProjectScreen, RecordAudioOpensTheRecorderSheet) {
    open({.clips = 1, .photo = false, .versions = 0, .label = std::nullopt});
    ASSERT_EVENTUALLY(find("addMediaTile") != nullptr);
    click("addMediaTile");
    ASSERT_EVENTUALLY(findObject("addMediaMenu")->property("visible").toBool());
    click("addMediaRecorder");
    ASSERT_EVENTUALLY(findObject("recorderSheet")->property("opened").toBool());
    EXPECT_EQ(screen->property("source").toString(), "recorder");
    EXPECT_FALSE(find("recorderAdd")->isEnabled());
    EXPECT_EQ(text("recorderTime"), "0:00.0");
    // This machine may have no microphone: the sheet then says so instead of recording.
    click("recordButton");
    QObject* recorder = findObject("recorderSheet")->property("recorder").value<QObject*>();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EVENTUALLY(recorder->property("state").toString() != "idle");
    if (recorder->property("state").toString() == "denied") {
        EXPECT_TRUE(find("recorderDenied")->isVisible());
    }
    click("recorderCancel");
    ASSERT_EVENTUALLY(!findObject("recorderSheet")->property("visible").toBool());
    EXPECT_EQ(screen->property("source").toString(), "");
    EXPECT_EQ(store().clips().size(), 1);
}

TEST_F(ProjectScreen, ANarrowWindowSwipesBetweenPagesAndShowsTheChatAsASheet) {
    open({.clips = 1, .photo = false, .versions = 0, .label = std::nullopt}, {700, 900});
    ASSERT_EVENTUALLY(find("tabPages") != nullptr);
    EXPECT_EQ(screen->property("currentTab").toString(), "plan");
    ASSERT_EVENTUALLY(find("tab.media")->x() > 100);  // the bar laid out: Plan first
    click("tab.media");
    ASSERT_EVENTUALLY(screen->property("currentTab").toString() == "media");
    ASSERT_EVENTUALLY(find("tabPages")->property("currentIndex").toInt() == 1);
    click("chatButton");
    ASSERT_EVENTUALLY(findObject("chatSheet")->property("opened").toBool());
    EXPECT_FALSE(screen->property("sideChat").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(!screen->property("showChat").toBool());
}

}  // namespace
}  // namespace kestrune
