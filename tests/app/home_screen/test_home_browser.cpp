// The home screen's videos on the real screens: the grid and the list show every video and follow the
// library, their titles and subtitles, the keys that rename and delete, the folder sections of the wide
// window, and the connection dot against the stand-in server.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/storage/ProjectStore.h"
#include "tests/support/app/ProjectFixture.h"
#include "server/ConnectRoutes.h"
#include "server/PhoneRoutes.h"

#include <QDir>

using namespace kestrune;

namespace {

struct HomeBrowser : AppFixture {
    QString textOf(const QString& name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    /// The text of the child of that objectName inside the item of another.
    QString textIn(const QString& outer, const QString& inner) const {
        QQuickItem* item = find(outer);
        QQuickItem* found = item ? findIn(item, inner) : nullptr;
        return found ? found->property("text").toString() : QString();
    }
    bool shown(const QString& name) const {
        QQuickItem* item = find(name);
        if (!item || !item->isVisible() || item->width() <= 0 || item->height() <= 0) return false;
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
            if (!p->isVisible() || p->height() <= 0) return false;
        return true;
    }
    /// A video made without footage, still with the new video's title.
    QString makeFootageless() {
        const QString name = makeProject("Untitled video");
        ProjectStore store(name);
        VideoSettings settings = store.settings();
        settings.noMedia = true;
        store.setSettings(settings);
        store.save();
        return name;
    }
    /// Gives the item the keyboard focus as Tab would, and presses the key.
    void keyOn(const QString& name, Qt::Key key) {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr);
        scrollTo(item);
        item->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_EVENTUALLY(item->hasActiveFocus());
        QTest::keyClick(window, key);
    }
};

TEST_F(HomeBrowser, TheGridAndTheListShowEveryVideoWithItsTitleAndSubtitleAndFollowTheLibrary) {
    signedInBefore();
    QStringList names;
    for (int i = 1; i <= 6; ++i) names << makeProject(QStringLiteral("Trip %1").arg(i));
    const QString footageless = makeFootageless();
    const QString rendered = "p1100";
    kestrune::testing::ProjectFixture::Content content;
    content.title = "Rendered cut";
    content.clips = 0;
    content.photo = false;
    content.analysed = false;
    content.versions = 2;
    ASSERT_TRUE(kestrune::testing::ProjectFixture::make(rendered, content));
    names << footageless << rendered;
    start({}, {760, 900});
    ASSERT_EVENTUALLY(route() == "home");
    ASSERT_EVENTUALLY(textOf("browserHeader") == "8 videos");

    // The grid: a card for every video, titled and subtitled as the card says.
    for (const QString& name : names) ASSERT_EVENTUALLY(find("videoCard-" + name) != nullptr);
    EXPECT_EQ(textIn("videoCard-" + footageless, "videoCardTitle"), "New video");
    EXPECT_EQ(textIn("videoCard-" + footageless, "videoCardSubtitle"), "No media · now");
    EXPECT_EQ(textIn("videoCard-" + names[0], "videoCardTitle"), "Trip 1");
    EXPECT_EQ(textIn("videoCard-" + names[0], "videoCardSubtitle"), "No media · now");
    EXPECT_EQ(textIn("videoCard-" + rendered, "videoCardSubtitle"), "2 versions · now");
    // The rendered video's card shows its newest movie's frame, not a placeholder.
    QQuickItem* picture = findIn(find("videoCard-" + rendered), "videoPictureImage");
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->property("source").toString().startsWith("image://thumb/file://"));
    EXPECT_TRUE(picture->property("source").toString().endsWith("&at=1"));
    // Portrait pictures, 3:4.
    QQuickItem* cardPicture = findIn(find("videoCard-" + names[0]), "videoCardPicture");
    ASSERT_NE(cardPicture, nullptr);
    EXPECT_NEAR(cardPicture->height() * 0.75, cardPicture->width(), 1.5);

    // The list: a row for every video, on screen with its texts.
    click("layout-list");
    ASSERT_EVENTUALLY(defaults->string("projectsLayout") == "list");
    for (const QString& name : names) {
        ASSERT_EVENTUALLY(find("videoRow-" + name) != nullptr);
        scrollTo(find("videoRow-" + name));
        EXPECT_TRUE(shown("videoRow-" + name)) << name.toStdString();
    }
    EXPECT_FALSE(shown("videoCard-" + names[0]));
    EXPECT_EQ(textIn("videoRow-" + footageless, "videoRowTitle"), "New video");
    EXPECT_EQ(textIn("videoRow-" + rendered, "videoRowSubtitle"), "2 versions · now");

    // A new video and a rename show in the list and in the grid at once.
    const QString added = makeProject("Late addition");
    app->library().rename(names[1], "Renamed trip");
    app->library().refresh();
    ASSERT_EVENTUALLY(find("videoRow-" + added) != nullptr);
    ASSERT_EVENTUALLY(textIn("videoRow-" + names[1], "videoRowTitle") == "Renamed trip");
    scrollTo(find("videoRow-" + added));
    EXPECT_TRUE(shown("videoRow-" + added));
    click("layout-grid");
    ASSERT_EVENTUALLY(find("videoCard-" + added) != nullptr && shown("videoCard-" + added));
    EXPECT_EQ(textIn("videoCard-" + names[1], "videoCardTitle"), "Renamed trip");
    EXPECT_EQ(textOf("browserHeader"), "9 videos");
}

TEST_F(HomeBrowser, F2RenamesAndDeleteAsksThenDeletesFromTheKeyboard) {
    signedInBefore();
    const QString kept = makeProject("Beach day");
    const QString doomed = makeProject("Old cut");
    start({}, {760, 900});
    ASSERT_EVENTUALLY(route() == "home");
    ASSERT_EVENTUALLY(find("videoCard-" + kept) != nullptr);

    keyOn("videoCard-" + kept, Qt::Key_F2);
    ASSERT_EVENTUALLY(find("renameField") && find("renameField")->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    keys("Beach day, cut 2");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(app->library().summary(kept).title == "Beach day, cut 2");

    // Delete asks first; Escape and Return (on the focused "Cancel") keep the video; "Delete video" is a Tab
    // away.
    click("layout-list");
    ASSERT_EVENTUALLY(find("videoRow-" + doomed) != nullptr);
    keyOn("videoRow-" + doomed, Qt::Key_Delete);
    ASSERT_EVENTUALLY(app->browser().deleteOpen());
    EXPECT_EQ(app->browser().deleteTitle(), "Delete Old cut?");
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_EVENTUALLY(!app->browser().deleteOpen());
    EXPECT_TRUE(QDir(dir.filePath("projects/" + doomed)).exists());

    keyOn("videoRow-" + doomed, Qt::Key_Delete);
    ASSERT_EVENTUALLY(find("cancelDelete") && find("cancelDelete")->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(!app->browser().deleteOpen());
    EXPECT_TRUE(QDir(dir.filePath("projects/" + doomed)).exists());

    keyOn("videoRow-" + doomed, Qt::Key_Delete);
    ASSERT_EVENTUALLY(find("cancelDelete") && find("cancelDelete")->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EVENTUALLY(find("confirmDelete")->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(app->browser().shownCount() == 1);
    EXPECT_FALSE(QDir(dir.filePath("projects/" + doomed)).exists());
    EXPECT_TRUE(QDir(dir.filePath("projects/" + kept)).exists());
}

TEST_F(HomeBrowser, TheWideWindowShowsFoldersAsSectionsThatFollowSearchAndMoves) {
    signedInBefore();
    const QString alpine = makeProject("Alpine hike");
    const QString beach = makeProject("Beach day");
    const QString city = makeProject("City lights");
    const QString dunes = makeProject("Dunes at dusk");
    const QString evening = makeProject("Evening swim");
    start();
    ASSERT_EVENTUALLY(route() == "home");
    ASSERT_EVENTUALLY(shown("videoCard-" + alpine));
    EXPECT_EQ(find("noFolderLabel"), nullptr);  // no folders: the flat collection

    // The first folders, made while the browser is on screen, turn it into sections.
    folders->create("Trip 10");
    folders->create("trip 2");
    folders->create("Alps");
    QHash<QString, QString> ids;
    for (const auto& folder : folders->folders()) ids[folder.name] = folder.id;
    folders->move(alpine, ids["Alps"]);
    folders->move(beach, ids["trip 2"]);
    ASSERT_EVENTUALLY(shown("page-folder-Alps"));

    // Each section takes the height of its videos, no more and no less.
    const auto y = [&](const QString& name) { return find(name)->mapToScene({0, 0}).y(); };
    QQuickItem* alpsGrid = find("videoGrid-Alps");
    ASSERT_NE(alpsGrid, nullptr);
    ASSERT_EVENTUALLY(std::abs(alpsGrid->parentItem()->height() - alpsGrid->height()) < 1 &&
                      std::abs(y("page-folder-trip 2") - (y("videoGrid-Alps") + alpsGrid->height() + 22)) < 2);

    // Folders in the file browser's order, each with its videos; the empty one says so; then the rest.
    EXPECT_LT(y("page-folder-Alps"), y("page-folder-trip 2"));
    EXPECT_LT(y("page-folder-trip 2"), y("page-folder-Trip 10"));
    EXPECT_LT(y("page-folder-Alps"), y("videoCard-" + alpine));
    EXPECT_LT(y("videoCard-" + alpine), y("page-folder-trip 2"));
    EXPECT_TRUE(shown("folderEmpty-Trip 10"));
    EXPECT_FALSE(shown("folderEmpty-Alps"));
    EXPECT_TRUE(shown("noFolderLabel"));
    EXPECT_GT(y("videoCard-" + city), y("page-folder-Trip 10"));

    // A move shows at once; with every video in a folder there is no "NO FOLDER".
    folders->move(city, ids["Trip 10"]);
    ASSERT_EVENTUALLY(!shown("folderEmpty-Trip 10"));
    EXPECT_TRUE(shown("noFolderLabel"));
    folders->move(dunes, ids["Alps"]);
    folders->move(evening, ids["Alps"]);
    ASSERT_EVENTUALLY(find("noFolderLabel") == nullptr || !shown("noFolderLabel"));
    ASSERT_EVENTUALLY(find("videoCard-" + city) && y("videoCard-" + city) > y("page-folder-Trip 10"));

    // A search keeps only the folders with a match.
    type("searchField", "beach");
    ASSERT_EVENTUALLY(find("page-folder-Alps") == nullptr);
    EXPECT_TRUE(shown("page-folder-trip 2"));
    EXPECT_EQ(find("page-folder-Trip 10"), nullptr);
    replace("searchField", "nothing like it");
    ASSERT_EVENTUALLY(shown("noResults"));
    EXPECT_EQ(find("page-folder-trip 2"), nullptr);
}

struct HomeConnection : HomeBrowser {
    PhoneRoutes phone{http};
    ConnectRoutes connectRoutes{http, identity, phone};
};

TEST_F(HomeConnection, TheDotTurnsGreenAndSaysConnectedOnceAnAssistantUsedTheConnector) {
    serverLink = true;
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(route() == "home");
    ASSERT_EVENTUALLY(app->connection() == "online");
    EXPECT_EQ(app->connectionColour(), "orange");
    EXPECT_EQ(textOf("connectionDotText"), "Connect");

    connectRoutes.markUsed("Claude");
    ASSERT_EVENTUALLY(app->connectionColour() == "green");
    ASSERT_EVENTUALLY(textOf("connectionDotText") == "Connected");
    EXPECT_EQ(find("connectionDot")->property("text").toString(), "Connected");
    connectRoutes.forget("Claude");
    ASSERT_EVENTUALLY(textOf("connectionDotText") == "Connect");
}

}  // namespace
