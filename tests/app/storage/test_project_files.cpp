/*
 * Checks ProjectStore against real files in a project folder. Analyses enter through addAnalysis
 * and edits through writeEdit, and the tests compare the state in memory, the bytes on disk and
 * what a second reading gives back. The StoreTest fixture supplies the folder helpers and a log of
 * the calls that the store sets off. Bundle entries are counted right after a change, but render
 * entries need settle() first, because the request runs after writeEdit has returned. Several
 * tests write files behind the store's back to imitate damage or outside edits.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <sys/stat.h>

#include "Kestrune/storage/FolderWatch.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/EditDocument.h"
#include "ProjectStoreFakes.h"
#include "tests/support/core/FileSizeLimit.h"

using namespace kestrune;
using kestrune::testing::StoreTest;

namespace {

// The source is the id plus ".mov", so record("a") matches the media file a.mov that a test
// writes. Without a suggestion the orientation stays unset, which is a different state from a
// suggestion of 0.
ClipAnalysis record(const char* id, double duration = 1,
                    std::optional<std::int64_t> suggestion = std::nullopt) {
    ClipAnalysis a;
    a.id = id;
    a.source = std::string(id) + ".mov";
    a.duration = duration;
    if (suggestion) {
        OrientationCheck o;
        o.suggestedExtraRotation = *suggestion;
        a.orientation = o;
    }
    return a;
}

// Keeps the stored order and any duplicates, so one comparison checks both the sorting and the
// replacing.
std::vector<std::string> idsOf(const ProjectAnalysis& a) {
    std::vector<std::string> out;
    for (const auto& c : a.clips) out.push_back(c.id);
    return out;
}

}  // namespace

TEST_F(StoreTest, AddingAnalysisReplacesByIdKeepsOrderAndMarksTheClipDone) {
    for (const char* f : {"b.mov", "c.mov", "a.mov"}) writeFile(projectDir("p1") + "/media/" + f, "x");
    ProjectStore store("p1");
    QSignalSpy changed(&store, &ProjectStore::analysisChanged);
    // The ids arrive as c, a, b and then a again, so the expected a, b, c cannot come from
    // insertion order.
    store.addAnalysis(record("c"));
    store.addAnalysis(record("a"));
    store.addAnalysis(record("b"));
    store.addAnalysis(record("a", 9));
    // Four calls give four signals although only three ids remain: replacing a record notifies
    // just as adding one does.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(idsOf(store.analysis()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(store.clipAnalysis("a")->duration, 9);
    EXPECT_FALSE(store.clipAnalysis("zz"));
    for (const auto& clip : store.clips())
        EXPECT_EQ(clip.status, ClipStatus::done()) << clip.id.toStdString();
    EXPECT_EQ(log.count("bundle"), 4);

    ProjectAnalysis onDisk = ProjectAnalysis::parse(readFile(store.analysisFilePath()).toStdString());
    EXPECT_EQ(onDisk.clips, store.analysis().clips);
    // A second store on the same project has only the files to go by, so an empty queue shows that
    // the done state survives a restart.
    ProjectStore again("p1");
    EXPECT_TRUE(again.queuedClips().isEmpty());
}

TEST_F(StoreTest, AnalysisStateChangesEvenWhenTheFileCannotBeWritten) {
    writeFile(projectDir("p1") + "/media/a.mov", "x");
    ProjectStore store("p1");
    // Opening a directory for writing fails whatever the user's permissions are, which makes this
    // a dependable way to force the failure.
    QDir().mkpath(store.analysisFilePath());  // a folder in the file's place
    store.addAnalysis(record("a"));
    EXPECT_EQ(store.clips()[0].status, ClipStatus::done());
    EXPECT_EQ(log.count("bundle"), 1);
}

TEST_F(StoreTest, AnAnalysisFileThatDoesNotReadIsKeptAsideBeforeTheNextWrite) {
    // This is well-formed JSON that still does not load as an analysis, so the test covers more
    // than syntax errors.
    const QByteArray broken = R"({"clips":[],"createdAt":"2024-01-02T03:04:05.5Z","version":1})";
    writeFile(projectDir("p1") + "/analysis.json", broken);
    writeFile(projectDir("p1") + "/media/a.mov", "x");
    ::testing::internal::CaptureStderr();
    // Stderr is captured from before the store is built until after the write, so the message
    // counts whether it comes while loading or while saving.
    ProjectStore store("p1");
    EXPECT_EQ(store.clips()[0].status, ClipStatus::queued());
    store.addAnalysis(record("a"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("analysis.json of p1"), std::string::npos) << err;
    // The end of the kept file's name is left open by the wildcard; only the prefix and the number
    // of copies are fixed.
    QStringList kept = QDir(store.dir()).entryList({"analysis.json.unreadable-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(store.dir() + "/" + kept[0]), broken);
    EXPECT_EQ(ProjectAnalysis::parse(readFile(store.analysisFilePath()).toStdString()).clips.size(), 1u);
}

TEST_F(StoreTest, EditIsWrittenSortedCompactWithEscapedSlashesAndCounted) {
    ProjectStore store("p1");
    EXPECT_FALSE(store.hasEdit());
    QSignalSpy revision(&store, &ProjectStore::editRevisionChanged);
    auto edit = nlohmann::json::parse(
        R"({"version":1,"pieces":[{"out":2.5,"clip":"a","in":0}],"zzz":{"b":"x/y","a":[1.0,true,null]}})");
    store.writeEdit(edit);
    // Keys are sorted at each level while arrays keep their order. The number 1.0 comes out as 1,
    // 2.5 keeps its fraction, and "x/y" becomes "x\/y".
    EXPECT_EQ(
        readFile(store.editFilePath()),
        R"({"pieces":[{"clip":"a","in":0,"out":2.5}],"version":1,"zzz":{"a":[1,true,null],"b":"x\/y"}})");
    EXPECT_TRUE(store.hasEdit());

    // The QJsonObject overload has to give the same format and count as a revision like the
    // nlohmann one.
    store.writeEdit(QJsonObject{{"version", 2}, {"format", QJsonObject{{"width", 720}}}});
    EXPECT_EQ(readFile(store.editFilePath()), R"({"format":{"width":720},"version":2})");
    EXPECT_EQ(store.editRevision(), 2);
    EXPECT_EQ(revision.count(), 2);
    EXPECT_EQ(log.count("render p1"), 0);  // the render request runs after the write returns
    settle();
    // Two writes before settle() still give two requests; they are not merged into one.
    EXPECT_EQ(log.count("render p1"), 2);
}

TEST_F(StoreTest, AnEditThatCannotBeWrittenChangesNothing) {
    ProjectStore store("p1");
    // nlohmann::json writes NaN as null when it dumps, so without a check beforehand the file
    // would silently hold a different value.
    nlohmann::json notFinite = {{"length", std::nan("")}};
    for (const nlohmann::json& bad : {nlohmann::json::array(), nlohmann::json("text"), notFinite}) {
        store.writeEdit(bad);
    }
    settle();
    EXPECT_FALSE(store.hasEdit());
    EXPECT_EQ(store.editRevision(), 0);
    EXPECT_TRUE(log.calls.empty());
}

// A write that fails on the disk (a full disk, a folder in the way) keeps the edit there and says so: no
// new revision, no render of an edit that was never saved.
TEST_F(StoreTest, AnEditTheDiskRefusesKeepsTheOldOneAndSaysSo) {
    ProjectStore store("p1");
    ASSERT_TRUE(store.writeEdit(nlohmann::json{{"version", 1}}));
    settle();
    // Clearing the log drops the calls of the first, successful write, so the empty log below
    // speaks for the refused write alone.
    log.calls.clear();
    const QByteArray before = readFile(store.editFilePath());
    {
        // The limit object lives only in this block, so the write of version 3 further down can
        // succeed. The refused edit, {"pieces":[],"version":2}, takes 25 bytes, well over 8.
        kestrune::testing::FileSizeLimit full(8);
        EXPECT_FALSE(store.writeEdit(nlohmann::json{{"version", 2}, {"pieces", nlohmann::json::array()}}));
    }
    settle();
    EXPECT_EQ(readFile(store.editFilePath()), before);
    EXPECT_EQ(store.editRevision(), 1);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(store.writeEdit(nlohmann::json{{"version", 3}}));
}

TEST_F(StoreTest, LoadingAMissingEditThrowsTheReadError) {
    ProjectStore store("p1");
    EXPECT_THROW(store.loadEdit(), std::system_error);
    writeFile(store.editFilePath(), "{not json");
    // The error type tells the cases apart: a file that cannot be read gives std::system_error,
    // and one that reads but does not parse gives DocumentError.
    EXPECT_THROW(store.loadEdit(), DocumentError);
    writeFile(store.editFilePath(), R"({"version":1})");
    // The same store sees the replaced file, so loadEdit reads from disk on each call here and
    // does not repeat an earlier failure.
    EXPECT_EQ(store.loadEdit().version, 1);
    // An outside tool's pipe or device in its place is refused at once (a pipe blocked the reader for good).
    QFile::remove(store.editFilePath());
    // mkfifo fails if the path already exists, hence the removal before it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(store.editFilePath()).constData(), 0600), 0);
    EXPECT_THROW(store.loadEdit(), std::system_error);
    QFile::remove(store.editFilePath());
    // /dev/zero never reaches an end, so a reader that waited for the end of the file would not
    // return.
    ASSERT_TRUE(QFile::link("/dev/zero", store.editFilePath()));
    EXPECT_THROW(store.loadEdit(), std::system_error);
}

TEST_F(StoreTest, DecodingFillsInSuggestedRotations) {
    for (const char* f : {"a.mov", "b.mov", "c.mov", "d.mov"})
        writeFile(projectDir("p1") + "/media/" + f, "x");
    ProjectStore store("p1");
    store.addAnalysis(record("a", 1, 90));   // no entry in the edit: filled in
    store.addAnalysis(record("b", 1, 270));  // entry without rotate: filled in
    store.addAnalysis(record("c", 1, 90));   // rotate 0 set by the edit: kept
    store.addAnalysis(record("d", 1, 0));    // no suggestion: nothing added
    const QByteArray bytes = R"({"clips":{"b":{},"c":{"rotate":0}},"pieces":[]})";
    // decodeEdit combines the given bytes with the analyses held by the store; nothing has been
    // written to the edit file yet.
    EditDocument doc = store.decodeEdit(bytes);
    EXPECT_EQ(doc.clips.at("a").rotate, 90);
    EXPECT_EQ(doc.clips.at("b").rotate, 270);
    EXPECT_EQ(doc.clips.at("c").rotate, 0);
    // A suggestion of 0 must not even create an empty entry for the clip.
    EXPECT_EQ(doc.clips.count("d"), 0u);

    // The bytes are already compact with sorted keys, so writing them gives the same bytes back
    // and the raw comparison below is fair.
    store.writeEdit(nlohmann::json::parse(bytes.toStdString()));
    EXPECT_EQ(store.loadEdit().clips.at("a").rotate, 90);
    EXPECT_EQ(readFile(store.editFilePath()), bytes);  // the fill-in is never written back
}

TEST_F(StoreTest, PristineMeansUntouched) {
    struct Case {
        const char* what;
        std::function<void(ProjectStore&)> change;
        bool pristine;
    };
    const Case cases[] = {
        {"fresh", [](ProjectStore&) {}, true},
        {"style set",
         [](ProjectStore& s) {
             VideoSettings v;
             // Choosing a style leaves a project pristine, while turning captions off below does
             // not, so isPristine cannot simply compare whole settings.
             v.style = "warm";
             s.setSettings(v);
         },
         true},
        {"saved untouched", [](ProjectStore& s) { s.save(); }, true},
        {"other setting",
         [](ProjectStore& s) {
             VideoSettings v;
             v.captions = false;
             s.setSettings(v);
         },
         false},
        {"titled", [](ProjectStore& s) { s.setTitle("T"); }, false},
        {"edit", [](ProjectStore& s) { s.writeEdit(nlohmann::json::object()); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own project, p1 to p6, so no change leaks into the next one.
        ProjectStore store("p" + QString::number(++n));
        c.change(store);
        EXPECT_EQ(store.isPristine(), c.pristine) << c.what;
    }
    // A media file alone ends the pristine state, without any call on the store. The name p50 lies
    // outside the range used by the loop.
    writeFile(projectDir("p50") + "/media/a.mov", "x");
    EXPECT_FALSE(ProjectStore("p50").isPristine());
}

TEST_F(StoreTest, TheFolderWatchKnowsTheStoresOwnEdits) {
    // The watch is app-wide: a name that no other test of this program uses.
    ProjectStore store("p1700000123");
    writeFile(store.editFilePath(), R"({"version":1})");
    FolderWatch& watch = FolderWatch::shared();
    watch.tick();  // first sight of the file: recorded, not checked
    ASSERT_FALSE(watch.isBusy("p1700000123"));
    store.writeEdit(nlohmann::json{{"version", 2}});
    // This tick meets a file that differs from the one recorded at the first tick, so it is the
    // moment when an outside edit would be noticed.
    watch.tick();
    EXPECT_FALSE(watch.isBusy("p1700000123"));  // the program's own write is not taken for an outside edit
    // Confirms that the write really took place; otherwise the watch could be idle just because
    // nothing had changed.
    EXPECT_EQ(readFile(store.editFilePath()), R"({"version":2})");
}
