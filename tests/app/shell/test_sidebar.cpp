// The wide window's sidebar: folder sections in the file-browser order, the videos in no folder, the
// collapsed folders and the open list kept across launches, and the rows clicked as a person would.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/home/SidebarModel.h"

using namespace kestrune;

namespace {

QStringList describe(const QVariantList& rows) {
    QStringList out;
    for (const QVariant& v : rows) {
        const QVariantMap row = v.toMap();
        const QString kind = row.value("kind").toString();
        if (kind == "folder")
            out << QStringLiteral("[%1 %2%3]")
                       .arg(row.value("name").toString())
                       .arg(row.value("count").toInt())
                       .arg(row.value("collapsed").toBool() ? " closed" : "");
        else if (kind == "video")
            out << (row.value("indented").toBool() ? "  " : "") + row.value("title").toString();
        else
            out << row.value("text").toString();
    }
    return out;
}

TEST(SidebarRules, TheSubtitleCountsVersionsElseClips) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        qint64 versions, clips;
        QString text;
    } cases[] = {{2, 5, "2 versions · 2 hours ago"},
                 {1, 0, "1 version · 2 hours ago"},
                 {0, 1, "1 clip · 2 hours ago"},
                 {0, 0, "No media · 2 hours ago"}};
    for (const auto& c : cases)
        EXPECT_EQ(SidebarModel::subtitle(c.versions, c.clips, now.addSecs(-7200), now), c.text);
}

TEST_F(AppFixture, TheSidebarGroupsVideosByFolderAndRemembersWhatIsClosed) {
    signedInBefore();
    const QString beach = makeProject("Beach day");
    const QString launch = makeProject("Launch teaser");
    const QString lisbon = makeProject("Week in Lisbon");
    makeProject("Untitled video");  // untouched: not listed
    const auto ten = folders->create("Folder 10");
    folders->create("folder 2");
    const auto one = folders->create("Folder 1");
    folders->move(beach, one.id);
    folders->move(lisbon, one.id);
    folders->move(launch, ten.id);
    start();
    ASSERT_EVENTUALLY(route() == "home");
    SidebarModel& sidebar = app->sidebar();
    QStringList shown = describe(sidebar.rows());
    // The order of the library is newest first; the test's projects were made in one go, so compare as sets
    // inside each folder.
    ASSERT_EQ(shown.size(), 7);
    EXPECT_EQ(shown[0], "[Folder 1 2]");
    EXPECT_EQ(QSet<QString>({shown[1], shown[2]}), QSet<QString>({"  Beach day", "  Week in Lisbon"}));
    EXPECT_EQ(shown.mid(3), (QStringList{"[folder 2 0]", "No videos in this folder.", "[Folder 10 1]",
                                         "  Launch teaser"}));  // every video is filed: no "NO FOLDER"

    click("folder-Folder 1");
    ASSERT_EVENTUALLY(sidebar.isCollapsed(one.id));
    click("folder-Folder 10");
    ASSERT_EVENTUALLY(sidebar.isCollapsed(ten.id));
    const QString both = QStringList{one.id, ten.id}.join(',');
    const QString reversed = QStringList{ten.id, one.id}.join(',');
    EXPECT_EQ(defaults->string("sidebarCollapsedFolders"), one.id < ten.id ? both : reversed);
    EXPECT_EQ(describe(sidebar.rows()), (QStringList{"[Folder 1 2 closed]", "[folder 2 0]",
                                                     "No videos in this folder.", "[Folder 10 1 closed]"}));

    folders->removeFromFolder(launch);
    ASSERT_EVENTUALLY(describe(sidebar.rows()).contains("NO FOLDER"));
    EXPECT_EQ(describe(sidebar.rows()).mid(3),
              (QStringList{"[Folder 10 0 closed]", "NO FOLDER", "Launch teaser"}));

    click("project-" + launch);
    ASSERT_EVENTUALLY(route() == "project");
    EXPECT_EQ(app->library().current().name(), launch);
    app->goHome();
    ASSERT_EVENTUALLY(route() == "home");

    click("videosToggle");
    ASSERT_EVENTUALLY(!sidebar.videosOpen());
    EXPECT_TRUE(sidebar.rows().isEmpty());
    EXPECT_EQ(sidebar.hiddenCount(), 3);
    ASSERT_EVENTUALLY(find("hiddenCount") && find("hiddenCount")->isVisible());
    EXPECT_EQ(find("hiddenCount")->property("text").toString(), "3");
    EXPECT_EQ(defaults->value("sidebarVideosOpen").toString(), "false");
    // A new folder opens the list again.
    click("newFolderButton");
    ASSERT_EVENTUALLY(sidebar.videosOpen());
}

}  // namespace

namespace {

TEST_F(AppFixture, MenuShortcutsStartAFolderAndAskTheVideoScreen) {
    signedInBefore();
    makeProject("Beach day");
    start();
    ASSERT_EVENTUALLY(route() == "home");
    defaults->setValue("sidebarVideosOpen", false);
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EVENTUALLY(folders->naming().has_value() && folders->naming()->isCreate());
    EXPECT_TRUE(app->sidebar().videosOpen());  // a new folder opens the list
    folders->cancelNaming();

    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_EVENTUALLY(route() == "project");
    // The video's screen carries the request out once: its chat shows and the request is spent.
    const auto screen = [&]() -> QObject* {
        QObject* view = findObject("projectView");
        return view ? view->property("screen").value<QObject*>() : nullptr;
    };
    ASSERT_EVENTUALLY(screen() && screen()->property("showChat").toBool());
    EXPECT_EQ(app->library().request(), std::nullopt);
}

}  // namespace
