/*
 * Checks how ProjectLibrary chooses, opens, renames, deletes, lists and erases projects, using
 * real folders on disk under a temporary directory. A fixture builds an Environment whose clock,
 * secret removal and chat factory are lambdas over its own members, so a test can steer the
 * library and then read back what it did. App-wide services are replaced by one recording fake,
 * while settings, project stores and project folders are the real classes. A typical test lays out
 * project folders first and constructs the library last, because construction already chooses the
 * current project and clears out untouched ones.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/ShareInbox.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/document/ProjectAnalysis.h"

using namespace kestrune;

namespace {

// The clock's starting value, in seconds. A project made at this time is named "p" plus the
// number, so the tests expect "p1700000000".
constexpr qint64 kNow = 1700000000;

/// Records every call the library makes on the app-wide services, in order.
struct FakeServices : RenderQueueService, AnalysisService, ServerLinkService {
    // One list for all three service roles, so a test can check the order of calls across services
    // and not just within one.
    QStringList log;
    QList<QJsonObject> sent;
    // What isOpen() answers. The library sends its forget messages only while this is true.
    bool open = false;

    void renderLatest(ProjectStore& s) override { log << "renderLatest " + s.name(); }
    void reset() override { log << "reset"; }
    void loadVersions(ProjectStore& s) override { log << "loadVersions " + s.name(); }
    void start(ProjectStore& s) override { log << "start " + s.name(); }  // both analysis and link
    bool isOpen() const override { return open; }
    void sendServerMessage(const QJsonObject& m) override { sent << m; }
    // Leaves no trace in the log, so the exact log comparisons say nothing about calls to this or
    // to sendBundle.
    void sendMeta(ProjectStore&) override {}
    void sendBundle() override {}
    void disconnect() override { log << "disconnect"; }
};

// A chat whose state is set by hand: a nonzero item count keeps an otherwise untouched project
// from being removed, and busy is what isWorking() reports.
struct FakeChat : ProjectLibrary::Chat {
    qsizetype items = 0;
    bool busy = false;
    qsizetype itemCount() const override { return items; }
    bool working() const override { return busy; }
};

class ProjectLibraryTest : public ::testing::Test {
protected:
    // The projects root, the inbox container and the shared services are process-wide, so they are
    // redirected here before a test builds a library, and TearDown has to undo each one.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        QDir(tmp.path()).mkpath("root");
        QDir(tmp.path()).mkpath("group");
        setProjectsRootForTesting(root());
        ShareInbox::setContainerForTesting(tmp.filePath("group"));
        defaults = std::make_unique<UserDefaults>(tmp.filePath("defaults.conf"));
        folders = std::make_unique<ProjectFolders>(root());
        AppServices::shared() = {&services, &services, &services};
    }
    // The shared services point at a member of this fixture and would dangle once it is destroyed.
    // Libraries are locals of the test bodies, so they are already gone when this runs.
    void TearDown() override {
        AppServices::shared() = {};
        setProjectsRootForTesting({});
        ShareInbox::setContainerForTesting({});
    }

    QString root() const { return tmp.filePath("root"); }
    QString dir(const QString& name) const { return QDir(root()).filePath(name); }

    // Hands out raw pointers and lambdas that refer to the fixture, so a library built from it
    // must not outlive the test. The first argument stands for the program name, as in a real
    // command line.
    ProjectLibrary::Environment environment(QStringList arguments = {"kestrune"}) {
        ProjectLibrary::Environment env;
        env.arguments = arguments;
        env.defaults = defaults.get();
        env.folders = folders.get();
        // Reads the member at each call rather than copying it, so a test can move time forward
        // after the library has been built.
        env.clock = [this] { return clock; };
        env.removeSecret = [this](const QString& account) { removedSecrets << account; };
        // Starts with no folders outside the projects root to erase; the erase test puts its own
        // temporary ones here.
        env.eraseFolders = QStringList{};
        env.chatFactory = [this](ProjectStore& store) {
            auto chat = std::make_shared<FakeChat>();
            // Keeps a second owner of the chat under the project's name, so a test can change its
            // items or busy state after the library has received it.
            chats[store.name()] = chat;
            return chat;
        };
        return env;
    }

    /// A saved project; `clips` files in its media folder make it touched.
    void makeProject(const QString& name, const QString& updated = "2024-01-01T00:00:00Z", int clips = 0,
                     const QString& title = "Untitled video") {
        QDir().mkpath(dir(name) + "/media");
        // Both values go into the JSON as they are, so a title passed here must not contain quotes
        // or backslashes. Passing them in one arg() call also keeps a "%2" inside the title from
        // being replaced.
        writeFile(dir(name) + "/project.json",
                  QString(R"({"created":"2024-01-01T00:00:00Z","title":"%1","updated":"%2"})")
                      .arg(title, updated)
                      .toUtf8());
        // Files are numbered from zero, so clips = 2 gives clip0.mov and clip1.mov. The bytes are
        // not a real movie; the tests need only the files to be there.
        for (int i = 0; i < clips; ++i) writeFile(dir(name) + QString("/media/clip%1.mov").arg(i), "movie");
    }
    // Creates missing parent folders and replaces an existing file. A failed assertion here ends
    // only this helper and marks the test as failed; the calling test still runs on. The file is
    // flushed and closed when f goes out of scope.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Keeps the order of the summaries, so a comparison with a list checks the sorting as well as
    // the contents.
    static QStringList rowNames(const ProjectLibrary& library) {
        QStringList out;
        for (const auto& s : library.summaries()) out << s.name;
        return out;
    }

    // Declared first and therefore destroyed last, after the settings and folders objects that
    // work on files inside it.
    QTemporaryDir tmp;
    FakeServices services;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectFolders> folders;
    qint64 clock = kNow;
    QStringList removedSecrets;
    QMap<QString, std::shared_ptr<FakeChat>> chats;
};

// Every thumbnail gets the same leading 0, so only its position in the list sets it apart from the
// others.
ClipAnalysis clipWithThumbs(const std::string& id, std::vector<std::string> thumbs) {
    ClipAnalysis clip;
    clip.id = id;
    clip.source = id + ".mov";
    clip.duration = 1;
    for (const auto& t : thumbs) clip.thumbnails.push_back({0, t});
    return clip;
}

}  // namespace

// MARK: - Start-up

TEST_F(ProjectLibraryTest, FirstRunOpensAnUnsavedNewProject) {
    // The root is empty here. The library still needs a current project, so it names one from the
    // clock and lists it, but writes neither project.json nor the stored key.
    ProjectLibrary library(environment());
    EXPECT_EQ(library.current().name(), "p1700000000");
    EXPECT_FALSE(QFileInfo::exists(dir("p1700000000") + "/project.json"));
    EXPECT_FALSE(defaults->contains("currentProject"));
    EXPECT_TRUE(library.atHome());
    EXPECT_EQ(rowNames(library), QStringList{"p1700000000"});
    // The services are pointed at the project by the root view, not here.
    EXPECT_TRUE(services.log.isEmpty());
}

// Each case builds a fresh library over the same three folders and checks which source wins.
TEST_F(ProjectLibraryTest, StartUpChoosesTheProjectByArgumentThenStoredKeyThenFirstListed) {
    // Every project gets a clip because start-up deletes untouched ones; without it, the first
    // case could remove folders that the later cases rely on.
    for (const char* name : {"p1", "p2", "p3"}) makeProject(name, "2024-01-01T00:00:00Z", 1);
    // Asked from the library instead of written down, since the three share one date and the test
    // does not depend on how such ties are listed.
    const QString first = ProjectLibrary::projectNames().first();
    struct Case {
        QStringList arguments;
        const char* stored;
        QString expected;
    };
    const Case cases[] = {
        {{"kestrune", "-project", "p2"}, "p3", "p2"},
        {{"kestrune", "-project", "p2", "-project", "p1"}, "p3", "p2"},  // the first occurrence
        {{"kestrune", "-project", "p9"}, "p3", first},                   // a missing name skips the key
        {{"kestrune", "-project"}, "p3", "p3"},                          // a lone flag is ignored
        {{"kestrune"}, "p3", "p3"},
        {{"kestrune"}, "p9", first},
        {{"kestrune"}, nullptr, first},
    };
    for (const Case& c : cases) {
        // A null stored value means the key must be absent. It has to be removed explicitly, since
        // the same settings object is used by every case.
        if (c.stored)
            defaults->setValue("currentProject", QString(c.stored));
        else
            defaults->remove("currentProject");
        ProjectLibrary library(environment(c.arguments));
        EXPECT_EQ(library.current().name(), c.expected) << c.arguments.join(' ').toStdString();
    }
}

TEST_F(ProjectLibraryTest, StartUpDeletesOnlyUntouchedProjectsOfOurOwn) {
    makeProject("p10", "2024-01-01T00:00:00Z", 1);  // has a clip; saved as current
    makeProject("p11");
    makeProject("p12");
    QDir().mkpath(dir("p13") + "/media");             // made but never saved
    defaults->setValue("currentProject", QString("p10"));

    // Folders that are not ours, or hold more than an untouched project has.
    QDir().mkpath(dir(".git"));
    QDir().mkpath(dir("Notes"));
    // Looks like a project name up to its last letter, so a check of the prefix alone would take
    // it for one.
    QDir().mkpath(dir("p12x"));
    makeProject("p20");
    writeFile(dir("p20") + "/notes.txt", "the user's own");
    makeProject("p21");
    writeFile(dir("p21") + "/project.json.unreadable-1699999999", "a project.json that did not read");
    makeProject("p22");
    // Even an empty hidden file in the media folder counts as content, so the project is kept.
    writeFile(dir("p22") + "/media/.keep", "");
    QDir().mkpath(tmp.filePath("elsewhere/p30/media"));
    // A project name that is a symbolic link to a folder outside the root. Neither the link nor
    // its target may be deleted, and it must not be listed.
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere/p30"), dir("p30")));
    writeFile(dir("p23") + "/project.json", "{broken");  // does not read: the user's work

    // The deletion happens during construction, so every folder above has to be in place by now.
    ProjectLibrary library(environment());
    EXPECT_EQ(library.current().name(), "p10");
    for (const char* gone : {"p11", "p12", "p13"}) EXPECT_FALSE(QFileInfo::exists(dir(gone))) << gone;
    for (const char* kept : {"p10", ".git", "Notes", "p12x", "p20", "p21", "p22", "p23"})
        EXPECT_TRUE(QFileInfo(dir(kept)).isDir()) << kept;
    EXPECT_TRUE(QFileInfo(dir("p30")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath("elsewhere/p30/media")));
    // Folders that are not projects are neither listed nor written into.
    EXPECT_FALSE(QFileInfo::exists(dir("Notes") + "/media"));
    // A media folder here would mean that the library had opened the directory as if it were a
    // project.
    EXPECT_FALSE(QFileInfo::exists(dir(".git") + "/media"));
    EXPECT_FALSE(rowNames(library).contains("Notes"));
    EXPECT_FALSE(rowNames(library).contains("p30"));
}

// MARK: - Open, new, rename, delete

TEST_F(ProjectLibraryTest, OpeningPointsTheServicesAtTheProjectInOrder) {
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    makeProject("p2", "2024-01-02T00:00:00Z", 1);
    writeFile(dir("p2") + "/edit.json", "{}");
    defaults->setValue("currentProject", QString("p1"));
    ProjectLibrary library(environment());
    // Attached after construction, so the choice made at start-up is not counted.
    QSignalSpy currentSpy(&library, &ProjectLibrary::currentChanged);

    ASSERT_TRUE(library.open(QString("p2")));
    EXPECT_EQ(currentSpy.count(), 1);
    EXPECT_EQ(defaults->string("currentProject"), "p2");
    // Comparing the whole list also proves that renderLatest has not run when open() returns. Both
    // start calls log the same text, so only their places around "disconnect" tell them apart.
    EXPECT_EQ(services.log, (QStringList{"reset", "loadVersions p2", "start p2", "disconnect", "start p2"}));
    // The catch-up render is started, not awaited.
    QCoreApplication::processEvents();
    EXPECT_EQ(services.log.last(), "renderLatest p2");

    // Opening the open store again reconnects but changes no current project.
    services.log.clear();
    library.open(library.currentShared());
    EXPECT_EQ(currentSpy.count(), 1);
    EXPECT_TRUE(services.log.contains("disconnect"));

    // A name without a project is refused, and the open project stays as it was.
    EXPECT_FALSE(library.open(QString("p404")));
    EXPECT_EQ(library.current().name(), "p2");
}

// Goes through the same steps twice: first with an untouched project that has no chat, which is
// removed, then with one whose chat holds two items, which stays.
TEST_F(ProjectLibraryTest, OpeningAnotherProjectRemovesTheUntouchedOneUnlessItsChatHasItems) {
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    ProjectLibrary library(environment());
    clock = kNow;
    library.newProject();
    const QString a = library.current().name();
    // Unlike the project of a first run, one made by newProject() is written to disk at once.
    ASSERT_TRUE(QFileInfo::exists(dir(a) + "/project.json"));
    library.open(QString("p1"));
    EXPECT_FALSE(QFileInfo::exists(dir(a)));

    // Moves the clock so that the second project gets a different name from the first.
    clock = kNow + 100;
    library.newProject();
    const QString b = library.current().name();
    auto chat = library.chat(library.current());
    // The factory fills the chats map only when a chat is asked for, so this must hold before
    // chats[b] is dereferenced below.
    ASSERT_NE(chat, nullptr);
    chats[b]->items = 2;
    library.open(QString("p1"));
    EXPECT_TRUE(QFileInfo::exists(dir(b)));
    // A second store object for the same project gets the same chat, so chats are found by project
    // name and not by store.
    ProjectStore kept(b);
    EXPECT_EQ(library.chat(kept), chat);
}

// The clock stands still between the two calls. The name p1700000000 is already taken by the first
// project, so the second gets p1700000001.
TEST_F(ProjectLibraryTest, NewProjectsInTheSameSecondGetTheirOwnFolders) {
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    ProjectLibrary library(environment());
    library.newProject();
    const QString first = library.current().name();
    library.current().setTitle("Kept");  // touched, so the next open keeps it
    library.current().save();
    library.newProject();
    const QString second = library.current().name();
    EXPECT_EQ(first, "p1700000000");
    EXPECT_EQ(second, "p1700000001");
    EXPECT_TRUE(QFileInfo::exists(dir(first) + "/project.json"));
    EXPECT_TRUE(QFileInfo::exists(dir(second) + "/project.json"));
}

TEST_F(ProjectLibraryTest, RenameSavesTheNewTitle) {
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    makeProject("p2", "2024-01-02T00:00:00Z", 1, "Old");
    defaults->setValue("currentProject", QString("p1"));
    ProjectLibrary library(environment());
    // p2 is not open, so its new title is read back from disk through a fresh store. Spaces around
    // the title are trimmed.
    EXPECT_TRUE(library.rename("p2", "  Beach day "));
    EXPECT_EQ(ProjectStore("p2").title(), "Beach day");
    EXPECT_TRUE(library.rename("p1", "Open one"));
    EXPECT_EQ(library.current().title(), "Open one");
    // Nothing is left of this title after trimming, so the rename is refused and the old title
    // stays.
    EXPECT_FALSE(library.rename("p2", "   "));
    EXPECT_FALSE(library.rename("p9", "Nope"));
    EXPECT_EQ(ProjectStore("p2").title(), "Beach day");
}

TEST_F(ProjectLibraryTest, DeletingTheOpenProjectOpensTheNewestOther) {
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    makeProject("p2", "2024-03-01T00:00:00Z", 1);
    makeProject("p3", "2024-02-01T00:00:00Z", 1);
    defaults->setValue("currentProject", QString("p3"));
    ProjectLibrary library(environment());
    // Rows run from the newest update to the oldest: March, February, January.
    EXPECT_EQ(rowNames(library), (QStringList{"p2", "p3", "p1"}));
    // The library starts at home, so it has to leave first for the return on deletion to show.
    library.setAtHome(false);
    services.open = true;

    library.deleteProject("p3");
    EXPECT_TRUE(library.atHome());
    EXPECT_FALSE(QFileInfo::exists(dir("p3")));
    EXPECT_EQ(library.current().name(), "p2");
    ASSERT_EQ(services.sent.size(), 1);
    EXPECT_EQ(services.sent[0], (QJsonObject{{"type", "forgetProject"}, {"project", "p3"}}));

    // Without a connection nothing is sent.
    services.open = false;
    // p1 is not the open project, so its deletion leaves p2 open and as the only row.
    library.deleteProject("p1");
    EXPECT_EQ(services.sent.size(), 1);
    EXPECT_EQ(rowNames(library), QStringList{"p2"});
}

TEST_F(ProjectLibraryTest, DeletingTheOnlyProjectMakesANewOne) {
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    // With no stored key and only one project on disk, p1 is the open project, and deleting it
    // leaves nothing to fall back on.
    ProjectLibrary library(environment());
    library.deleteProject("p1");
    EXPECT_EQ(library.current().name(), "p1700000000");
    EXPECT_EQ(rowNames(library), QStringList{"p1700000000"});
    // A name that is not a project's deletes nothing.
    QDir().mkpath(dir("Notes"));
    library.deleteProject("Notes");
    // Joined to the root as a path, this would mean the folder that contains every project.
    library.deleteProject("..");
    EXPECT_TRUE(QFileInfo::exists(dir("Notes")));
    EXPECT_TRUE(QFileInfo::exists(root()));
}

// MARK: - Rows

TEST_F(ProjectLibraryTest, SummaryRows) {
    makeProject("p1", "2024-01-01T00:00:00Z", 2, "Trip");
    // The row should take the first thumbnail of the first clip, a_00.50.jpg. No picture or render
    // is written to disk, so the expected paths come from the JSON files alone.
    ProjectAnalysis analysis(1, ProjectAnalysis::Clock::now(),
                             {clipWithThumbs("a", {"thumbs/a_00.50.jpg", "thumbs/a_01.00.jpg"}),
                              clipWithThumbs("b", {"thumbs/b_00.50.jpg"})});
    writeFile(dir("p1") + "/analysis.json", QByteArray::fromStdString(analysis.text()));
    // The newest version comes first in the list, so v2.mp4 is the latest render.
    writeFile(dir("p1") + "/renders/versions.json", R"([{"file":"v2.mp4"},{"file":"v1.mp4"}])");

    makeProject("p2", "2024-01-02T00:00:00Z", 1);
    // The first clip has no thumbnail but the second does, which shows whether the search goes
    // past the first clip.
    ProjectAnalysis noThumbs(1, ProjectAnalysis::Clock::now(),
                             {clipWithThumbs("a", {}), clipWithThumbs("b", {"thumbs/b_00.50.jpg"})});
    writeFile(dir("p2") + "/analysis.json", QByteArray::fromStdString(noThumbs.text()));
    writeFile(dir("p2") + "/renders/versions.json", R"([{"file":"v1.mp4"},{"nofile":1}])");

    makeProject("p3", "2024-01-03T00:00:00Z", 1);
    // This path climbs out of p3 into a neighbouring project, so the row must show no picture.
    ProjectAnalysis escaping(1, ProjectAnalysis::Clock::now(), {clipWithThumbs("a", {"../p1/thumbs/x.jpg"})});
    writeFile(dir("p3") + "/analysis.json", QByteArray::fromStdString(escaping.text()));

    // Opens p1 by argument, because the last check changes the title of the open project without
    // saving it.
    ProjectLibrary library(environment({"kestrune", "-project", "p1"}));
    const auto row = library.summary("p1");
    EXPECT_EQ(row.title, "Trip");
    EXPECT_EQ(row.clips, 2);
    EXPECT_EQ(row.thumb, dir("p1") + "/thumbs/a_00.50.jpg");
    EXPECT_EQ(row.versions, 2);
    EXPECT_EQ(row.latestRender, dir("p1") + "/renders/v2.mp4");
    EXPECT_EQ(row.updated, QDateTime::fromString("2024-01-01T00:00:00Z", Qt::ISODate));

    const auto second = library.summary("p2");
    EXPECT_FALSE(second.thumb);  // later clips are not looked at
    EXPECT_EQ(second.versions, 0);  // a list with an entry that does not read counts as empty
    EXPECT_FALSE(second.latestRender);
    EXPECT_FALSE(library.summary("p3").thumb);

    // The open project's row shows its unsaved state.
    library.current().setTitle("Unsaved title");
    EXPECT_EQ(library.summary("p1").title, "Unsaved title");
}

TEST_F(ProjectLibraryTest, RowsShowNoPictureOrMovieThatLinksOutOfTheirProject) {
    // Outside the projects: a picture and a movie that a row must never show.
    writeFile(tmp.path() + "/outside/x.jpg", "jpeg");
    writeFile(tmp.path() + "/outside/v.mp4", "movie");
    writeFile(tmp.path() + "/outside/versions.json", R"([{"file":"v.mp4"}])");
    // Creates only the parent folder, since the link itself must not exist yet. QFile::link takes
    // the target first and the place of the link second.
    const auto linked = [](const QString& target, const QString& link) {
        QDir().mkpath(QFileInfo(link).absolutePath());
        ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
    };

    // The thumbnails folder and a version's movie linked out.
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    // The path looks like an ordinary one inside the project, and the picture can be reached
    // through the link. It has to be turned down for where it leads, not for how it is written.
    ProjectAnalysis analysis(1, ProjectAnalysis::Clock::now(), {clipWithThumbs("a", {"thumbs/x.jpg"})});
    writeFile(dir("p1") + "/analysis.json", QByteArray::fromStdString(analysis.text()));
    linked(tmp.path() + "/outside", dir("p1") + "/thumbs");
    writeFile(dir("p1") + "/renders/versions.json", R"([{"file":"v.mp4"}])");
    // The renders folder is a real one here, made by the line before; only the movie in it leads
    // outside.
    linked(tmp.path() + "/outside/v.mp4", dir("p1") + "/renders/v.mp4");
    // The renders folder itself linked out.
    makeProject("p2", "2024-01-01T00:00:00Z", 1);
    linked(tmp.path() + "/outside", dir("p2") + "/renders");
    // A version's file that is no plain name.
    makeProject("p3", "2024-01-01T00:00:00Z", 1);
    // This movie exists inside the project, so it is refused for the folder in its name alone.
    writeFile(dir("p3") + "/renders/versions.json", R"([{"file":"sub/v.mp4"}])");
    writeFile(dir("p3") + "/renders/sub/v.mp4", "movie");

    ProjectLibrary library(environment({"kestrune", "-project", "p1"}));
    for (const QString& name : {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")}) {
        SCOPED_TRACE(name.toStdString());
        const auto row = library.summary(name);
        EXPECT_FALSE(row.thumb);
        EXPECT_FALSE(row.latestRender);
    }
    EXPECT_EQ(library.summary("p2").versions, 0);  // a list read from outside is not the project's
}

// MARK: - Chats

TEST_F(ProjectLibraryTest, ChatsLastForTheRunAndTellWhetherATurnRuns) {
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    makeProject("p2", "2024-01-01T00:00:00Z", 1);
    ProjectLibrary library(environment({"kestrune", "-project", "p1"}));
    // Asking about a project whose chat has not been made yet answers false.
    EXPECT_FALSE(library.isWorking("p1"));
    auto chat = library.chat(library.current());
    EXPECT_EQ(library.chat(library.current()), chat);
    chats["p1"]->busy = true;
    EXPECT_TRUE(library.isWorking("p1"));
    library.open(QString("p2"));
    // The temporary store lives until the end of this statement, long enough for the lookup by
    // name.
    EXPECT_EQ(library.chat(*std::make_unique<ProjectStore>("p1")), chat);  // opening another keeps it

    ProjectLibrary::Environment bare = environment();
    // Without a factory there are no chats: chat() gives null, and isWorking() has to cope with
    // that.
    bare.chatFactory = nullptr;
    ProjectLibrary without(bare);
    EXPECT_EQ(without.chat(without.current()), nullptr);
    EXPECT_FALSE(without.isWorking(without.current().name()));
}

// MARK: - Erase

TEST_F(ProjectLibraryTest, EraseEmptiesOnlyTheProgramsFolders) {
    // Runs the erase twice, first keeping the connection settings and then removing them too,
    // since the flag decides whether settings and secrets go.
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    auto folder = folders->create("Trips");
    folders->move("p1", folder.id);
    // A loose file in the projects root goes as well; the root must hold only the new project
    // afterwards.
    writeFile(root() + "/README.md", "guide");

    // The program's own cache and documents folders, and folders of the user beside them.
    const QString cache = tmp.filePath("cache/kestrune"), documents = tmp.filePath("data/kestrune/Documents");
    writeFile(cache + "/caption-styles.json", "[]");
    writeFile(cache + "/zf-frames/1080x1920/a.kvf", "KVF1");
    writeFile(documents + "/render-report.json", "{}");
    writeFile(tmp.filePath("cache/otherprogram/keep"), "x");
    writeFile(tmp.filePath("Documents/letter.txt"), "x");
    // Lies in the same parent folder as the documents folder, so erasing one level too high would
    // remove it.
    writeFile(tmp.filePath("data/kestrune/group/projects.json"), "[]");
    writeFile(tmp.filePath("outside/precious"), "x");
    // A link inside an erased folder: the link must go, while the file it leads to must stay.
    ASSERT_TRUE(QFile::link(tmp.filePath("outside"), cache + "/link"));

    defaults->setValue("currentProject", QString("p1"));
    for (const char* key : {"uiStyle", "relayURL", "connectorURL", "phoneToken"})
        defaults->setValue(key, QString("v"));

    ProjectLibrary::Environment env = environment();
    env.eraseFolders = QStringList{cache, documents};
    ProjectLibrary library(env);
    // Holding the old chat keeps it alive through the erase, so the later comparison cannot match
    // by chance through a reused address.
    auto chat = library.chat(library.current());
    services.open = true;
    // Five seconds later, so the project made by the erase is p1700000005 and cannot be mistaken
    // for an earlier one.
    clock = kNow + 5;
    library.eraseEverything(false);

    EXPECT_EQ(services.sent.first(), (QJsonObject{{"type", "forget"}}));
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"p1700000005"});
    EXPECT_TRUE(QDir(cache).exists());
    // The folder itself remains but is empty. Hidden and system entries are included so that
    // leftovers such as a dangling link would be noticed.
    EXPECT_TRUE(QDir(cache).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System));
    EXPECT_TRUE(QDir(documents).isEmpty());
    for (const char* kept : {"cache/otherprogram/keep", "Documents/letter.txt", "data/kestrune/group/projects.json",
                             "outside/precious"})
        EXPECT_TRUE(QFileInfo::exists(tmp.filePath(kept))) << kept;
    EXPECT_TRUE(folders->folders().isEmpty());
    EXPECT_TRUE(folders->placement().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root() + "/folders.json"));
    EXPECT_EQ(library.current().name(), "p1700000005");
    EXPECT_EQ(defaults->string("currentProject"), "p1700000005");  // the new project was opened
    EXPECT_EQ(defaults->string("relayURL"), "v");
    EXPECT_EQ(defaults->string("connectorURL"), "v");
    EXPECT_TRUE(removedSecrets.isEmpty());
    EXPECT_NE(library.chat(library.current()), chat);

    // Adds the keys that were not set before the first erase, so the absence checks below test
    // real removals.
    for (const char* key : {"identityURL", "linkHost", "aiConsent.v1", "localConnection", "keepChats", "firstName"})
        defaults->setValue(key, QString("v"));
    library.eraseEverything(true);
    for (const char* key : {"uiStyle", "relayURL", "connectorURL", "identityURL", "linkHost", "phoneToken",
                            "aiConsent.v1", "localConnection", "keepChats", "firstName"})
        EXPECT_FALSE(defaults->contains(key)) << key;
    // The accounts must be removed in this order. phoneToken is both a settings key and a secret,
    // and both have to go.
    EXPECT_EQ(removedSecrets, (QStringList{"relayToken", "phoneToken", "localConnectionKey"}));
}

// Only looks at the default paths and erases nothing. Each must end in a name of the program's
// own, never in a shared folder.
TEST_F(ProjectLibraryTest, DefaultEraseFoldersAreTheProgramsOwn) {
    const QStringList list = ProjectLibrary::eraseFolders();
    ASSERT_EQ(list.size(), 3);
    EXPECT_TRUE(list[0].endsWith("/kestrune")) << list[0].toStdString();
    EXPECT_TRUE(list[1].endsWith("/kestrune/Documents")) << list[1].toStdString();
    EXPECT_TRUE(QFileInfo(list[2]).fileName().startsWith("kestrune-")) << list[2].toStdString();
    for (const QString& path : list) {
        // Guards against a list entry that collapses to the whole home or temporary folder, whose
        // contents an erase would then remove.
        EXPECT_NE(QDir::cleanPath(path), QDir::cleanPath(QDir::homePath()));
        EXPECT_NE(QDir::cleanPath(path), QDir::cleanPath(QDir::tempPath()));
    }
}

// MARK: - Observed fields

TEST_F(ProjectLibraryTest, EqualAssignmentsNotifyNoObserver) {
    // The library starts at home and without a request, so the first two assignments change
    // nothing. Of the two chat requests only the first is a change, which gives one signal in
    // total.
    ProjectLibrary library(environment());
    QSignalSpy home(&library, &ProjectLibrary::atHomeChanged);
    QSignalSpy request(&library, &ProjectLibrary::requestChanged);
    library.setAtHome(true);
    library.setRequest(std::nullopt);
    library.setRequest(MacRequest::chat);
    library.setRequest(MacRequest::chat);
    EXPECT_EQ(home.count(), 0);
    EXPECT_EQ(request.count(), 1);
}
