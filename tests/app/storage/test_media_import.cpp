#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Kestrune/storage/DroppedFiles.h"
#include "Kestrune/storage/FileOps.h"
#include "KestruneCore/document/ClipName.h"
#include "ProjectStoreFakes.h"

using namespace kestrune;
using kestrune::testing::StoreTest;

namespace {

class MediaImport : public StoreTest {
protected:
    /// A small file outside the project, as a user would pick it.
    QString source(const QString& name, const QByteArray& bytes = "media bytes") {
        const QString path = tmp.filePath("picked/" + name);
        writeFile(path, bytes);
        return path;
    }
    std::optional<ImportedClip> import(ProjectStore& store, const QString& path, bool move = false) {
        return QCoro::waitFor(store.importFile(path, move));
    }
    QStringList ids(const ProjectStore& store) {
        QStringList out;
        for (const auto& c : store.clips()) out << c.id;
        return out;
    }
    static ClipAnalysis analysisOf(const char* id) {
        ClipAnalysis a;
        a.id = id;
        a.source = std::string(id) + ".mov";
        return a;
    }
};

}  // namespace

TEST_F(MediaImport, CopiesAPickedFileInAndLeavesTheOriginal) {
    ProjectStore store("p1");
    const QString picked = source("IMG_1234.MOV", "movie");
    auto clip = import(store, picked);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->id, "1234");
    EXPECT_EQ(clip->file, store.mediaDir() + "/IMG_1234.MOV");
    EXPECT_EQ(clip->status, ClipStatus::queued());
    EXPECT_EQ(readFile(clip->file), "movie");
    EXPECT_EQ(readFile(picked), "movie");  // copied, never moved
    EXPECT_EQ(store.clips(), QList<ImportedClip>{*clip});
    EXPECT_TRUE(QFileInfo::exists(store.projectFilePath()));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"meta p1", "analysis p1"}));
    EXPECT_EQ(store.importing(), 0);
    EXPECT_FALSE(store.isPristine());
}

TEST_F(MediaImport, TheCopyRunsOffTheMainThreadWhileImportingCountsIt) {
    ProjectStore store("p1");
    QSignalSpy importing(&store, &ProjectStore::importingChanged);
    auto task = store.importFile(source("a.mov"));
    // The task has not finished before the event loop ran: the store shows an import under way and is not
    // pristine meanwhile.
    EXPECT_EQ(store.importing(), 1);
    EXPECT_FALSE(store.isPristine());
    EXPECT_TRUE(store.clips().isEmpty());
    auto clip = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(clip);
    EXPECT_EQ(store.importing(), 0);
    EXPECT_EQ(importing.count(), 2);
}

TEST_F(MediaImport, NamesAndIdsStayUniqueInTheProject) {
    ProjectStore store("p1");
    struct Step {
        const char* file;
        const char* stored;
        const char* id;
    };
    const Step steps[] = {
        {"IMG_1234.MOV", "IMG_1234.MOV", "1234"},
        {"IMG_1234.MOV", "IMG_1234-2.MOV", "1234-2"},
        {"IMG_1234.HEIC", "IMG_1234-3.HEIC", "1234-3"},  // the name is free but its id is not
        {"1234.jpg", "1234-4.jpg", "1234-4"},
        {"notes", "notes", "notes"},
        {"notes", "notes-2.", "notes-2"},
    };
    for (const Step& s : steps) {
        auto clip = import(store, source(s.file));
        ASSERT_TRUE(clip) << s.file;
        EXPECT_EQ(QFileInfo(clip->file).fileName(), s.stored) << s.file;
        EXPECT_EQ(clip->id, s.id) << s.file;
    }
    QStringList all = ids(store);
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size());
}

TEST_F(MediaImport, ImportsStartedTogetherPickDifferentNames) {
    ProjectStore store("p1");
    const QString a = source("one/clip.mov", "first"), b = source("two/clip.mov", "second");
    auto first = store.importFile(a);
    auto second = store.importFile(b);
    auto c1 = QCoro::waitFor(std::move(first));
    auto c2 = QCoro::waitFor(std::move(second));
    ASSERT_TRUE(c1 && c2);
    EXPECT_EQ(QFileInfo(c1->file).fileName(), "clip.mov");
    EXPECT_EQ(QFileInfo(c2->file).fileName(), "clip-2.mov");
    EXPECT_EQ(readFile(c2->file), "second");
}

TEST_F(MediaImport, AFailedCopyPrintsItsLineAndAddsNoClip) {
    ProjectStore store("p1");
    QSignalSpy failed(&store, &ProjectStore::importFailed);
    ::testing::internal::CaptureStderr();
    auto clip = import(store, tmp.filePath("missing.mov"));
    auto folder = import(store, tmp.path());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(clip);
    EXPECT_FALSE(folder);
    // Whoever shows it hears the file's name and why, without the folders of this computer.
    ASSERT_EQ(failed.count(), 2);
    EXPECT_EQ(failed[0], (QVariantList{"missing.mov", "it isn't there any more"}));
    EXPECT_EQ(failed[1], (QVariantList{QFileInfo(tmp.path()).fileName(), "it's a folder"}));
    EXPECT_EQ(err.rfind("import failed: ", 0), 0u) << err;
    EXPECT_NE(err.find("missing.mov"), std::string::npos);
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_EQ(entries(store.mediaDir()), QStringList{});
    EXPECT_EQ(store.importing(), 0);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(MediaImport, DataIsNumberedByPrefix) {
    // photo-1, photo-2 and photo-x are already there: three clips count, so the next is photo-4.
    for (const char* f : {"photo-1.jpg", "photo-2.png", "photo-x.jpg", "photograph.jpg"})
        writeFile(projectDir("p1") + "/media/" + f, "x");
    ProjectStore store("p1");
    auto clip = QCoro::waitFor(store.importData("jpeg bytes", "photo", "heic"));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->id, "photo-4");
    EXPECT_EQ(readFile(store.mediaDir() + "/photo-4.heic"), "jpeg bytes");
    EXPECT_EQ(clip->kind(), MediaKind::photo);
}

TEST_F(MediaImport, NumberingAfterARemovalSkipsTheTakenName) {
    for (const char* f : {"photo-1.jpg", "photo-2.jpg", "photo-3.jpg"})
        writeFile(projectDir("p1") + "/media/" + f, "x");
    ProjectStore store("p1");
    store.removeClip("photo-2");
    auto clip = QCoro::waitFor(store.importData("new", "photo", "jpg"));
    ASSERT_TRUE(clip);
    EXPECT_EQ(QFileInfo(clip->file).fileName(), "photo-3-2.jpg");
    EXPECT_EQ(clip->id, "photo-3-2");
}

TEST_F(MediaImport, PrefixAndExtensionCannotLeaveTheFolders) {
    ProjectStore store("p1");
    auto clip = QCoro::waitFor(store.importData("x", "../../evil", "/jpg"));
    ASSERT_TRUE(clip);
    EXPECT_EQ(QFileInfo(clip->file).absolutePath(), store.mediaDir());
    EXPECT_EQ(QFileInfo(clip->file).fileName(), "....evil-1.jpg");
}

TEST_F(MediaImport, MadeFilesAreRenamedByPrefixAndMovedIn) {
    ProjectStore store("p1");
    const QString take = source("recording-tmp.m4a", "voice");
    auto clip = QCoro::waitFor(store.importMadeFile(take, "voice"));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->id, "voice-1");
    EXPECT_EQ(readFile(store.mediaDir() + "/voice-1.m4a"), "voice");
    EXPECT_FALSE(QFileInfo::exists(take));
    EXPECT_EQ(clip->kind(), MediaKind::audio);

    // A file that already has the target name is moved in as it is.
    const QString named = source("voice-2.m4a", "again");
    auto second = QCoro::waitFor(store.importMadeFile(named, "voice"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, "voice-2");
    EXPECT_FALSE(QFileInfo::exists(named));
}

// A take or a picture still on its way into the project (copied from another file system, so not yet a
// clip) holds its name: the next one claims another name and never removes or rewrites it.
TEST_F(MediaImport, ASecondTakeNeverReplacesOneStillOnItsWay) {
    ProjectStore store("p1");
    const QString inFlight = tmp.filePath("picked/voice-1.m4a");
    writeFile(inFlight, "first take");
    const QString take = source("recording-tmp.m4a", "second take");
    auto clip = QCoro::waitFor(store.importMadeFile(take, "voice"));
    ASSERT_TRUE(clip);
    EXPECT_EQ(readFile(inFlight), "first take");
    EXPECT_EQ(readFile(clip->file), "second take");
    EXPECT_NE(QFileInfo(clip->file).fileName(), "voice-1.m4a");

    const QString photoInFlight = QDir(FileOps::privateTempDir()).filePath("photo-1.jpg");
    writeFile(photoInFlight, "first photo");
    auto photo = QCoro::waitFor(store.importData("second photo", "photo", "jpg"));
    ASSERT_TRUE(photo);
    EXPECT_EQ(readFile(photoInFlight), "first photo");
    EXPECT_EQ(readFile(photo->file), "second photo");
    QFile::remove(photoInFlight);
}

TEST_F(MediaImport, PickerItemsAreCopiedCountedAndAnalysedOnce) {
    ProjectStore store("p1");
    const QStringList picked{source("a.mov"), source("b.jpg"), tmp.filePath("gone.mov")};
    QList<int> seen;
    QObject::connect(&store, &ProjectStore::importingChanged, [&] { seen << store.importing(); });
    ::testing::internal::CaptureStderr();
    QCoro::waitFor(store.importPickerItems(picked));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids(store), (QStringList{"a", "b"}));
    EXPECT_EQ(seen.first(), 3);
    EXPECT_EQ(seen.last(), 0);
    EXPECT_EQ(store.importing(), 0);
    EXPECT_TRUE(QFileInfo::exists(picked[0]));
    EXPECT_FALSE(QFileInfo::exists(store.projectFilePath()));  // this path does not save
    EXPECT_EQ(log.calls, std::vector<std::string>{"analysis p1"});

    auto one = QCoro::waitFor(store.importPickerItem(source("c.mov")));
    ASSERT_TRUE(one);
    EXPECT_TRUE(QFileInfo::exists(picked[0]));
    EXPECT_TRUE(QFileInfo::exists(store.projectFilePath()));
}

TEST_F(MediaImport, StatusGoesToTheFirstClipOfAnId) {
    // Files put into media by hand can still share an id; the first in order wins.
    for (const char* f : {"a.jpg", "a.mov"}) writeFile(projectDir("p1") + "/media/" + f, "x");
    ProjectStore store("p1");
    QSignalSpy changed(&store, &ProjectStore::clipsChanged);
    store.setClipStatus("nobody", ClipStatus::done());
    EXPECT_EQ(changed.count(), 0);
    store.setClipStatus("a", ClipStatus::analyzing("faces", 0.5));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store.clips()[0].status, ClipStatus::analyzing("faces", 0.5));
    EXPECT_EQ(store.clips()[1].status, ClipStatus::queued());
    EXPECT_NE(ClipStatus::analyzing("faces", 0.5), ClipStatus::analyzing("faces", 0.6));
    EXPECT_NE(ClipStatus::failed("x"), ClipStatus::failed("y"));
    EXPECT_EQ(store.clipFiles().value("a"), store.mediaDir() + "/a.jpg");
    EXPECT_EQ(store.queuedClips().size(), 1);
    EXPECT_EQ(store.queuedClips()[0].file, store.mediaDir() + "/a.mov");
}

TEST_F(MediaImport, RemovingAClipDeletesItsFileAndAnalysis) {
    for (const char* f : {"a.mov", "b.mov"}) writeFile(projectDir("p1") + "/media/" + f, "x");
    ProjectStore store("p1");
    store.addAnalysis(analysisOf("a"));
    store.addAnalysis(analysisOf("b"));
    log.calls.clear();

    store.removeClip("a");
    EXPECT_EQ(ids(store), QStringList{"b"});
    EXPECT_FALSE(QFileInfo::exists(store.mediaDir() + "/a.mov"));
    ProjectAnalysis onDisk = ProjectAnalysis::parse(readFile(store.analysisFilePath()).toStdString());
    ASSERT_EQ(onDisk.clips.size(), 1u);
    EXPECT_EQ(onDisk.clips[0].id, "b");
    EXPECT_TRUE(log.calls.empty());  // no save, no message

    // A clip without analysis and a missing file: still removed, analysis.json still written.
    writeFile(store.mediaDir() + "/c.mov", "x");
    ProjectStore again("p1");
    QFile::remove(store.mediaDir() + "/c.mov");
    QFile::remove(store.analysisFilePath());
    again.removeClip("c");
    EXPECT_EQ(ids(again), QStringList{"b"});
    EXPECT_TRUE(QFileInfo::exists(again.analysisFilePath()));

    again.removeClip("nobody");
    EXPECT_EQ(ids(again), QStringList{"b"});
}

// What an outside tool links into a project never becomes a clip: the tools would read it and removing the
// clip would delete it. A link within the project is a clip as any file.
TEST_F(MediaImport, MediaThatLeadsOutOfTheProjectIsNoClip) {
    const QString outside = source("secret.mov", "the user's own");
    writeFile(projectDir("p1") + "/kept.mov", "in the project");
    const QString media = projectDir("p1") + "/media/";
    writeFile(media + "a.mov", "x");
    struct Case {
        const char* name;
        QString target;
        bool clip;
    };
    const std::vector<Case> cases = {
        {"a link to a file outside", outside, false},
        {"a link climbing out by ..", "../../../picked/secret.mov", false},
        {"a link to a file of the project", "../kept.mov", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(QFile::link(cases[i].target, media + "l" + QString::number(i) + ".mov")) << cases[i].name;
    ProjectStore store("p1");
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ids(store).contains("l" + QString::number(i)), cases[i].clip) << cases[i].name;
    EXPECT_TRUE(ids(store).contains("a"));
    store.removeClip("l2");
    EXPECT_TRUE(QFileInfo::exists(projectDir("p1") + "/kept.mov"));

    // A media folder that is itself a link out: no clips, and nothing is imported into it.
    QDir().mkpath(projectDir("p2"));
    ASSERT_TRUE(QFile::link(tmp.filePath("picked"), projectDir("p2") + "/media"));
    ProjectStore linked("p2");
    EXPECT_TRUE(linked.clips().isEmpty());
    EXPECT_FALSE(import(linked, source("b.mov")));
    EXPECT_EQ(entries(tmp.filePath("picked")), (QStringList{"b.mov", "secret.mov"}));
    EXPECT_EQ(readFile(outside), "the user's own");
}

// The program quit while a picked file was copied in: the copy stops, the media folder has neither a part of
// it nor the name it claimed, no clip comes of it, and the original is as it was.
TEST_F(MediaImport, StoppingACopyMidWayLeavesNothingInMedia) {
    ProjectStore store("p1");
    // Sparse: large enough that the copy is far from its end when it is stopped, and nothing on the disk.
    const QString picked = source("big.mov", "");
    constexpr qint64 size = qint64(2) << 30;
    ASSERT_TRUE(QFile::resize(picked, size));
    QSignalSpy failed(&store, &ProjectStore::importFailed);
    auto task = store.importFile(picked);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto copying = [&] {
        for (const QString& name : entries(store.mediaDir()))
            if (!FileOps::temporaryTarget(name).isEmpty()) return true;
        return false;
    };
    while (!copying() && std::chrono::steady_clock::now() < deadline) QThread::usleep(200);
    ASSERT_TRUE(copying()) << "the copy never began";

    ::testing::internal::CaptureStderr();
    ProjectStore::stopImports();
    EXPECT_EQ(entries(store.mediaDir()), QStringList{});
    const auto clip = QCoro::waitFor(std::move(task));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(clip);
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_EQ(store.importing(), 0);
    EXPECT_EQ(entries(store.mediaDir()), QStringList{});
    EXPECT_EQ(QFileInfo(picked).size(), size);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0], (QVariantList{"big.mov", "the program quit before it was copied"}));
    EXPECT_NE(err.find("was stopped"), std::string::npos) << err;

    // Later imports are not stopped by it.
    EXPECT_TRUE(import(store, source("small.mov")));
}

// A file the program made, moved in from another file system, is copied to its end at quit: nothing else keeps
// it (its folder goes with the program).
TEST_F(MediaImport, AMoveFromAnotherFileSystemRunsToItsEndAtQuit) {
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/kestrune-test-XXXXXX"));
    struct stat there {}, here {};
    if (!elsewhere.isValid() || ::stat("/dev/shm", &there) != 0 ||
        ::stat(QFile::encodeName(tmp.path()).constData(), &here) != 0 || there.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system to move from";
    ProjectStore store("p1");
    const QString made = elsewhere.filePath("voice-1.m4a");
    constexpr qint64 size = qint64(256) << 20;
    writeFile(made, "");
    ASSERT_TRUE(QFile::resize(made, size));
    auto task = store.importFile(made, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (entries(store.mediaDir()).size() < 2 && std::chrono::steady_clock::now() < deadline) QThread::usleep(200);
    ProjectStore::stopImports();
    EXPECT_EQ(entries(store.mediaDir()), QStringList{"voice-1.m4a"});
    EXPECT_EQ(QFileInfo(store.mediaDir() + "/voice-1.m4a").size(), size);
    EXPECT_FALSE(QFileInfo::exists(made));
    const auto clip = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->id, "voice-1");
}

// A copy cut off by a kill or a crash leaves its temporary and the empty file that claimed its name: the next
// open removes both, and neither becomes a clip. A copy still under way elsewhere (its temporary locked), a
// finished file and whatever the user keeps under a like name stay.
TEST_F(MediaImport, AnImportThatNeverFinishedIsCleanedWhenTheProjectOpens) {
    const QString media = projectDir("p1") + "/media/";
    const QString outside = source("outside.mov", "the user's own");
    struct Case {
        const char* name;
        QByteArray bytes;  // null: a link to the outside file
        bool kept;
        bool clip;
    };
    const std::vector<Case> cases = {
        {"cut.mov", "", false, false},                          // the claim of a copy cut off
        {".cut.mov.0a1b2c3d.tmp", "half of it", false, false},  // and its part
        {"busy.mov", "", true, false},                          // the claim of a copy under way
        {".busy.mov.00ff00ff.tmp", "so far", true, false},      // its part, locked below
        {"done.mov", "all of it", true, true},                  // a replaced file's temporary was left
        {".done.mov.12345678.tmp", "older", false, false},
        {"empty.mov", "", true, true},                          // empty, but no temporary claims it
        {".link.mov.87654321.tmp", QByteArray(), true, false},  // a link is never removed
        {".notes.tmp", "the user's", true, true},
        {".x.mov.0A1B2C3D.tmp", "the user's", true, true},
        {".x.mov.0a1b2c3.tmp", "the user's", true, true},
    };
    for (const Case& c : cases) {
        if (c.bytes.isNull()) ASSERT_TRUE(QFile::link(outside, media + c.name));
        else writeFile(media + c.name, c.bytes);
    }
    const int busy = ::open(QFile::encodeName(media + ".busy.mov.00ff00ff.tmp").constData(), O_RDONLY);
    ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);

    ::testing::internal::CaptureStderr();
    ProjectStore store("p1");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::close(busy);
    QStringList files;
    for (const auto& clip : store.clips()) files << QFileInfo(clip.file).fileName();
    for (const Case& c : cases) {
        EXPECT_EQ(QFileInfo(media + c.name).exists() || QFileInfo(media + c.name).isSymLink(), c.kept) << c.name;
        EXPECT_EQ(files.contains(c.name), c.clip) << c.name;
    }
    EXPECT_EQ(readFile(media + "done.mov"), "all of it");
    EXPECT_EQ(readFile(outside), "the user's own");
    EXPECT_NE(err.find(".cut.mov.0a1b2c3d.tmp"), std::string::npos) << err;
}

// A drop's folders bring their media up to the limit of one drop, and say which were cut short or had none.
TEST(DroppedFilesCollect, FoldersBringTheirMediaUpToTheLimit) {
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    };
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    write("many/a 1.png", png);
    write("many/a 3.png", png);
    write("many/a 20.png", png);
    write("many/deep/b.png", png);
    write("none/readme.txt", "words");
    write("loose.txt", "dropped on its own");
    QFile::link(dir.filePath("many"), dir.filePath("many/deep/back"));  // a link to a folder is not followed
    const auto url = [&](const QString& name) { return QUrl::fromLocalFile(dir.filePath(name)); };

    const DroppedFiles all = DroppedFiles::collect({url("many"), url("none"), url("loose.txt")});
    EXPECT_EQ(all.files, (QStringList{dir.filePath("many/a 1.png"), dir.filePath("many/a 3.png"),
                                      dir.filePath("many/a 20.png"), dir.filePath("many/deep/b.png"),
                                      dir.filePath("loose.txt")}));
    EXPECT_EQ(all.foldersWithoutMedia, QStringList{"none"});
    EXPECT_TRUE(all.foldersCut.isEmpty());

    const DroppedFiles cut = DroppedFiles::collect({url("many"), url("loose.txt")}, 2);
    EXPECT_EQ(cut.files, (QStringList{dir.filePath("many/a 1.png"), dir.filePath("many/a 3.png")}));
    EXPECT_EQ(cut.foldersCut, QStringList{"many"});
}
