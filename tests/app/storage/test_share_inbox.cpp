/*
 * Checks the folder through which a separate share program and the app exchange data. In one
 * direction the library publishes projects.json and thumbnails there; in the other, ShareInbox
 * reads hand-off folders from inbox, claims them, copies their files into projects and removes
 * them. The fixture builds both sides on disk in one temporary directory, with the projects under
 * root and the exchange folder under group. Tests lay out the files, then open a library, which
 * publishes as it starts, and then run importPending to the end.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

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

class ShareInboxTest : public ::testing::Test {
protected:
    // The projects root, the container and the shared services belong to the whole process, so
    // they are set here before any test opens a library. The group folder itself is not created,
    // which the test without an inbox relies on.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        QDir(tmp.path()).mkpath("root");
        setProjectsRootForTesting(tmp.filePath("root"));
        ShareInbox::setContainerForTesting(group());
        defaults = std::make_unique<UserDefaults>(tmp.filePath("defaults.conf"));
        folders = std::make_unique<ProjectFolders>(tmp.filePath("root"));
        AppServices::shared() = {};
    }
    void TearDown() override {
        setProjectsRootForTesting({});
        ShareInbox::setContainerForTesting({});
    }

    QString group() const { return tmp.filePath("group"); }
    QString dir(const QString& name) const { return tmp.filePath("root/" + name); }

    // The library gets plain pointers to the fixture's defaults and folders, and its clock reads
    // the fixture's member at each call. It must therefore not outlive the fixture; the tests hold
    // it in a local variable, which ends before TearDown.
    std::unique_ptr<ProjectLibrary> library(QStringList arguments = {"kestrune"}) {
        ProjectLibrary::Environment env;
        env.arguments = arguments;
        env.defaults = defaults.get();
        env.folders = folders.get();
        env.clock = [this] { return clock; };
        env.eraseFolders = QStringList{};
        return std::make_unique<ProjectLibrary>(env);
    }

    // With the default title and settings and no clips, the project counts as untouched. The
    // updated text decides its place in the published list. Settings are inserted as raw JSON, so
    // the caller must pass a valid object.
    void makeProject(const QString& name, const QString& updated, int clips = 0,
                     const QString& title = "Untitled video", const QString& settings = "{}") {
        QDir().mkpath(dir(name) + "/media");
        writeFile(dir(name) + "/project.json",
                  QString(R"({"created":"2024-01-01T00:00:00Z","settings":%3,"title":"%1","updated":"%2"})")
                      .arg(title, updated, settings)
                      .toUtf8());
        for (int i = 0; i < clips; ++i) writeFile(dir(name) + QString("/media/clip%1.mov").arg(i), "movie");
    }
    // Ties a picture to clip0 through analysis.json, so the project needs at least one clip from
    // makeProject. The thumbnail path in the analysis is relative to the project folder, and the
    // picture is written to that same place.
    void setThumb(const QString& name, const QByteArray& picture) {
        ClipAnalysis clip;
        clip.id = "clip0";
        clip.source = "clip0.mov";
        clip.thumbnails.push_back({0.5, "thumbs/clip0_00.50.jpg"});
        ProjectAnalysis analysis(1, ProjectAnalysis::Clock::now(), {clip});
        writeFile(dir(name) + "/analysis.json", QByteArray::fromStdString(analysis.text()));
        writeFile(dir(name) + "/thumbs/clip0_00.50.jpg", picture);
    }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty, so a missing file and an empty one look alike
    // to the caller.
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Keeps the order of the file, since that order is part of what is tested.
    QStringList publishedNames() const {
        QStringList out;
        for (const auto& v : QJsonDocument::fromJson(readFile(group() + "/projects.json")).array())
            out << v.toObject()["name"].toString();
        return out;
    }
    /// A hand-off folder as the share program leaves it.
    QString handOff(const QString& folder, const QByteArray& manifest, const QStringList& files = {}) {
        const QString path = group() + "/inbox/" + folder;
        QDir().mkpath(path);
        // A null array means that no manifest is written at all, which is one of the broken
        // hand-offs below. An empty but non-null array would still create the file.
        if (!manifest.isNull()) writeFile(path + "/manifest.json", manifest);
        for (const QString& f : files) writeFile(path + "/" + f, "bytes of " + f.toUtf8());
        return path;
    }

    // Members are destroyed in reverse order, so the directory declared first is deleted last,
    // after the two objects that work with files in it.
    QTemporaryDir tmp;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectFolders> folders;
    // Stands still during every test, so the names of new projects, which are made from this
    // number, can be predicted.
    qint64 clock = 1700000000;
};

QStringList fileNames(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << QFileInfo(p).fileName();
    return out;
}

}  // namespace

// MARK: - Publishing

TEST_F(ShareInboxTest, PublishesTouchedProjectsNewestFirst) {
    // p2 to p5 each differ from a new project in a single way: a clip, a title, settings or a
    // rendered version. One such difference is enough to be published. p1 has none and is left
    // out, even though it is the open project.
    makeProject("p1", "2024-01-01T00:00:00Z");                         // untouched
    makeProject("p2", "2024-01-02T00:00:00Z", 1);                      // a clip
    makeProject("p3", "2024-01-03T00:00:00Z", 0, "Named");             // a title
    makeProject("p4", "2024-01-04T00:00:00Z", 0, "Untitled video", R"({"noMedia":true})");
    makeProject("p5", "2024-01-05T00:00:00Z");                         // a rendered version
    writeFile(dir("p5") + "/renders/versions.json", R"([{"file":"v1.mp4"}])");
    auto lib = library({"kestrune", "-project", "p1"});
    EXPECT_EQ(publishedNames(), (QStringList{"p5", "p4", "p3", "p2"}));

    const QJsonArray list = QJsonDocument::fromJson(readFile(group() + "/projects.json")).array();
    EXPECT_EQ(list[2].toObject(), (QJsonObject{{"name", "p3"}, {"title", "Named"},
                                               {"updated", "2024-01-03T00:00:00Z"}, {"clips", 0}}));
    // Keys are sorted, the slash is escaped and the time has whole seconds; second 0 gives
    // 1970-01-01T00:00:00Z.
    EXPECT_EQ(ShareInbox::encodeProjects({{"p2", "a/b", QDateTime::fromSecsSinceEpoch(0, Qt::UTC), 3}}),
              R"([{"clips":3,"name":"p2","title":"a\/b","updated":"1970-01-01T00:00:00Z"}])");
}

TEST_F(ShareInboxTest, WithOnlyUntouchedProjectsTheListIsEmpty) {
    makeProject("p1", "2024-01-01T00:00:00Z");
    auto lib = library();
    // The list is written even when nothing qualifies, so its reader finds an empty array and not
    // a missing file.
    EXPECT_EQ(readFile(group() + "/projects.json"), "[]");
    EXPECT_TRUE(QDir(group() + "/thumbs").exists());
}

TEST_F(ShareInboxTest, ThumbnailsAreCopiedOnceAndNeverReplaced) {
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    makeProject("p2", "2024-01-02T00:00:00Z", 1);  // no thumbnail
    setThumb("p1", "first picture");
    auto lib = library({"kestrune", "-project", "p2"});
    EXPECT_EQ(readFile(group() + "/thumbs/p1.jpg"), "first picture");
    EXPECT_FALSE(QFileInfo::exists(group() + "/thumbs/p2.jpg"));

    // The source picture changes and refresh() publishes again, yet the copy in the group folder
    // keeps its first content: an existing p1.jpg is left alone.
    writeFile(dir("p1") + "/thumbs/clip0_00.50.jpg", "second picture");
    lib->refresh();
    EXPECT_EQ(readFile(group() + "/thumbs/p1.jpg"), "first picture");
}

// MARK: - Reading the inbox

TEST_F(ShareInboxTest, PendingItemsComeOldestFirstWithTheirFilesByName) {
    // The folder names run against the dates: zzz is the oldest at second 1, mmm follows at 3 and
    // aaa at 5. Sorting by name would give the opposite order. The hidden file in zzz must not
    // appear among its files.
    handOff("zzz", R"({"created":"2024-05-01T10:00:01Z","project":"p1"})", {"b.mov", ".hidden", "a.jpg"});
    handOff("aaa", R"({"created":"2024-05-01T10:00:05Z","project":null,"extra":1})", {"c.m4a"});
    handOff("mmm", R"({"created":"2024-05-01T12:00:03+02:00"})");  // 10:00:03 UTC, no files
    // A sub-folder and a link are not shared files.
    QDir().mkpath(group() + "/inbox/zzz/folder");
    // The link has a picture's name but leads to a file outside the inbox, which must not be
    // brought in with the shared files.
    writeFile(tmp.filePath("secret"), "private");
    ASSERT_TRUE(QFile::link(tmp.filePath("secret"), group() + "/inbox/zzz/link.jpg"));

    const auto items = ShareInbox::pending();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(QFileInfo(items[0].dir).fileName(), "zzz");
    EXPECT_EQ(items[0].manifest.project, "p1");
    EXPECT_EQ(fileNames(items[0].files), (QStringList{"a.jpg", "b.mov"}));
    EXPECT_EQ(QFileInfo(items[1].dir).fileName(), "mmm");
    EXPECT_TRUE(items[1].files.isEmpty());
    EXPECT_EQ(QFileInfo(items[2].dir).fileName(), "aaa");
    // A null project reads the same as an absent one: the hand-off names no target.
    EXPECT_FALSE(items[2].manifest.project);
}

TEST_F(ShareInboxTest, FileNamesSortByCanonicalForm) {
    // Names compare by their Unicode scalars in composed form: "é" (U+00E9) after "f", whether the name on
    // disk holds it precomposed or as "e" and a combining accent.
    handOff("h", R"({"created":"2024-05-01T10:00:01Z"})",
            {QString::fromUtf8("f.jpg"), QString::fromUtf8("e\u0301b.jpg"), QString::fromUtf8("\u00e9a.jpg"),
             QString::fromUtf8("e.jpg")});
    const auto item = ShareInbox::readItem(group() + "/inbox/h");
    ASSERT_TRUE(item);
    QStringList names;
    // Composed here so that the expected list holds whichever form the disk gives back. Sorting
    // the raw names would put "e" plus accent plus "b.jpg" before "f.jpg", since its first unit is
    // a plain "e". In composed form it starts with U+00E9 and comes last.
    for (const QString& n : fileNames(item->files)) names << n.normalized(QString::NormalizationForm_C);
    EXPECT_EQ(names, (QStringList{"e.jpg", "f.jpg", QString::fromUtf8("\u00e9a.jpg"), QString::fromUtf8("\u00e9b.jpg")}));
}

TEST_F(ShareInboxTest, HandOffsWithoutAUsableManifestStayAndAreSkipped) {
    const QByteArray broken[] = {
        QByteArray(),                                    // no manifest.json
        R"({"project":"p1"})",                           // no created
        R"({"created":"yesterday"})",                    // not a date
        R"({"created":"2024-05-01T10:00:01.500Z"})",     // fractions are not the share program's form
        R"({"created":"2024-05-01T10:00:01Z","project":3})",
        R"(["2024-05-01T10:00:01Z"])",
    };
    // Counts while naming, so after the loop n is the number of folders bad0 to bad5 and the check
    // below covers each one.
    int n = 0;
    for (const QByteArray& manifest : broken) handOff(QString("bad%1").arg(n++), manifest, {"a.jpg"});
    writeFile(group() + "/inbox/plain-file", "not a folder");
    EXPECT_TRUE(ShareInbox::pending().isEmpty());

    // An import over these folders must change nothing on either side: they stay in the inbox, and
    // the project keeps its single clip even though each folder holds an a.jpg.
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    auto lib = library();
    QCoro::waitFor(ShareInbox::importPending(*lib));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(QFileInfo::exists(group() + QString("/inbox/bad%1").arg(i)));
    EXPECT_EQ(lib->current().clips().size(), 1);
}

TEST_F(ShareInboxTest, NoInboxReadsAsEmpty) {
    // Neither the inbox nor the group folder around it exists at this point; that gives an empty
    // list, not an error.
    EXPECT_TRUE(ShareInbox::pending().isEmpty());
}

// MARK: - Importing

TEST_F(ShareInboxTest, ImportGoesToTheNamedProjectAndRemovesTheHandOff) {
    makeProject("p1", "2024-01-01T00:00:00Z", 1);
    makeProject("p2", "2024-01-02T00:00:00Z", 1);
    auto lib = library({"kestrune", "-project", "p1"});
    // The hand-offs are worked through by date, first h1 into the open p1 and then h2 into p2. p2
    // is therefore the open project at the end, with its one clip plus two new ones.
    const QString open = handOff("h1", R"({"created":"2024-05-01T10:00:01Z","project":"p1"})", {"a.jpg"});
    const QString other = handOff("h2", R"({"created":"2024-05-01T10:00:02Z","project":"p2"})", {"b.mov", "c.wav"});

    QCoro::waitFor(ShareInbox::importPending(*lib));
    EXPECT_FALSE(QFileInfo::exists(open));
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_FALSE(lib->atHome());
    EXPECT_EQ(lib->current().name(), "p2");
    EXPECT_EQ(lib->current().clips().size(), 3);
    EXPECT_EQ(readFile(dir("p2") + "/media/c.wav"), "bytes of c.wav");
    // p1 is no longer open, so a new store reads its folder: one clip from before plus a.jpg.
    EXPECT_EQ(ProjectStore("p1").clips().size(), 2);
    // Copied, never moved: the originals went with the hand-off folder only.
    EXPECT_EQ(readFile(dir("p1") + "/media/a.jpg"), "bytes of a.jpg");
}

TEST_F(ShareInboxTest, AMissingProjectSendsTheFilesToAnUntouchedOpenProjectElseToNewOnes) {
    auto lib = library();  // a new, untouched project is open
    const QString first = lib->current().name();
    // p42 does not exist. The files are not refused but go to the open project, because that one
    // is still untouched.
    handOff("h1", R"({"created":"2024-05-01T10:00:01Z","project":"p42"})", {"a.jpg"});
    QCoro::waitFor(ShareInbox::importPending(*lib));
    EXPECT_EQ(lib->current().name(), first);
    EXPECT_EQ(lib->current().clips().size(), 1);

    // Two hand-offs for new videos in the same second, while the open project holds media: two projects.
    handOff("h2", R"({"created":"2024-05-01T10:00:02Z"})", {"b.jpg"});
    // The clock never moves, so both new projects would ask for the same name. Each takes the next
    // free number instead, 1700000001 and then 1700000002. h3 does not join h2's project, because
    // that one holds media by then.
    handOff("h3", R"({"created":"2024-05-01T10:00:03Z"})", {"c.jpg"});
    QCoro::waitFor(ShareInbox::importPending(*lib));
    const QStringList names = ProjectLibrary::projectNames();
    EXPECT_EQ(names.size(), 3);
    EXPECT_TRUE(QFileInfo::exists(dir("p1700000001") + "/media/b.jpg"));
    EXPECT_TRUE(QFileInfo::exists(dir("p1700000002") + "/media/c.jpg"));
    EXPECT_EQ(lib->current().name(), "p1700000002");
    EXPECT_TRUE(ShareInbox::pending().isEmpty());
}

// Start-up, the link and the window becoming active may all ask at once: every shared file is imported
// once, and a hand-off is claimed before it is read.
TEST_F(ShareInboxTest, ImportsAskedForTogetherImportEachHandOffOnce) {
    makeProject("p1", "2024-01-01T00:00:00Z", 0);
    auto lib = library({"kestrune", "-project", "p1"});
    handOff("h1", R"({"created":"2024-05-01T10:00:01Z","project":"p1"})", {"a.jpg", "b.jpg"});
    handOff("h2", R"({"created":"2024-05-01T10:00:02Z","project":"p1"})", {"c.jpg"});

    // The first run is started but not awaited, so the second call meets it while it may still be
    // working. first is awaited further down, before lib goes away, so that no unfinished run is
    // left holding the library.
    auto first = ShareInbox::importPending(*lib);
    auto second = ShareInbox::importPending(*lib);
    QCoro::waitFor(second);
    // A hand-off arriving while the first run works is picked up by it.
    handOff("h3", R"({"created":"2024-05-01T10:00:03Z","project":"p1"})", {"d.jpg"});
    QCoro::waitFor(ShareInbox::importPending(*lib));
    QCoro::waitFor(first);

    QStringList files;
    // Reading the clips from a new store shows what is on disk. A file imported twice would add a
    // fifth entry.
    const ProjectStore stored("p1");
    for (const ImportedClip& clip : stored.clips()) files << QFileInfo(clip.file).fileName();
    files.sort();
    EXPECT_EQ(files, (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    // Hidden entries are included because a claimed hand-off has a name starting with a dot and
    // would otherwise be overlooked.
    EXPECT_TRUE(QDir(group() + "/inbox").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ShareInboxTest, SignedOutTheHandOffsWaitForTheNextSignIn) {
    makeProject("p1", "2024-01-01T00:00:00Z", 0);
    auto lib = library({"kestrune", "-project", "p1"});
    const QString path = handOff("h1", R"({"created":"2024-05-01T10:00:01Z","project":"p1"})", {"a.jpg"});
    bool signedIn = false;
    // The function passed in is asked whether importing is allowed. While it says no, the hand-off
    // keeps its place and its files, so a later run can still take it.
    QCoro::waitFor(ShareInbox::importPending(*lib, [&] { return signedIn; }));
    EXPECT_TRUE(QFileInfo::exists(path + "/a.jpg"));
    EXPECT_TRUE(lib->current().clips().isEmpty());

    signedIn = true;
    QCoro::waitFor(ShareInbox::importPending(*lib, [&] { return signedIn; }));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(lib->current().clips().size(), 1);
}

// A run that ended mid-way (the program quit) leaves its claimed hand-off: the next run imports it, also when
// this process has already looked at another inbox.
TEST_F(ShareInboxTest, AHandOffClaimedByARunThatNeverFinishedIsImportedNextTime) {
    makeProject("p1", "2024-01-01T00:00:00Z", 0);
    auto lib = library({"kestrune", "-project", "p1"});
    // This run uses up anything done once per process before the inbox under test is looked at.
    // Taking back abandoned hand-offs must thus depend on the container, not on the process alone.
    ShareInbox::setContainerForTesting(tmp.filePath("other group"));
    QCoro::waitFor(ShareInbox::importPending(*lib));
    ShareInbox::setContainerForTesting(group());
    handOff(".importing-h1", R"({"created":"2024-05-01T10:00:01Z","project":"p1"})", {"a.jpg"});
    // The prefix .importing- marks a claimed hand-off. pending() leaves those out, so the import
    // that follows has to find this one in another way.
    EXPECT_TRUE(ShareInbox::pending().isEmpty());
    QCoro::waitFor(ShareInbox::importPending(*lib));
    EXPECT_EQ(lib->current().clips().size(), 1);
}

TEST_F(ShareInboxTest, AHandOffAnotherProgramIsImportingIsLeftToIt) {
    makeProject("p1", "2024-01-01T00:00:00Z", 0);
    auto lib = library({"kestrune", "-project", "p1"});
    handOff(".importing-h1", R"({"created":"2024-05-01T10:00:01Z","project":"p1"})", {"a.jpg"});
    handOff("h2", R"({"created":"2024-05-01T10:00:02Z","project":"p1"})", {"b.jpg"});
    // Another program holds the lock of the one it claimed, and has just locked the next to claim it too.
    const auto lock = [&](const QString& name) {
        // flock belongs to the opened descriptor, not to the process, so a second opening of the
        // same folder in this process conflicts with it just as another program's would. The
        // descriptor has to stay open, because closing it gives up the lock.
        const int fd = ::open(QFile::encodeName(group() + "/inbox/" + name).constData(), O_RDONLY | O_DIRECTORY);
        // LOCK_NB makes the call fail at once if the lock is taken, so a mistake in the setup
        // shows up as a failed check and not as a test that hangs.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    };
    const int importing = lock(".importing-h1"), claiming = lock("h2");
    QCoro::waitFor(ShareInbox::importPending(*lib));
    EXPECT_TRUE(lib->current().clips().isEmpty());
    // h2 still has its own name: a folder whose lock is held elsewhere must not be renamed to the
    // claimed form.
    EXPECT_EQ(QDir(group() + "/inbox").entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{".importing-h1", "h2"}));
    ::close(importing);
    ::close(claiming);
    // Let go (that program ended): the hand-off it had only locked is taken now; the one it had claimed
    // waits for the next start, which takes back what a program left claimed.
    QCoro::waitFor(ShareInbox::importPending(*lib));
    // One clip, not two: b.jpg from h2 has come in, while a.jpg still sits in the claimed folder.
    EXPECT_EQ(lib->current().clips().size(), 1);
}
