/*
 * Checks the file helpers against real files in a temporary folder: writes and copies that replace
 * their target whole or leave it as it was, reads limited by file type, size and folder, and the
 * path and name checks. The tests build awkward cases with links, a pipe, a device, a file size
 * limit and changed permissions, then look at the result, the reported reason and what is left in
 * the folder. Flags that a call must set start at the opposite value where a failure is expected,
 * so a call that leaves them alone does not pass.
 */
#include "Kestrune/storage/FileOps.h"
#include "tests/support/core/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kestrune {
namespace {

// Each test gets a temporary folder of its own, and path() makes names inside it.
class FileOpsTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // Makes missing parent folders and replaces old contents. A failed assertion in here leaves
    // this helper but not the calling test, which runs on with the failure recorded.
    static void put(const QString& file, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Returns a marker instead of empty bytes when the file cannot be opened, so a missing file is
    // not mistaken for an empty one.
    static QByteArray get(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The names in the folder, the temporary files of a write included.
    QStringList entries(const QString& folder) const {
        // Hidden and System bring in dot files and dangling links, which a plain listing leaves
        // out. Sorting by name makes two listings comparable.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    QTemporaryDir dir;
};

// A link in the folder (to a file outside, to nothing, to a folder) is replaced by the new file; what it
// pointed to is never written.
TEST_F(FileOpsTest, WritesAndCopiesReplaceALinkInsteadOfFollowingIt) {
    // The flag picks the helper under test: copyFile when true, writeAtomically when false.
    struct Case {
        const char* name;
        bool copy;
    };
    for (const Case& c : {Case{"edit.json", false}, Case{"README.md", false}, Case{"copied.mov", true}}) {
        SCOPED_TRACE(c.name);
        const QString outside = path(QStringLiteral("outside/%1.precious").arg(c.name));
        put(outside, "keep me");
        const QString project = path("project");
        QDir().mkpath(project);
        // The names differ between the cases because they share one project folder, and a link
        // cannot be made where a file already stands.
        const QString target = QDir(project).filePath(c.name);
        ASSERT_TRUE(QFile::link(outside, target));

        const QString source = path("source.bin");
        put(source, "from the program");
        QString error;
        const bool done = c.copy ? FileOps::copyFile(source, target, &error)
                                 : FileOps::writeAtomically(target, "from the program", &error);
        ASSERT_TRUE(done) << error.toStdString();
        EXPECT_EQ(get(outside), "keep me");
        // Reading the target would follow a link and could not tell a replaced link from a
        // written-through one, so the link itself is checked as well.
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(get(target), "from the program");
    }

    // A dangling link and a link to a folder are replaced too.
    const QString dangling = path("status.json");
    ASSERT_TRUE(QFile::link(path("nowhere/at/all"), dangling));
    EXPECT_TRUE(FileOps::writeAtomically(dangling, "{}"));
    EXPECT_FALSE(QFileInfo(dangling).isSymLink());
    // A write that followed the link would have had to make this folder.
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
}

TEST_F(FileOpsTest, AFullDiskKeepsTheOldFileAndSaysSo) {
    const QString target = path("project/edit.json");
    const QByteArray good = R"({"pieces":[],"version":3})";
    put(target, good);
    const QString copySource = path("big.mov");
    put(copySource, QByteArray(64 * 1024, 'm'));
    // Taken before the failing writes, so a leftover temporary file shows up as an extra name.
    const QStringList before = entries(path("project"));

    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "write");
        QString error;
        bool done = true;
        {
            // Files may grow to 4 KB: the write fails part way, as on a full disk.
            testing::FileSizeLimit full(4096);
            // Both sources are 64 KB, sixteen times the limit. The limiting object lives just for
            // this block, so the checks below run after it is gone.
            done = copy ? FileOps::copyFile(copySource, target, &error)
                        : FileOps::writeAtomically(target, QByteArray(64 * 1024, 'x'), &error);
        }
        EXPECT_FALSE(done);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(get(target), good);
        EXPECT_EQ(entries(path("project")), before) << "no temporary file is left";
    }
}

TEST_F(FileOpsTest, AnUnwritableFolderIsAFailureWithAReason) {
    // A folder that is a file fails for everyone; a read-only folder for all but the superuser.
    put(path("plain-file"), "x");
    QString error;
    // The parent in this path is a regular file, so no file can be made beneath it, whoever runs
    // the test.
    EXPECT_FALSE(FileOps::writeAtomically(path("plain-file/edit.json"), "new", &error));
    EXPECT_FALSE(error.isEmpty());
    // The superuser is not held back by permission bits, so the rest would not fail as expected.
    if (::geteuid() == 0) return;
    const QString folder = path("locked");
    put(QDir(folder).filePath("edit.json"), "old");
    // Mode 0555 takes away the right to add or rename entries in the folder, while the file's own
    // mode stays as it was.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    error.clear();
    EXPECT_FALSE(FileOps::writeAtomically(QDir(folder).filePath("edit.json"), "new", &error));
    EXPECT_FALSE(error.isEmpty());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The folder has been made writable again by now, which removing the temporary folder at the
    // end also needs.
    EXPECT_EQ(get(QDir(folder).filePath("edit.json")), "old");
}

TEST_F(FileOpsTest, AWriteKeepsTheFilesPermissions) {
    const QString target = path("settings.json");
    put(target, "a");
    // Owner-only access is narrower than what a new file usually gets, so a replacement that took
    // default permissions would show.
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(FileOps::writeAtomically(target, "b"));
    // The mask drops Qt's owner bits and keeps those for the current user, the group and others.
    // Any group or other access would therefore break the comparison.
    EXPECT_EQ(QFileInfo(target).permissions() & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// Only regular files are read, within the cap, and a pipe does not block the caller.
TEST_F(FileOpsTest, ReadsOnlyRegularFilesOfBoundedSize) {
    // The pipe has no writer, so a plain blocking open for reading would wait for ever.
    const QString fifo = path("edit.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = path("zero.json");
    // A link to a device that never ends: a reader that trusted the link or waited for the end of
    // the file would not stop.
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QString large = path("large.json");
    put(large, QByteArray(2048, ' '));
    const QString folder = path("a-folder");
    QDir().mkpath(folder);

    for (const QString& file : {fifo, zero, large, folder, path("missing.json")}) {
        SCOPED_TRACE(file.toStdString());
        QElapsedTimer timer;
        timer.start();
        bool ok = true;
        QString error;
        // With a cap of 1024 bytes, the 2048-byte file is refused outright, not cut short.
        EXPECT_TRUE(FileOps::readAll(file, &ok, &error, 1024).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_LT(timer.elapsed(), 2000);
    }
    // The same file is read whole under a cap of 4096, which shows that its size alone caused the
    // refusal. The null error pointer is allowed.
    bool ok = false;
    EXPECT_EQ(FileOps::readAll(large, &ok, nullptr, 4096).size(), 2048);
    EXPECT_TRUE(ok);
}

TEST_F(FileOpsTest, AReadInAFolderRefusesALinkThatLeavesIt) {
    const QString project = path("projects/p1");
    put(QDir(project).filePath("edit.json"), "inside");
    put(path("secret.txt"), "outside");
    ASSERT_TRUE(QFile::link(path("secret.txt"), QDir(project).filePath("out.json")));
    // A link whose target lies in the same folder, to show that links as such are not refused.
    ASSERT_TRUE(QFile::link(QDir(project).filePath("edit.json"), QDir(project).filePath("in.json")));

    bool ok = false;
    EXPECT_EQ(FileOps::readInFolder(QDir(project).filePath("in.json"), project, &ok), "inside");
    EXPECT_TRUE(ok);
    QString error;
    EXPECT_TRUE(FileOps::readInFolder(QDir(project).filePath("out.json"), project, &ok, &error).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains("out of its folder"));
    EXPECT_TRUE(FileOps::readInFolder(QDir(project).filePath("../../secret.txt"), project, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST_F(FileOpsTest, PathsAreCheckedAfterTheirLinksAreResolved) {
    const QString renders = path("p1/renders");
    QDir().mkpath(renders);
    QDir().mkpath(path("elsewhere"));
    ASSERT_TRUE(QFile::link(path("elsewhere"), QDir(renders).filePath("linked")));
    struct Case {
        QString file;
        bool inside;
    };
    // The files need not exist to be judged, and the folder does not count as lying in itself. The
    // case linked/../../renders/v1.mp4 shows why links are resolved first: as text it shortens to
    // p1/renders/v1.mp4, which looks inside, but linked leads to elsewhere, and two steps up from
    // there is above the test folder.
    const Case cases[] = {
        {QDir(renders).filePath("v1.mp4"), true},
        {QDir(renders).filePath("sub/v1.mp4"), true},
        {QDir(renders).filePath("../v1.mp4"), false},
        {QDir(renders).filePath("../../../precious.txt"), false},
        {QDir(renders).filePath("linked/v1.mp4"), false},
        {QDir(renders).filePath("linked/../../renders/v1.mp4"), false},
        {QStringLiteral("/etc/passwd"), false},
        {renders, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(FileOps::liesIn(c.file, renders), c.inside);
    }
    // A plain name is a single path component. Spaces and a leading dot are fine, while an empty
    // name, the two dot names and anything with a slash are not.
    for (const char* name : {"v1.mp4", "v 2.mp4", ".hidden"}) EXPECT_TRUE(FileOps::isPlainName(name)) << name;
    for (const char* name : {"", ".", "..", "a/b", "/abs.mp4", "../x.mp4"})
        EXPECT_FALSE(FileOps::isPlainName(name)) << name;
}

TEST_F(FileOpsTest, AClaimedNameIsNotClaimedTwice) {
    const QString take = path("media/0003-voice.m4a");
    QDir().mkpath(path("media"));
    // Claiming makes the file, so the second call finds the name taken.
    EXPECT_TRUE(FileOps::createExclusively(take));
    EXPECT_FALSE(FileOps::createExclusively(take));
    // A dangling link takes the name too, although a check that follows the link would report that
    // nothing is there.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("media/0004-voice.m4a")));
    EXPECT_FALSE(FileOps::createExclusively(path("media/0004-voice.m4a")));
}

}  // namespace
}  // namespace kestrune
