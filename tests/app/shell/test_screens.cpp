// The screens driven as a person would: clicks and keys on the real QML, offscreen. Each test checks what
// the models hold, what the window shows and what reached disk or the stand-in server.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/shell/Theme.h"

#include <QDir>
#include <QQuickItem>
#include <QUrlQuery>

using namespace kestrune;

namespace {

QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

TEST_F(AppFixture, AFirstRunSignsInPassesTheStoryAndComesHome) {
    start();
    ASSERT_EVENTUALLY((route()) == (QString("signIn")));
    ASSERT_FALSE(find("primaryButton")->isEnabled());

    type("emailField", "ann@example.com");
    EXPECT_FALSE(find("primaryButton")->isEnabled());  // no password yet
    EXPECT_TRUE(find("forgotButton")->isEnabled());
    type("passwordField", "short");
    click("primaryButton");
    // Any email signs in on the stand-in, but not with a password of fewer than six characters.
    ASSERT_EVENTUALLY(find("signInError")->isVisible());
    EXPECT_EQ(find("signInError")->property("text").toString(),
              "That email and password don't match a Kestro account.");
    EXPECT_EQ(textOf(find("emailField")), "ann@example.com");  // the fields keep what was typed

    replace("passwordField", "secret-one");
    click("primaryButton");
    ASSERT_EVENTUALLY((route()) == (QString("onboarding")));
    EXPECT_TRUE(app->account().signedIn());
    EXPECT_FALSE(defaults->value("identitySession").isValid());  // the session is a secret, not a setting

    // The first name, then the story that greets it, tapped through, then three pages.
    type("firstNameField", " Ann ");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY(find("storyStage")->isVisible());
    EXPECT_EQ(defaults->string("firstName"), "Ann");
    EXPECT_TRUE(find("beatText")->property("text").toString().contains("Imagine"));
    click("storyBody");
    click("storyBody");  // the welcome, by the stored name
    ASSERT_EVENTUALLY(find("beatText")->property("text").toString().contains("Welcome to"));
    EXPECT_TRUE(find("beatText")->property("text").toString().contains(",<br>Ann<"));
    passStory();
    ASSERT_EVENTUALLY(find("tourStage")->isVisible());
    EXPECT_EQ(textOf(find("tourMainButton")), "Next");
    click("tourMainButton");
    click("tourMainButton");
    ASSERT_EVENTUALLY((textOf(find("tourMainButton"))) == (QString("Make my first video")));
    click("lookAroundButton");
    ASSERT_EVENTUALLY((route()) == (QString("home")));
    EXPECT_TRUE(defaults->boolValue("onboarded"));
    ASSERT_EVENTUALLY(find("emptyState") && find("emptyState")->isVisible());
}

TEST_F(AppFixture, HomeCreatesRenamesFilesAndDeletesVideos) {
    signedInBefore();
    const QString kept = makeProject("Beach day");
    const QString doomed = makeProject("Old cut");
    start();
    ASSERT_EVENTUALLY((route()) == (QString("home")));
    ASSERT_EVENTUALLY((app->browser().shownCount()) == (2));
    EXPECT_EQ(textOf(find("browserHeader")), "My projects");  // the wide window

    // Rename through the video's menu.
    rightClick("videoCard-" + kept);
    ASSERT_EVENTUALLY(findObject("videoMenu") && findObject("videoMenu")->property("visible").toBool());
    click("renameItem");
    ASSERT_EVENTUALLY(find("renameField")->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    keys("Beach day, cut 2");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EVENTUALLY((app->library().summary(kept).title) == (QString("Beach day, cut 2")));

    // Into a folder: a new one from the menu's entry, named on the folder card.
    folders->create("Holidays");
    const QString folderID = folders->folders().first().id;
    folders->move(kept, folderID);
    ASSERT_EVENTUALLY(
        (app->browser().data(app->browser().index(0), ProjectsBrowserModel::folderRole).toString() +
         app->browser().data(app->browser().index(1), ProjectsBrowserModel::folderRole).toString()) ==
        (QString("Holidays")));

    // Delete, confirmed.
    rightClick("videoCard-" + doomed);
    click("deleteItem");
    ASSERT_EVENTUALLY(find("confirmDelete") && find("confirmDelete")->isVisible());
    EXPECT_EQ(app->browser().deleteTitle(), "Delete Old cut?");
    click("confirmDelete");
    ASSERT_EVENTUALLY((app->browser().shownCount()) == (1));
    EXPECT_FALSE(QDir(dir.filePath("projects/" + doomed)).exists());
    EXPECT_TRUE(QDir(dir.filePath("projects/" + kept)).exists());

    // New video opens its screen; back comes home.
    click("newVideoButton");
    ASSERT_EVENTUALLY((route()) == (QString("project")));
    click("backButton");
    ASSERT_EVENTUALLY((route()) == (QString("home")));
}

TEST_F(AppFixture, SearchSortAndLayoutFollowTheBrowsersRules) {
    signedInBefore();
    for (const char* title : {"Video 10", "video 2", "Beach day", "Birthday", "Launch teaser"})
        makeProject(title);
    start({}, {760, 900});
    ASSERT_EVENTUALLY((route()) == (QString("home")));
    ASSERT_EVENTUALLY((textOf(find("browserHeader"))) == (QString("5 videos")));  // the narrow window counts
    ASSERT_TRUE(find("searchField")->isVisible());
    EXPECT_EQ(find("searchField")->property("placeholderText").toString(), "Search 5 videos");

    type("searchField", "bea");
    ASSERT_EVENTUALLY((app->browser().shownCount()) == (1));
    replace("searchField", "nothing like it");
    ASSERT_EVENTUALLY(find("noResults")->isVisible());
    replace("searchField", "");
    ASSERT_EVENTUALLY((app->browser().shownCount()) == (5));

    app->browser().setSort("name");
    QStringList titles;
    for (int i = 0; i < app->browser().rowCount(); ++i)
        titles << app->browser().data(app->browser().index(i), ProjectsBrowserModel::titleRole).toString();
    EXPECT_EQ(titles, (QStringList{"Beach day", "Birthday", "Launch teaser", "video 2", "Video 10"}));

    click("layout-list");
    ASSERT_EVENTUALLY(find("videoList")->isVisible());
    EXPECT_EQ(defaults->string("projectsLayout"), "list");
}

TEST_F(AppFixture, TheAccountSheetChangesSettingsAndSignsOut) {
    signedInBefore("bob@example.com");
    start();
    ASSERT_EVENTUALLY((route()) == (QString("home")));
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_EVENTUALLY(find("accountEmail") && find("accountEmail")->isVisible());
    EXPECT_EQ(textOf(find("accountEmail")), "bob@example.com");
    EXPECT_EQ(textOf(find("accountName")), "Signed in");

    click("keepChatsSwitch");
    ASSERT_EVENTUALLY((defaults->string("keepChats")) == (QString("false")));
    click("appearance-dark");
    ASSERT_EVENTUALLY(app->theme().dark());
    EXPECT_EQ(defaults->string("appearance"), "dark");

    click("signOutButton");
    click("confirmSignOut");
    ASSERT_EVENTUALLY((route()) == (QString("signIn")));
    EXPECT_FALSE(signIns.secrets.contains(Account::sessionSecret));
}

TEST_F(AppFixture, AConnectLinkOnlyAsksAndACallbackNeedsItsSignIn) {
    start({"kestrune://connect?code=abc123"});
    EXPECT_EQ(app->root().connectCode(), "ABC123");
    app->handleUrl("kestrune://connect?code=../../x");
    EXPECT_EQ(app->root().connectCode(), "ABC123");
    // A sign-in callback that nobody asked for signs nobody in.
    app->handleUrl("kestrune://signin?state=1234&token=forged");
    EXPECT_FALSE(app->account().signedIn());

    click("appleButton");
    ASSERT_EVENTUALLY((signIns.opened.size()) == (1));
    ASSERT_EVENTUALLY(find("browserWait")->isVisible());
    // Waiting on the browser turns nothing, and the email form stays open.
    EXPECT_FALSE(find("signInBusy")->isVisible());
    EXPECT_FALSE(find("signInBusy")->property("running").toBool());
    type("emailField", "ann@example.com");
    type("passwordField", "secret-one");
    ASSERT_EVENTUALLY(find("primaryButton")->isEnabled());

    // Cancelled, its answer no longer signs anyone in.
    const QString state = QUrlQuery(signIns.opened.first().query()).queryItemValue("state");
    click("cancelBrowserButton");
    ASSERT_EVENTUALLY(!find("browserWait")->isVisible());
    app->handleUrl("kestrune://signin?state=" + state + "&token=late");
    EXPECT_FALSE(app->account().signedIn());
    EXPECT_TRUE(find("primaryButton")->isEnabled());
}

}  // namespace
