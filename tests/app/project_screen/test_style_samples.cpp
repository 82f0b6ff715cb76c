// The styles' sample clips on the real screens: the caption wall of the first-run tour, the caption picker
// and the plan's captions row play them over and over from their local copies, only while shown, and the
// window keeps answering clicks while they play.
#include "Kestrune/catalogs/SampleClips.h"
#include "Kestrune/export/Exporter.h"
#include "tests/app/shell/AppFixture.h"
#include "tests/support/app/ProjectFixture.h"
#include "server/CaptionRoutes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace kestrune {
namespace {

struct StyleSamples : AppFixture {
    CaptionRoutes captions{http};

    /// Serves `count` styles with samples (a generated one-second clip) and puts them in the app's catalog.
    void serveStyles(int count) {
        const QString clip = dir.filePath("sample.mp4");
        ASSERT_TRUE(testing::ProjectFixture::generate("landscape", clip, 1));
        QFile file(clip);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QByteArray json = "[";
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("/captions/samples/s%1.mp4").arg(i);
            captions.serveSample(path, bytes);
            json += QStringLiteral(
                        R"(%1{"id":"s%2","name":"Style %2","colors":{"upcoming":"#fff"},"video":"%3"})")
                        .arg(i ? "," : "")
                        .arg(i)
                        .arg(path)
                        .toUtf8();
        }
        // The server answers the same catalog when the app refreshes it.
        captions.answer(200, json + "]");
        ASSERT_TRUE(CaptionCatalog::shared().apply(json + "]"));
    }
    /// The objects of that name under an item (through items loaded by loaders too).
    static QList<QObject*> named(QObject* under, const QString& name) {
        QList<QObject*> found;
        QList<QObject*> queue{under};
        QSet<QObject*> seen;
        while (!queue.isEmpty()) {
            QObject* o = queue.takeFirst();
            if (seen.contains(o)) continue;
            seen.insert(o);
            if (o->objectName() == name) found << o;
            queue.append(o->children());
            if (auto* item = qobject_cast<QQuickItem*>(o))
                for (QQuickItem* child : item->childItems()) queue.append(child);
        }
        return found;
    }
    /// The sample clips' views under an item, of the styles that have a clip.
    static QList<QObject*> players(QObject* under) {
        QList<QObject*> found;
        for (QObject* o : named(under, "loopingPreviewVideo"))
            if (!o->parent()->property("url").toString().isEmpty()) found << o;
        return found;
    }
    static bool allPlaying(const QList<QObject*>& list, int count) {
        if (list.size() != count) return false;
        for (QObject* p : list)
            if (!p->property("showing").toBool()) return false;
        return true;
    }
    /// The longest time the window's thread went without turning its event loop while `body` ran.
    template <typename Body>
    qint64 longestStall(Body body) {
        QElapsedTimer since;
        since.start();
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
        tick.start();
        body();
        tick.stop();
        return longest;
    }
};

TEST_F(StyleSamples, TheCaptionWallPlaysItsSamplesMutedAndLooping) {
    signedInBefore("ann@example.com", false);
    start();
    ASSERT_EVENTUALLY(route() == "onboarding");
    const qint64 idleStall = longestStall([&] { QTest::qWait(2000); });
    type("firstNameField", "Ann");
    QTest::keyClick(window, Qt::Key_Return);
    passStory();
    QQuickItem* wall = nullptr;
    ASSERT_EVENTUALLY((wall = find("captionsWall")) != nullptr);
    serveStyles(4);
    EXPECT_TRUE(players(wall).isEmpty());  // nothing plays before the page shows
    // The tour's finished phone plays the first style's sample (no "spotlight" style here).
    ASSERT_EVENTUALLY(find("finishedPhone") != nullptr);
    EXPECT_EQ(find("finishedPhone")->property("sample").toString(),
              http.baseUrl() + "/captions/samples/s0.mp4");

    click("tourMainButton");  // the captions page
    ASSERT_EVENTUALLY(wall->property("active").toBool());
    ASSERT_TRUE(waitUntil([&] { return allPlaying(players(wall), 4); }, std::chrono::seconds(20)));
    for (QObject* p : players(wall))
        EXPECT_TRUE(p->property("source").toUrl().toLocalFile().startsWith(SampleClips::folder()));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(captions.sampleRequests(QStringLiteral("/captions/samples/s%1.mp4").arg(i)), 1);

    // The one-second clips go round and round; the window's thread is never held up meanwhile (beyond what
    // the machine's own load held up a wait before any clip played).
    const qint64 stall = longestStall([&] {
        waitUntil(
            [&] {
                for (QObject* p : players(wall))
                    if (p->property("rounds").toInt() < 3) return false;
                return true;
            },
            std::chrono::seconds(30));
    });
    for (QObject* p : players(wall)) EXPECT_GE(p->property("rounds").toInt(), 3);
    EXPECT_TRUE(allPlaying(players(wall), 4));
    EXPECT_LT(stall, idleStall + 500);

    // Left and reached again: the players go and come back from the copies, without fetching again.
    for (int round = 0; round < 3; ++round) {
        click("tourMainButton");
        ASSERT_EVENTUALLY(!wall->property("active").toBool());
        ASSERT_EVENTUALLY(players(wall).isEmpty());
        findObject("tourPages")->setProperty("currentIndex", 1);
        ASSERT_EVENTUALLY(wall->property("active").toBool());
        ASSERT_TRUE(waitUntil([&] { return allPlaying(players(wall), 4); }, std::chrono::seconds(20)));
    }
    EXPECT_EQ(captions.sampleRequests("/captions/samples/s0.mp4"), 1);
}

TEST_F(StyleSamples, AClipThatCannotBePlayedLeavesTheStill) {
    signedInBefore("ann@example.com", false);
    start();
    ASSERT_EVENTUALLY(route() == "onboarding");
    type("firstNameField", "Ann");
    QTest::keyClick(window, Qt::Key_Return);
    passStory();
    QQuickItem* wall = nullptr;
    ASSERT_EVENTUALLY((wall = find("captionsWall")) != nullptr);
    // One sample is not a movie at all, the other is missing on the server.
    captions.serveSample("/captions/samples/broken.mp4", QByteArray(2000, 'x'));
    const QByteArray json =
        R"([{"id":"b","name":"Broken","colors":{"upcoming":"#fff"},"video":"/captions/samples/broken.mp4"},)"
        R"({"id":"m","name":"Missing","colors":{"upcoming":"#fff"},"video":"/captions/samples/gone.mp4"}])";
    captions.answer(200, json);
    ASSERT_TRUE(CaptionCatalog::shared().apply(json));
    click("tourMainButton");
    ASSERT_EVENTUALLY(wall->property("active").toBool());
    ASSERT_EVENTUALLY(captions.sampleRequests("/captions/samples/broken.mp4") == 1 &&
                      captions.sampleRequests("/captions/samples/gone.mp4") == 1);
    ASSERT_EVENTUALLY(
        QFileInfo::exists(SampleClips::fileFor(QUrl(http.baseUrl() + "/captions/samples/broken.mp4"))));
    waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    const QList<QObject*> views = players(wall);
    ASSERT_EQ(views.size(), 2);
    for (QObject* v : views) EXPECT_FALSE(v->property("showing").toBool());
    int stills = 0;
    for (QObject* o : named(wall, "captionsWallSample")) stills += o->property("visible").toBool();
    EXPECT_EQ(stills, 2);
}

TEST_F(StyleSamples, ThePickerAnswersClicksWhileItsSamplesPlay) {
    (void)Exporter::shared();
    ASSERT_TRUE(testing::ProjectFixture::make(
        "p300", {.clips = 1, .photo = false, .versions = 0, .label = std::nullopt}));
    signedInBefore();
    start({"-project", "p300"});
    app->openProject("p300");
    const qint64 idleStall = longestStall([&] { QTest::qWait(2000); });  // what the machine's load alone holds up
    serveStyles(6);
    click("captionsRow");
    QObject* picker = findObject("captionPicker");
    ASSERT_EVENTUALLY(picker->property("opened").toBool());
    ASSERT_EVENTUALLY(find("captionTile.s5") != nullptr);
    ASSERT_TRUE(waitUntil([&] { return allPlaying(players(picker), 6); }, std::chrono::seconds(20)));
    const QList<QObject*> before = players(picker);

    // Click after click lands at once while six clips loop.
    const qint64 stall = longestStall([&] {
        for (int i = 0; i < 8; ++i) {
            const QString id = QStringLiteral("s%1").arg(i % 3 + 1);
            click("captionTile." + id);
            ASSERT_EVENTUALLY(find("captionConfirm")->property("text").toString() ==
                              "Select Style " + id.mid(1));
        }
    });
    EXPECT_LT(stall, idleStall + 1000);
    // A pick only moves the ring: the tiles and their playing clips are the ones shown before it.
    EXPECT_EQ(players(picker), before);
    EXPECT_TRUE(allPlaying(players(picker), 6));
    EXPECT_TRUE(find("captionTile.s2")->property("selected").toBool());
    EXPECT_FALSE(find("captionTile.s1")->property("selected").toBool());

    // The chosen style's clip plays in the plan's captions row too.
    click("captionConfirm");
    ASSERT_EVENTUALLY(!picker->property("opened").toBool());
    QQuickItem* row = find("captionsRow");
    ASSERT_TRUE(waitUntil([&] { return allPlaying(players(row), 1); }, std::chrono::seconds(20)));
    EXPECT_EQ(players(row).first()->property("source").toUrl().toLocalFile(),
              SampleClips::fileFor(QUrl(http.baseUrl() + "/captions/samples/s2.mp4")));
}

}  // namespace
}  // namespace kestrune
