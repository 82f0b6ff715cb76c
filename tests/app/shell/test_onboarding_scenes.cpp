// The tour's animated pictures on the real screens: the raw-to-reel round (grid, editor counting up,
// finished phone) runs only while its page shows and starts again from the grid; the bring-your-own-AI
// picture shows when its page is reached and hides when it is left.
#include "tests/app/shell/AppFixture.h"

using namespace kestrune;

namespace {

TEST_F(AppFixture, TheTourScenesPlayOnlyOnTheirPage) {
    signedInBefore("ann@example.com", false);
    start();
    ASSERT_EVENTUALLY(route() == "onboarding");
    type("firstNameField", "Ann");
    QTest::keyClick(window, Qt::Key_Return);
    passStory();

    QQuickItem* raw = nullptr;
    ASSERT_EVENTUALLY((raw = find("rawToReel")) != nullptr);
    EXPECT_EQ(raw->property("phase").toInt(), 0);
    ASSERT_EVENTUALLY(raw->property("phase").toInt() == 1);  // after the grid's pause: the editor
    ASSERT_EVENTUALLY(raw->property("progress").toDouble() > 0);
    const QString label = find("editingLabel")->property("text").toString();
    EXPECT_TRUE(label.startsWith("Editing ") && label.endsWith("%")) << label.toStdString();

    QQuickItem* ai = find("bringYourAI");
    ASSERT_NE(ai, nullptr);
    EXPECT_FALSE(ai->property("shown").toBool());
    click("tourMainButton");
    click("tourMainButton");  // the third page
    ASSERT_EVENTUALLY(ai->property("shown").toBool());
    // Leaving the raw-to-reel page put its grid back at once.
    EXPECT_EQ(raw->property("phase").toInt(), 0);
    ASSERT_EVENTUALLY(ai->property("flow").toDouble() < 0);  // the dashes run
}

}  // namespace

namespace {

/// A catalog of `count` styles, each with a sample video on the test's server.
QByteArray catalogWithVideos(int count) {
    QByteArray json = "[";
    for (int i = 0; i < count; ++i) {
        json += QStringLiteral(R"(%1{"id":"s%2","name":"Style %2","colors":{"upcoming":"#fff"},)"
                               R"("video":"/captions/samples/s%2.mp4"})")
                    .arg(i ? "," : "")
                    .arg(i)
                    .toUtf8();
    }
    return json + "]";
}

struct CaptionsWallScreen : AppFixture {
    QQuickItem* wall = nullptr;

    void SetUp() override {
        AppFixture::SetUp();
        signedInBefore("ann@example.com", false);
        start();
        ASSERT_EVENTUALLY(route() == "onboarding");
        type("firstNameField", "Ann");
        QTest::keyClick(window, Qt::Key_Return);
        passStory();
        ASSERT_EVENTUALLY((wall = find("captionsWall")) != nullptr);
    }
    QString label() const { return find("captionsWallCount")->property("text").toString(); }
    /// The tiles of each column.
    QList<int> columns() const {
        QList<int> counts;
        for (int k = 0; k < 3; ++k) {
            int n = 0;
            for (QQuickItem* child : find("captionsWallColumn" + QString::number(k))->childItems())
                n += child->objectName() == "captionsWallTile";
            counts << n;
        }
        return counts;
    }
    int samples() const { return countIn(wall, "captionsWallSample"); }
    static int countIn(QQuickItem* item, const QString& name) {
        int n = item->objectName() == name;
        for (QQuickItem* child : item->childItems()) n += countIn(child, name);
        return n;
    }
};

TEST_F(CaptionsWallScreen, TheWallShowsItsSamplesOnlyWhileItsPageShows) {
    // The built-in styles have no sample videos: an empty wall and the count of forty.
    EXPECT_EQ(columns(), (QList<int>{0, 0, 0}));
    EXPECT_EQ(label(), "40+\nCAPTION\nSTYLES");
    EXPECT_FALSE(wall->property("pop").toBool());
    click("tourMainButton");  // the captions page
    ASSERT_EVENTUALLY(wall->property("active").toBool());
    ASSERT_EVENTUALLY(wall->property("drift").toDouble() > 0);  // the columns glide
    EXPECT_FALSE(wall->property("pop").toBool());               // the count comes a little later
    ASSERT_EVENTUALLY(wall->property("pop").toBool());

    // The catalog arrives meanwhile: the wall and the count follow, and the count stays shown.
    ASSERT_TRUE(CaptionCatalog::shared().apply(catalogWithVideos(25)));
    ASSERT_EVENTUALLY(columns() == (QList<int>{6, 6, 6}));
    EXPECT_EQ(label(), "20+\nCAPTION\nSTYLES");
    EXPECT_TRUE(wall->property("pop").toBool());
    EXPECT_EQ(samples(), 18);

    click("tourMainButton");  // left: the samples go and the picture is back at rest at once
    ASSERT_EVENTUALLY(!wall->property("active").toBool());
    EXPECT_FALSE(wall->property("pop").toBool());
    EXPECT_EQ(wall->property("drift").toDouble(), 0);
    ASSERT_EVENTUALLY(samples() == 0);
}

TEST_F(CaptionsWallScreen, TilesGoToColumnsInTurnAndTheCountIsInTens) {
    struct Case {
        int styles;
        QList<int> columns;
        QString count;
    } cases[] = {
        {9, {3, 3, 3}, "40"},  {10, {4, 3, 3}, "10"}, {19, {6, 6, 6}, "10"},
        {37, {6, 6, 6}, "30"}, {2, {1, 1, 0}, "40"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(CaptionCatalog::shared().apply(catalogWithVideos(c.styles)));
        ASSERT_EVENTUALLY(columns() == c.columns) << c.styles;
        EXPECT_EQ(label(), c.count + "+\nCAPTION\nSTYLES") << c.styles;
    }
    // The second column's first tile is the catalog's second style.
    EXPECT_EQ(find("captionsWallColumn1")->childItems().first()->property("style").toMap().value("id"), "s1");
}

TEST_F(CaptionsWallScreen, APageLeftQuicklyNeverShowsTheCount) {
    click("tourMainButton");
    ASSERT_EVENTUALLY(wall->property("active").toBool());
    click("tourMainButton");  // gone again at once
    ASSERT_EVENTUALLY(!wall->property("active").toBool());
    QTest::qWait(1200);
    EXPECT_FALSE(wall->property("pop").toBool());
    findObject("tourPages")->setProperty("currentIndex", 1);  // back: the entrance starts again
    ASSERT_EVENTUALLY(wall->property("active").toBool());
    EXPECT_FALSE(wall->property("pop").toBool());
    ASSERT_EVENTUALLY(wall->property("pop").toBool());
}

}  // namespace
