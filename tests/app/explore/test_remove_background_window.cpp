// Background removal in the window, driven with real clicks: Explore's skills, the tile, the sheet with its
// before-and-after still rendered on this computer, a green background applied through the stand-in server
// and put back again; and what the sheet says when it can't do it.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/home/RemoveBackgroundSheet.h"
#include "Kestrune/home/RemoveBackgroundTile.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "server/PhoneRoutes.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

using namespace kestrune;

namespace {

const QString astronaut = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");

bool ffmpeg(const QStringList& args) {
    QProcess run;
    run.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    return run.waitForFinished(60000) && run.exitCode() == 0;
}

QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

/// Within 24 levels a channel: the render's colour handling shifts the ground's colour a little, and never
/// by as much as tells grey, blue, green and red apart.
bool near(QRgb pixel, int r, int g, int b, int within = 24) {
    return std::abs(qRed(pixel) - r) <= within && std::abs(qGreen(pixel) - g) <= within &&
           std::abs(qBlue(pixel) - b) <= within;
}

struct RemoveBackgroundWindow : AppFixture {
    PhoneRoutes phone{http};

    /// A project whose one clip is a second of the astronaut photograph standing on grey in a 540 × 960
    /// frame (or of flat grey alone), with `more` drawn over it (filters added to the chain), and an edit
    /// of that clip with the given layer frames.
    QString makeVideo(const QString& title, bool person = true, QJsonArray frames = {}, const QString& more = {}) {
        const QString name = makeProject(title);
        ProjectStore store(name);
        const QString movie = QDir(store.mediaDir()).filePath("person.mp4");
        const bool made =
            person ? ffmpeg({"-loop", "1", "-i", astronaut, "-t", "1", "-r", "10", "-vf",
                             "scale=540:540,pad=540:960:0:420:color=0x808080" + more, "-pix_fmt", "yuv420p", movie})
                   : ffmpeg({"-f", "lavfi", "-i", "color=c=0x808080:s=540x960:r=10:d=1", "-pix_fmt", "yuv420p", movie});
        EXPECT_TRUE(made);
        QJsonObject edit{{"version", 1},
                         {"format", QJsonObject{{"width", 540}, {"height", 960}, {"fps", 30}}},
                         {"pieces", QJsonArray{QJsonObject{{"clip", "person"}, {"in", 0}, {"out", 1}}}}};
        if (!frames.isEmpty()) edit.insert("frames", frames);
        QFile file(QDir(store.dir()).filePath("edit.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(edit).toJson());
        return name;
    }
    QJsonObject editOf(const QString& name) const {
        return readJson(QDir(projectsRoot()).filePath(name + "/edit.json"));
    }
    RemoveBackgroundSheet* sheet() const {
        QQuickItem* page = find("removeBackgroundPage");
        return page ? qobject_cast<RemoveBackgroundSheet*>(page->property("model_").value<QObject*>()) : nullptr;
    }
    QImage after() const { return sheet()->after(); }
    QImage before() const { return sheet()->before(); }
    void openSheet() {
        click("exploreEntry");
        click("exploreSectionChip.Skills");
        click("removeBackgroundTile");
        ASSERT_EVENTUALLY(sheet() != nullptr);
        ASSERT_EVENTUALLY(find("removeBackgroundPage")->isVisible());
    }
    /// The server learns the edit as the real one does: the device hears it back from the server.
    void serverKnows(const QString& name) {
        ASSERT_EVENTUALLY(app->connection() == "online");
        phone.send(QJsonObject{{"type", "edit"}, {"project", name}, {"document", editOf(name)}});
    }
};

}  // namespace

TEST_F(RemoveBackgroundWindow, AGreenBackgroundIsPreviewedAppliedAndPutBack) {
    serverLink = true;
    signedInBefore();
    const QString name = makeVideo("Space walk");
    start();
    ASSERT_EVENTUALLY(route() == "home");
    serverKnows(name);
    openSheet();
    EXPECT_EQ(sheet()->target(), name);
    EXPECT_FALSE(find("removeBackgroundUndo")->isVisible()) << "no earlier removal";

    // The first preview: the grey around her in the before frame, the default blue in the after frame; she
    // keeps her own colours in both (her face, a third of the way down the frame).
    ASSERT_EVENTUALLY(sheet()->hasPreview());
    EXPECT_EQ(after().size(), QSize(270, 480)) << "half the frame (at most 900 pixels high)";
    EXPECT_TRUE(near(before().pixel(10, 10), 128, 128, 128)) << std::hex << before().pixel(10, 10);
    EXPECT_TRUE(near(after().pixel(10, 10), 45, 107, 255)) << std::hex << after().pixel(10, 10);
    const QPoint face(int(227 * 540 / 512.0 * 0.5), int((420 + 110 * 540 / 512.0) * 0.5));
    EXPECT_TRUE(near(after().pixel(face), qRed(before().pixel(face)), qGreen(before().pixel(face)),
                     qBlue(before().pixel(face))));

    // Green: the after picture changes, the before picture stays.
    click("removeBackgroundSwatch.Green");
    ASSERT_EVENTUALLY(!sheet()->rendering() && near(after().pixel(10, 10), 25, 183, 102));
    EXPECT_TRUE(near(before().pixel(10, 10), 128, 128, 128));
    EXPECT_TRUE(find("removeBackgroundSwatch.Green")->property("current").toBool());

    click("removeBackgroundApply");
    ASSERT_EVENTUALLY(phone.receivedOfType("removeBackground").size() == 1);
    const QJsonObject asked = phone.receivedOfType("removeBackground").first();
    EXPECT_EQ(asked.value("project").toString(), name);
    EXPECT_EQ(asked.value("background").toObject(), (QJsonObject{{"kind", "color"}, {"color", "#19b766"}}));
    EXPECT_FALSE(asked.contains("from") || asked.contains("to") || asked.contains("off"));
    ASSERT_EVENTUALLY(editOf(name).value("frames").toArray().size() == 1);
    const QJsonObject item = editOf(name).value("frames").toArray().first().toObject();
    EXPECT_EQ(item.value("role").toString(), "removeBackground");
    EXPECT_EQ(item.value("background").toString(), "#19b766");
    ASSERT_EVENTUALLY(find("removeBackgroundPage") == nullptr) << "the sheet closes";
    ASSERT_EVENTUALLY(route() == "project") << "and the video shows";

    // Back on Explore the video says its background is removed, and puts it back.
    app->library().setAtHome(true);
    ASSERT_EVENTUALLY(route() == "home");
    openSheet();
    ASSERT_EVENTUALLY(sheet()->hasRemovals());
    EXPECT_EQ(sheet()->removedText(), "Background removed: the whole video");
    click("removeBackgroundUndo");
    ASSERT_EVENTUALLY(phone.receivedOfType("removeBackground").size() == 2);
    const QJsonObject undo = phone.receivedOfType("removeBackground").last();
    EXPECT_EQ(undo.value("off"), true);
    EXPECT_FALSE(undo.contains("background"));
    ASSERT_EVENTUALLY(editOf(name).value("frames").toArray().isEmpty());
    ASSERT_EVENTUALLY(find("removeBackgroundPage") == nullptr);
}

TEST_F(RemoveBackgroundWindow, AnotherMomentShowsItsOwnFrame) {
    // A red square in the top left corner from 0.7 s on.
    signedInBefore();
    makeVideo("Space walk", true, {}, ",drawbox=x=0:y=0:w=80:h=80:color=red:t=fill:enable='gte(t,0.7)'");
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openSheet();
    ASSERT_EVENTUALLY(sheet()->hasPreview());
    EXPECT_TRUE(near(before().pixel(10, 10), 128, 128, 128)) << "half a second in: no square";

    // The moment moved in steps while a preview shows (its pictures read during the wait): the last one is shown.
    for (const double at : {0.6, 0.7, 0.8, 0.9}) sheet()->setAt(at);
    ASSERT_EVENTUALLY(!sheet()->rendering() && near(before().pixel(10, 10), 255, 0, 0, 40))
        << std::hex << before().pixel(10, 10);
    EXPECT_TRUE(near(before().pixel(100, 10), 128, 128, 128));
    EXPECT_TRUE(near(after().pixel(100, 10), 45, 107, 255)) << "the blue behind her";

    // A change of background alone keeps the frame of that moment.
    click("removeBackgroundSwatch.Green");
    ASSERT_EVENTUALLY(!sheet()->rendering() && near(after().pixel(100, 10), 25, 183, 102));
    EXPECT_TRUE(near(before().pixel(10, 10), 255, 0, 0, 40));
}

TEST_F(RemoveBackgroundWindow, TheDividerGoesWherePressedAndFollowsADragToTheEdges) {
    signedInBefore();
    makeVideo("Space walk");
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openSheet();
    ASSERT_EVENTUALLY(sheet()->hasPreview());
    QQuickItem* compare = find("beforeAfter");
    ASSERT_EVENTUALLY(compare->isVisible());
    EXPECT_DOUBLE_EQ(sheet()->split(), 0.5);
    const QPoint centre = settled(compare);
    const int w = int(compare->width());
    const auto at = [&](double share) {
        return compare->mapToScene(QPointF(compare->width() * share, compare->height() / 2)).toPoint();
    };

    // A press a quarter of the way in puts the divider there at once; the before picture shows left of it.
    QTest::mousePress(window, Qt::LeftButton, {}, at(0.25));
    EXPECT_NEAR(sheet()->split(), 0.25, 1.5 / w);
    EXPECT_NEAR(find("beforeAfterBefore")->property("clipWidth").toDouble(), compare->width() * sheet()->split(), 1e-6);
    // Dragged out past the right edge it stops at the edge, then past the left edge at the other one.
    for (int i = 1; i <= 8; ++i) QTest::mouseMove(window, at(0.25 + i * 0.12));
    EXPECT_DOUBLE_EQ(sheet()->split(), 1.0);
    for (int i = 1; i <= 8; ++i) QTest::mouseMove(window, at(1.21 - i * 0.2));
    EXPECT_DOUBLE_EQ(sheet()->split(), 0.0);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(-0.39));
    EXPECT_DOUBLE_EQ(sheet()->split(), 0.0);
    // A click in the middle puts it back in the middle.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    EXPECT_NEAR(sheet()->split(), 0.5, 1.5 / w);
}

TEST_F(RemoveBackgroundWindow, APartAndAPhotoGoWithTheRequestAndThePhotoIsImportedOnce) {
    serverLink = true;
    signedInBefore();
    const QString name = makeVideo("Space walk");
    const QString photo = dir.filePath("wall.png");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=0xff0000:s=4000x3000", "-frames:v", "1", photo}));
    start();
    ASSERT_EVENTUALLY(route() == "home");
    serverKnows(name);
    openSheet();
    ASSERT_EVENTUALLY(sheet()->hasPreview());
    click("removeBackgroundKind.photo");
    EXPECT_FALSE(sheet()->canApply()) << "no photo yet";
    EXPECT_TRUE(sheet()->applyDimmed());
    sheet()->loadPhoto(QUrl::fromLocalFile(photo));  // what the file dialog hands over
    ASSERT_TRUE(sheet()->hasPhoto());
    EXPECT_EQ(QImage(sheet()->photoFile()).size(), QSize(2400, 1800));
    EXPECT_TRUE(QFileInfo(sheet()->photoFile()).fileName().startsWith("bg-preview-"));
    ASSERT_EVENTUALLY(!sheet()->rendering() && near(after().pixel(10, 10), 255, 0, 0, 30))
        << "the photo fills the frame behind her";

    click("removeBackgroundWhen.A part");
    sheet()->setFrom(0.3);
    click("removeBackgroundApply");
    ASSERT_EVENTUALLY(phone.receivedOfType("removeBackground").size() == 1);
    const QJsonObject asked = phone.receivedOfType("removeBackground").first();
    EXPECT_EQ(asked.value("background").toObject(), (QJsonObject{{"kind", "photo"}, {"clip", "background-1"}}));
    EXPECT_DOUBLE_EQ(asked.value("from").toDouble(), 0.3);
    EXPECT_DOUBLE_EQ(asked.value("to").toDouble(), 1.0);
    ASSERT_EVENTUALLY(find("removeBackgroundPage") == nullptr);
    EXPECT_TRUE(QFile::exists(QDir(projectsRoot()).filePath(name + "/media/background-1.jpg")));
    const QJsonObject item = editOf(name).value("frames").toArray().first().toObject();
    EXPECT_EQ(item.value("image").toString(), "background-1");
    EXPECT_EQ(item.value("whole").toBool(true), false);
}

TEST_F(RemoveBackgroundWindow, BadInputIsSaidAndLosesNothing) {
    signedInBefore();
    const QString grey = makeVideo("Empty room", false);
    const QString person = makeVideo("Space walk");
    const QString notAPicture = dir.filePath("notes.jpg");
    QFile notes(notAPicture);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("these are words, not a picture");
    notes.close();
    const QString huge = dir.filePath("huge.jpg");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=0x00ff00:s=16000x1000", "-frames:v", "1", "-q:v", "10", huge}));
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openSheet();

    // A video with no one in it: said under the picture.
    sheet()->setTarget(grey);
    ASSERT_EVENTUALLY(sheet()->hasPreview());
    ASSERT_EVENTUALLY(find("removeBackgroundNoPerson")->isVisible());
    EXPECT_EQ(sheet()->noPersonText(),
              "There's no one to cut out at this moment. Pick another moment, or a video with you in it.");
    sheet()->setTarget(person);
    ASSERT_EVENTUALLY(sheet()->hasPreview());
    EXPECT_EQ(sheet()->noPersonText(), "");

    // A file that is no picture changes nothing; a photo 16,000 pixels wide is shrunk while it is read.
    click("removeBackgroundKind.photo");
    sheet()->loadPhoto(QUrl::fromLocalFile(notAPicture));
    EXPECT_FALSE(sheet()->hasPhoto());
    EXPECT_EQ(sheet()->problem(), "That file isn't a picture Kestro can read. Choose a photo.");
    sheet()->loadPhoto(QUrl::fromLocalFile(huge));
    ASSERT_TRUE(sheet()->hasPhoto());
    EXPECT_EQ(QImage(sheet()->photoFile()).size(), QSize(2400, 150));
    EXPECT_EQ(sheet()->problem(), "");
    const QString firstPhoto = sheet()->photoFile();
    sheet()->loadPhoto(QUrl::fromLocalFile(huge));
    EXPECT_FALSE(QFile::exists(firstPhoto)) << "a new pick replaces the old temporary file";

    // A part can't be shorter than a fifth of a second.
    click("removeBackgroundWhen.A part");
    sheet()->setTo(0.05);
    EXPECT_NEAR(sheet()->to(), 0.2, 1e-9);
    sheet()->setFrom(0.9);
    EXPECT_NEAR(sheet()->from(), 0.0, 1e-9);

    // The link is down at Apply.
    click("removeBackgroundKind.color");
    click("removeBackgroundApply");
    ASSERT_EVENTUALLY(sheet()->problem() == "Kestro isn't connected right now. Check your internet and try again.");
    EXPECT_FALSE(sheet()->applying());
    EXPECT_TRUE(find("removeBackgroundProblem")->isVisible());

    // The video vanishes while the sheet is open: said at Apply, and its folder isn't made again.
    ASSERT_TRUE(QDir(QDir(projectsRoot()).filePath(person)).removeRecursively());
    click("removeBackgroundApply");
    ASSERT_EVENTUALLY(sheet()->problem() == "This video isn't on this computer anymore. Pick another one.");
    EXPECT_FALSE(QFileInfo::exists(QDir(projectsRoot()).filePath(person)));
    const QString photoFile = sheet()->photoFile();
    click("removeBackgroundDone");
    ASSERT_EVENTUALLY(find("removeBackgroundPage") == nullptr);
    EXPECT_FALSE(QFile::exists(photoFile)) << "the temporary photo goes with the sheet";
}

TEST_F(RemoveBackgroundWindow, WithoutVideosOrWithoutTheNetworkTheSheetSaysSo) {
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    openSheet();
    EXPECT_EQ(sheet()->target(), "");
    EXPECT_EQ(sheet()->targetTitle(), "Choose a video");
    EXPECT_FALSE(find("removeBackgroundVideo")->isEnabled());
    EXPECT_EQ(find("removeBackgroundEmpty")->property("text").toString(),
              "Make a video first, then remove its background here.");
    EXPECT_FALSE(find("removeBackgroundApply")->isEnabled());
    EXPECT_EQ(find("removeBackgroundApply")->opacity(), 0.5);

    // The person network missing from the data folder: the skill says it can't run here.
    RemoveBackgroundSheet::Services services;
    services.segmentationProblem = [] { return QStringLiteral("selfie_segmentation.tflite: no such file"); };
    makeVideo("Space walk");
    app->library().refresh();
    RemoveBackgroundSheet cannot(app->library(), services);
    cannot.chooseTarget();
    EXPECT_TRUE(cannot.hasEdit());
    EXPECT_EQ(cannot.emptyMessage(), RemoveBackgroundSheet::unavailableText());
    EXPECT_FALSE(cannot.canApply());
    EXPECT_TRUE(cannot.applyDimmed());
}

TEST_F(RemoveBackgroundWindow, TheTileCutsThePersonOutOfTheUsersOwnThumbnail) {
    signedInBefore();
    // The newest video's thumbnail shows no one; the one before shows the astronaut.
    const QString person = makeVideo("Space walk");
    const QString empty = makeVideo("Empty room", false);
    for (const QString& name : {person, empty}) {
        ProjectStore store(name);
        QDir(store.dir()).mkpath("thumbs");
        const QString thumb = QStringLiteral("thumbs/person_0.50.jpg");
        ASSERT_TRUE(ffmpeg({"-i", QDir(store.mediaDir()).filePath("person.mp4"), "-frames:v", "1", "-vf", "scale=203:360",
                            QDir(store.dir()).filePath(thumb)}));
        ClipAnalysis record;
        record.id = "person";
        record.source = "person.mp4";
        record.duration = 1;
        record.thumbnails = {{0.5, thumb.toStdString()}};
        store.addAnalysis(record);
        store.save();
        QTest::qWait(1100);  // the next video is updated a second later: the empty room comes first
    }
    start();
    ASSERT_EVENTUALLY(route() == "home");
    click("exploreEntry");
    click("exploreSectionChip.Skills");
    QObject* tile = nullptr;
    ASSERT_EVENTUALLY((tile = find("removeBackgroundTilePicture") ? find("removeBackgroundTilePicture")->property("model_").value<QObject*>() : nullptr));
    EXPECT_EQ(tile->property("thumbs").toStringList().size(), 2);
    ASSERT_EVENTUALLY(tile->property("hasSample").toBool());
    const QImage before = tile->property("before").value<QImage>();
    const QImage after = tile->property("after").value<QImage>();
    EXPECT_EQ(after.size(), QSize(203, 360));
    EXPECT_TRUE(near(before.pixel(5, 5), 128, 128, 128));
    EXPECT_EQ(after.pixel(5, 5), qRgb(46, 107, 255)) << "the person's blue";
    EXPECT_EQ(after.pixel(90, 201), before.pixel(90, 201)) << "her face";

    // On screen the picture has the rounded corners of the other tiles: the page shows at its very corner,
    // her grey wall a little inside it.
    QQuickItem* picture = find("removeBackgroundTileBefore");
    ASSERT_EVENTUALLY(picture->isVisible());
    const QImage shot = window->grabWindow();
    const qreal ratio = shot.devicePixelRatio();
    const QPointF corner = picture->mapToScene(QPointF(0, 0));
    const QPoint outside = (corner + QPointF(1, 1)).toPoint() * ratio;
    const QPoint inside = (corner + QPointF(14, 14)).toPoint() * ratio;
    EXPECT_FALSE(near(shot.pixel(outside), 128, 128, 128, 40)) << std::hex << shot.pixel(outside);
    EXPECT_TRUE(near(shot.pixel(inside), 128, 128, 128)) << std::hex << shot.pixel(inside);
}

TEST(RemoveBackgroundTile, SamplesAreTheFirstSixThumbnailsOfTheUsersOwnVideos) {
    std::vector<ProjectSummary> summaries;
    for (int i = 1; i <= 8; ++i) {
        ProjectSummary s;
        s.name = QStringLiteral("p%1").arg(i);
        s.title = i == 2 ? QStringLiteral("Untitled video") : QStringLiteral("Trip %1").arg(i);
        s.clips = i == 3 ? 0 : 1;
        if (i != 4) s.thumb = QStringLiteral("/t/%1.jpg").arg(i);
        summaries.push_back(s);
    }
    summaries[1].clips = 0;  // untouched: untitled, no clips, no versions
    EXPECT_EQ(RemoveBackgroundTile::sampleThumbs(summaries),
              (QStringList{"/t/1.jpg", "/t/3.jpg", "/t/5.jpg", "/t/6.jpg", "/t/7.jpg", "/t/8.jpg"}));
}
