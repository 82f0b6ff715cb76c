/*
 * Checks where projects are kept, which folders count as projects, and how projects move from an
 * old root to a new one. The first tests set the root by hand or call moveProjects on two
 * temporary folders. The ProjectsRootChoice tests clear that setting and let projectsRoot() choose
 * from the environment, which also moves old projects in. The chosen root is shared by the whole
 * process, so each test has to clear it again.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>

#include "Kestrune/storage/ProjectsRoot.h"

using namespace kestrune;

namespace {

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves just this helper; the
// calling test goes on, marked as failed.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

// Hidden entries are listed too, so a leftover dot file cannot go unnoticed.
QStringList entries(const QString& dir) {
    return sorted(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

class ProjectsRootTest : public ::testing::Test {
protected:
    void TearDown() override { setProjectsRootForTesting({}); }
    QTemporaryDir tmp;
};

}  // namespace

TEST_F(ProjectsRootTest, ListsFoldersOnlyHiddenOnesIncluded) {
    const QString root = tmp.filePath("root");
    QDir().mkpath(root + "/p1/media");
    QDir().mkpath(root + "/p2");
    QDir().mkpath(root + "/.hidden");
    QDir().mkpath(root + "/.git");
    QDir().mkpath(root + "/Holiday");
    QDir().mkpath(root + "/p12x");
    // p3 has a project's name and leads to a real project, but it is a link and must not be
    // listed. p12x fails for another reason: a letter follows its digits.
    QFile::link(root + "/p1", root + "/p3");
    touch(root + "/folders.json");
    touch(root + "/README.md");
    setProjectsRootForTesting(root);
    EXPECT_EQ(projectsRoot(), root);
    // Only real folders named as projects count; the user's own folders, hidden ones and links do not.
    EXPECT_EQ(sorted(projectNames()), (QStringList{"p1", "p2"}));
}

TEST_F(ProjectsRootTest, MissingRootListsNothing) {
    setProjectsRootForTesting(tmp.filePath("nowhere"));
    EXPECT_TRUE(projectNames().isEmpty());
}

TEST_F(ProjectsRootTest, MovingSkipsTakenNamesAndKeepsTheOldRootWhileAnythingVisibleRemains) {
    const QString from = tmp.filePath("old"), to = tmp.filePath("new");
    touch(from + "/p1/project.json");
    touch(from + "/p2/project.json");
    touch(to + "/p2/mine.txt");
    // p1 is free in the new root and moves. p2 exists there already, so it is neither merged nor
    // overwritten, and because it stays behind the old root stays too.
    moveProjects(from, to);
    EXPECT_TRUE(QFileInfo::exists(to + "/p1/project.json"));
    EXPECT_FALSE(QFileInfo::exists(from + "/p1"));
    // The taken name stays in the old root, and so does the old root.
    EXPECT_TRUE(QFileInfo::exists(from + "/p2/project.json"));
    EXPECT_EQ(entries(to + "/p2"), QStringList{"mine.txt"});
}

TEST_F(ProjectsRootTest, OldRootIsDeletedWhenOnlyHiddenEntriesRemainAndKeptWithAPlainFile) {
    struct Case {
        const char* what;
        QStringList files;  // relative to the old root
        bool oldRootRemains;
    };
    // After the projects have moved, a leftover .DS_Store is deleted along with the old root,
    // while a visible folders.json keeps the root in place.
    const Case cases[] = {
        {"hidden file left", {"p1/a", ".DS_Store"}, false},
        {"plain file left", {"p1/a", "folders.json"}, true},
        {"projects only", {"p1/a", "p2/b"}, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString from = dir.filePath("old"), to = dir.filePath("new");
        QDir().mkpath(to);
        for (const QString& f : c.files) touch(from + "/" + f);
        moveProjects(from, to);
        EXPECT_EQ(QFileInfo::exists(from), c.oldRootRemains) << c.what;
        EXPECT_TRUE(QFileInfo::exists(to + "/p1/a")) << c.what;
    }
}

TEST_F(ProjectsRootTest, EmptyOldRootStays) {
    const QString from = tmp.filePath("old"), to = tmp.filePath("new");
    QDir().mkpath(from);
    QDir().mkpath(to);
    moveProjects(from, to);
    EXPECT_TRUE(QFileInfo::exists(from));
}

// The real choice reads the XDG folders from the environment; each case runs with its own.
class ProjectsRootChoice : public ProjectsRootTest {
protected:
    // The old values are saved before they are overwritten. The test root is cleared at the end,
    // so that the next projectsRoot() call chooses anew from this environment.
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            saved.emplace_back(name, qgetenv(name));
        home = tmp.filePath("home");
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", tmp.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", tmp.filePath("data").toUtf8());
        QDir().mkpath(tmp.filePath("config"));
        touch(tmp.filePath("config/user-dirs.dirs"));
        QFile f(tmp.filePath("config/user-dirs.dirs"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // This replaces the "x" that touch() wrote. Qt looks up the videos folder in this file and
        // expands $HOME, which gives home + "/Films".
        f.write("XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
        setProjectsRootForTesting({});
    }
    void TearDown() override {
        for (auto& [name, value] : saved) {
            // qgetenv gives a null array for a variable that was not set and an empty one for a
            // variable set to nothing, so null means unset again.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        // Overriding hides the base TearDown, so it is called here to clear the chosen root.
        ProjectsRootTest::TearDown();
    }
    std::vector<std::pair<const char*, QByteArray>> saved;
    QString home;
};

TEST_F(ProjectsRootChoice, RootIsKestruneInTheVideosFolderAndOldProjectsMoveIn) {
    const QString old = tmp.filePath("data/kestrune/Projects");
    touch(old + "/p100/project.json");
    const QString expected = home + "/Films/Kestrune";
    // This call both chooses the root and moves the old projects, so the checks on files have to
    // come after it.
    EXPECT_EQ(projectsRoot(), expected);
    EXPECT_TRUE(QFileInfo::exists(expected + "/p100/project.json"));
    EXPECT_FALSE(QFileInfo::exists(old));
    // Chosen once: later changes of the environment do not move it.
    qputenv("HOME", tmp.filePath("elsewhere").toUtf8());
    EXPECT_EQ(projectsRoot(), expected);
}

TEST_F(ProjectsRootChoice, FallsBackToTheDataFolderWhenTheVideosRootCannotBeMade) {
    touch(home + "/Films/Kestrune");  // a plain file where the folder should be
    const QString old = tmp.filePath("data/kestrune/Projects");
    touch(old + "/p100/project.json");
    // The fallback is the folder the old projects are already in, so p100 stays where it is.
    EXPECT_EQ(projectsRoot(), old);
    EXPECT_TRUE(QFileInfo::exists(old + "/p100/project.json"));
}
