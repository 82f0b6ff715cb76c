// The share program's hand-off on disk: how shared files are named, what counts as usable, the project list
// it reads, and the order of a hand-off (files, then the manifest) with its failures: nothing usable, a file
// that can't be read, a disk that fills part way, many files and two hand-offs at once.
#include "Kestrune/share/ShareHandOff.h"
#include "Kestrune/share/ShareModel.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;

namespace {

// Runs ShareHandOff straight against a temporary directory and then looks at what lies on disk; no
// window or running app takes part. Sources go under "from", and "group" is the container whose
// projects.json is read and whose inbox receives one folder per hand-off. The container is not
// made up front: projects() creates it, and the other tests leave that to write().
struct HandOffTest : ::testing::Test {
    QTemporaryDir tmp;
    QString container() const { return tmp.filePath("group"); }
    // The name may hold subfolders, so "a/clip.mp4" and "b/clip.mp4" give two sources with the
    // same file name. The content is only filler, so the tests that expect such a file to be
    // accepted rely on its name, not on a playable movie.
    QString file(const QString& name, qsizetype bytes = 16) {
        const QString path = tmp.filePath("from/" + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
        return path;
    }
    // A missing inbox folder also gives an empty list, so isEmpty() holds whether the inbox was
    // never made or was emptied again. Hidden folders are not listed.
    QStringList inbox() const { return QDir(container() + "/inbox").entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // Opening with WriteOnly truncates, so each call replaces the list of the call before. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void projects(const QByteArray& json) {
        QDir().mkpath(container());
        QFile f(container() + "/projects.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
};

TEST_F(HandOffTest, SharedFilesKeepTheirNamesAndCountOnwardsWhenTheyMeet) {
    const QString folder = tmp.filePath("item");
    QDir().mkpath(folder);
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"clip.mov", "clip.mov"},  {"clip.mov", "clip-2.mov"}, {"clip.mov", "clip-3.mov"},
        {".hidden.mp4", "hidden.mp4"},              // the app passes over hidden names
        {"manifest.json", "manifest-2.json"},       // the hand-off's own name is never a shared file's
        {"take.one.mp4", "take.one.mp4"}, {"take.one.mp4", "take.one-2.mp4"}, {"voice", "voice"}, {"voice", "voice-2"},
    };
    // The cases build on each other in one folder, so their order matters: the third "clip.mov"
    // becomes "clip-3.mov" only because the first two are already there. The number goes before
    // the last extension, or at the end when there is none.
    for (const Case& c : cases) {
        const QString name = ShareHandOff::uniqueName(folder, c.given);
        EXPECT_EQ(name, c.stored) << c.given;
        // An empty file under the returned name is enough to make that name taken for the next
        // case.
        QFile(folder + "/" + name).open(QIODevice::WriteOnly);
    }
}

TEST_F(HandOffTest, TheProjectListIsAllOrNothingAndNewestFirst) {
    // p1 and p3 share a date and p2 is a month later, so one list shows both the sorting and what
    // happens on a tie.
    const QByteArray good =
        R"([{"name":"p1","title":"Beach","updated":"2025-03-01T17:04:05Z","clips":2},)"
        R"({"name":"p2","title":"Lisbon","updated":"2025-04-01T10:00:00Z","clips":1},)"
        R"({"name":"p3","title":"Same day","updated":"2025-03-01T17:04:05Z","clips":0}])";
    projects(good);
    const auto list = ShareHandOff::readProjects(container());
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].name, "p2");
    EXPECT_EQ(list[1].name, "p1");  // equal dates keep the file's order
    EXPECT_EQ(list[2].name, "p3");
    EXPECT_EQ(list[0].clips, 1);

    // The first case starts with a valid project and still expects an empty list: one bad entry
    // drops the whole list instead of being skipped.
    struct Case {
        const char* why;
        QByteArray json;
    } empties[] = {
        {"one lacks clips", R"([{"name":"p1","title":"A","updated":"2025-03-01T17:04:05Z","clips":1},)"
                            R"({"name":"p2","title":"B","updated":"2025-03-01T17:04:05Z"}])"},
        {"a wrong type", R"([{"name":"p1","title":"A","updated":"2025-03-01T17:04:05Z","clips":"2"}])"},
        {"a date that isn't one", R"([{"name":"p1","title":"A","updated":"soon","clips":2}])"},
        {"a name that leaves the container", R"([{"name":"../p1","title":"A","updated":"2025-03-01T17:04:05Z","clips":2}])"},
        {"not an array", R"({"name":"p1"})"},
        {"not JSON", "projects"},
    };
    for (const Case& c : empties) {
        projects(c.json);
        EXPECT_TRUE(ShareHandOff::readProjects(container()).isEmpty()) << c.why;
    }
    // A missing list reads the same as a broken one: empty, with no error to handle.
    QFile::remove(container() + "/projects.json");
    EXPECT_TRUE(ShareHandOff::readProjects(container()).isEmpty());
    // No thumbs folder exists here, so the path is built from the name without asking whether the
    // picture is there. A name that would climb out of the container gives an empty string.
    EXPECT_EQ(ShareHandOff::thumbnail(container(), "p1"), container() + "/thumbs/p1.jpg");
    EXPECT_EQ(ShareHandOff::thumbnail(container(), "../p1"), "");
}

TEST_F(HandOffTest, AHandOffWritesItsFilesThenItsManifest) {
    // Four sources, three copies: notes.txt is passed over without failing the hand-off, and the
    // two clip.mp4 files meet in the folder, so one is stored as clip-2.mp4.
    const QStringList files{file("a/clip.mp4"), file("b/clip.mp4"), file("notes.txt"), file("song.mp3")};
    const auto fresh = ShareHandOff::write(container(), files, std::nullopt);
    ASSERT_TRUE(fresh.complete) << fresh.error.toStdString();
    EXPECT_EQ(fresh.copied, 3);
    EXPECT_EQ(QFileInfo(fresh.folder).fileName().size(), 36);
    EXPECT_EQ(QFileInfo(fresh.folder).fileName(), QFileInfo(fresh.folder).fileName().toUpper());
    // Sorted by name, '-' comes before '.', which is why clip-2.mp4 stands ahead of clip.mp4.
    EXPECT_EQ(QDir(fresh.folder).entryList(QDir::Files, QDir::Name),
              QStringList({"clip-2.mp4", "clip.mp4", "manifest.json", "song.mp3"}));
    QFile manifest(fresh.folder + "/manifest.json");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QByteArray bytes = manifest.readAll();
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(o.keys(), QStringList{"created"});  // a new video names no project
    EXPECT_FALSE(bytes.contains('\n'));
    const auto decoded = ShareInbox::Manifest::decode(bytes);
    ASSERT_TRUE(decoded);
    // The manifest's time is compared with the clock in UTC, and the absolute difference leaves
    // five seconds either way for a slow machine.
    EXPECT_LE(std::abs(decoded->created.secsTo(QDateTime::currentDateTimeUtc())), 5);

    // The same source is handed off a second time, which works only because write() copies and
    // leaves the original in place.
    const auto existing = ShareHandOff::write(container(), {files[0]}, QString("p7"));
    ASSERT_TRUE(existing.complete);
    QFile second(existing.folder + "/manifest.json");
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(ShareInbox::Manifest::decode(second.readAll())->project, QString("p7"));
    EXPECT_EQ(inbox().size(), 2);  // one folder per hand-off
}

TEST_F(HandOffTest, NothingUsableLeavesNoFolder) {
    QDir().mkpath(tmp.filePath("from/folder.mp4"));
    // Four ways to be unusable: an unsupported type, a directory with a movie's name, a path where
    // nothing exists, and an empty path.
    const QStringList files{file("notes.txt"), tmp.filePath("from/folder.mp4"), tmp.filePath("from/gone.mp4"), ""};
    const auto result = ShareHandOff::write(container(), files, std::nullopt);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.copied, 0);
    EXPECT_TRUE(inbox().isEmpty());
}

TEST_F(HandOffTest, AFileThatCannotBeReadIsLeftOut) {
    // Permission bits don't stop the superuser from reading, so the locked file would be copied
    // and the count below would be 2.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
    const QString locked = file("locked.mp4");
    QFile(locked).setPermissions({});
    const auto result = ShareHandOff::write(container(), {locked, file("kept.mp4")}, std::nullopt);
    // A source that can't be read is skipped and the hand-off still completes. A copy that fails
    // while writing, as in the next test, fails the whole hand-off.
    ASSERT_TRUE(result.complete);
    EXPECT_EQ(result.copied, 1);
    EXPECT_TRUE(QFile::exists(result.folder + "/kept.mp4"));
    EXPECT_FALSE(QFile::exists(result.folder + "/locked.mp4"));
}

TEST_F(HandOffTest, ADiskThatFillsPartWayLeavesNothingHalfHandedOff) {
    // The sources have to be written before the limit is lowered, or the 256 KB one would itself
    // be cut short. Only that one is over the limit of 65536 bytes; the two of 1000 bytes fit, so
    // the failure comes after a file has already been copied.
    const QStringList files{file("small.mp4", 1000), file("large.mp4", 256 * 1024), file("after.mp4", 1000)};
    // The process may write no file beyond 64 KB: the large copy fails as on a full disk.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the hand-off can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary process may
    // raise the soft one again afterwards.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = ShareHandOff::write(container(), files, std::nullopt);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // The limit and the signal handler belong to the whole process, so both are put back before
    // the checks; a failing one then can't leave them changed for later tests.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(result.complete);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_TRUE(inbox().isEmpty());  // no manifest, no files, no folder
}

TEST_F(HandOffTest, TwoHundredFilesAndTwoHandOffsAtOnce) {
    QStringList many;
    // The number is padded to three digits ("clip 000.mp4" to "clip 199.mp4"), so name order is
    // also number order and the first file read back is known.
    for (int i = 0; i < 200; ++i) many << file(QString("many/clip %1.mp4").arg(i, 3, 10, QChar('0')));
    const QStringList few{file("few/a.mp4"), file("few/b.jpg")};
    // Two share programs handing off at the same moment, each counting its copies as it goes.
    QList<int> counted;
    ShareHandOff::Result second;
    std::thread other([&] { second = ShareHandOff::write(container(), few, QString("p2")); });
    const auto first = ShareHandOff::write(container(), many, std::nullopt, [&](int n) { counted << n; });
    // The result of the other thread may be read only after the join.
    other.join();

    ASSERT_TRUE(first.complete) << first.error.toStdString();
    ASSERT_TRUE(second.complete) << second.error.toStdString();
    EXPECT_NE(first.folder, second.folder);
    EXPECT_EQ(inbox().size(), 2);
    EXPECT_EQ(first.copied, 200);
    // Progress is reported once per copied file: 200 calls whose count never falls and ends at
    // 200.
    EXPECT_EQ(counted.size(), 200);
    EXPECT_TRUE(std::is_sorted(counted.begin(), counted.end()));
    EXPECT_EQ(counted.last(), 200);
    // Each folder is whole: every file of its own, none of the other's, and a manifest that reads.
    const auto first_item = ShareInbox::readItem(first.folder), second_item = ShareInbox::readItem(second.folder);
    ASSERT_TRUE(first_item && second_item);
    EXPECT_EQ(first_item->files.size(), 200);
    EXPECT_EQ(first_item->manifest.project, std::nullopt);
    EXPECT_EQ(QFileInfo(first_item->files.first()).fileName(), "clip 000.mp4");
    EXPECT_EQ(second_item->files.size(), 2);
    EXPECT_EQ(second_item->manifest.project, QString("p2"));
}

TEST_F(HandOffTest, TheSummaryCountsWhatKestroCanUse) {
    QDir().mkpath(tmp.filePath("from/dir"));
    struct Case {
        QStringList arguments;
        const char* summary;
    } cases[] = {
        {{file("a.mp4"), file("b.mov"), file("c.jpg")}, "2 videos, 1 photo"},
        {{file("a.mp4"), file("doc.pdf"), file("voice.m4a")}, "1 video, 1 recording"},
        {{file("doc.pdf"), tmp.filePath("from/dir")}, "Nothing Kestro can use"},
        {{"https://example.com/clip.mp4", "ftp://example.com/x.jpg"}, "Nothing Kestro can use"},
        {{QUrl::fromLocalFile(file("c.png")).toString(), file("d.png")}, "2 photos"},
        {{}, "Nothing Kestro can use"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShareModel(c.arguments, container()).summary(), c.summary) << c.arguments.join(' ').toStdString();
}

TEST(ShareModelText, ProjectRowsSayTheirClipsAndAge) {
    // The current time is passed in, so the ages don't depend on the clock. From 17 February to 10
    // March 2025 is 11 + 10 = 21 days, hence "3 weeks ago"; 30 seconds is still "now".
    const QDateTime now = QDateTime::fromString("2025-03-10T12:00:00Z", Qt::ISODate);
    struct Case {
        qint64 clips;
        const char* updated;
        const char* detail;
    } cases[] = {
        {1, "2025-03-10T11:59:30Z", "1 clip \u00b7 now"},
        {0, "2025-03-10T11:57:00Z", "0 clips \u00b7 3 minutes ago"},
        {2, "2025-03-10T09:00:00Z", "2 clips \u00b7 3 hours ago"},
        {5, "2025-03-07T12:00:00Z", "5 clips \u00b7 3 days ago"},
        {3, "2025-02-17T12:00:00Z", "3 clips \u00b7 3 weeks ago"},
    };
    for (const Case& c : cases) {
        const ShareInbox::Project p{"p", "T", QDateTime::fromString(c.updated, Qt::ISODate), c.clips};
        EXPECT_EQ(ShareModel::projectDetail(p, now), QString::fromUtf8(c.detail)) << c.updated;
    }
}

}  // namespace
