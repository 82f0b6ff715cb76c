/*
 * Drives the render queue through renders, saves, restarts and failures and checks what it leaves
 * in memory, in the renders folder and in its log. A render of the latest edit takes the lock,
 * compares the edit and quality with those of the last render, and skips the work if they match;
 * otherwise the finished movie becomes a numbered version. The list, the counter, the key file and
 * a copy of the edit lie beside the movies, so a new queue can take up where the old one stopped.
 * Several tests feed in damaged lists, odd numbers and paths that lead outside, which must not
 * cost a movie or touch another folder.
 */
#include <QSignalSpy>

#include "ExportFixture.h"
#include "Kestrune/export/RenderKeys.h"

using namespace kestrune;
using kestrune::testing::ExportTest;

TEST_F(ExportTest, FirstRenderBecomesVersionOneWithItsEditAndKey) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);

    ASSERT_EQ(calls->count(), 1u);
    ASSERT_EQ(queue->versions().size(), 1u);
    const RenderVersion& v = queue->versions()[0];
    EXPECT_EQ(v.number, 1);
    EXPECT_TRUE(v.file.startsWith("edit-") && v.file.endsWith(".mp4"));
    EXPECT_EQ(v.quality, "standard");
    EXPECT_TRUE(v.withGraphics);
    EXPECT_EQ(v.seconds, 4);
    const QByteArray edit = readFile(store->editFilePath());
    // The counter holds the number the next version will get, not the last one given.
    EXPECT_EQ(readFile(renders(*store) + "/next-version"), "2");
    EXPECT_EQ(readFile(renders(*store) + "/v1.edit.json"), edit);
    // The key is the edit's bytes with the quality on a line of its own, and the version's hash is
    // taken over both. A new quality therefore makes a new version of the same edit, while
    // v1.edit.json holds the edit alone.
    EXPECT_EQ(readFile(renders(*store) + "/latest-edit.json"), edit + "\nquality=standard");
    EXPECT_EQ(v.editHash, RenderKeys::editHash(edit + "\nquality=standard"));
    EXPECT_EQ(VersionFiles::readVersions(renders(*store)), queue->versions());
    EXPECT_EQ(queue->latest(), renders(*store) + "/" + v.file);
    ASSERT_TRUE(queue->last());
    EXPECT_EQ(queue->last()->detail, R"(chunks 1 rendered / 1 reused · stages ["encode": 0.5])");
    EXPECT_FALSE(queue->progress());
    EXPECT_FALSE(queue->lockHeld());
    EXPECT_EQ(countLines("[latest] rendering edit-"), 1);
    EXPECT_EQ(countLines("[latest] done in 1.5 s · chunks 1 rendered"), 1);
    // The server link hears of the version with its edit, then of the whole list.
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[0].kind, "version");
    EXPECT_EQ(link.sent[0].project, store->name());
    EXPECT_EQ(link.sent[0].number, 1);
    EXPECT_EQ(link.sent[0].edit, edit);
    EXPECT_EQ(link.sent[1].kind, "versions");
    EXPECT_EQ(link.sent[1].versions, queue->versions());
}

// The second request finds the same bytes and the same quality, so it doesn't render. Draft
// changes the last line of the key, so the untouched edit counts as new and becomes version 2, at
// the front of the list.
TEST_F(ExportTest, UnchangedEditIsSkippedAndQualityChangeRendersAgain) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);
    lines.clear();
    renderNow(*store);
    EXPECT_EQ(calls->count(), 1u);
    EXPECT_EQ(lines.size(), 1u);  // only the request line
    EXPECT_EQ(countLines("[latest] requested (busy: false, active: "), 1);

    VideoSettings s = store->settings();
    s.quality = "draft";
    store->setSettings(s);
    renderNow(*store);
    EXPECT_EQ(calls->count(), 2u);
    EXPECT_EQ(queue->versions().size(), 2u);
    EXPECT_EQ(queue->versions()[0].number, 2);
}

// The first render already holds its edit when the file changes. Of the three requests that
// follow, the one that runs next reads the file as it is then, finds out = 3 and renders it, so
// out = 2 is never rendered. The last two find their edit done and skip, which makes two jobs for
// four requests.
TEST_F(ExportTest, RequestsDuringARenderCollapseIntoOneRenderOfTheNewestEdit) {
    auto store = makeProject();
    open(*store);
    calls->delay = std::chrono::milliseconds(150);
    auto running = queue->renderLatestTask(store.get());
    settle(20);
    ASSERT_EQ(calls->count(), 1u);
    writeEditFile(*store, R"({"pieces":[{"clip":"a","in":0,"out":2}]})");
    auto second = queue->renderLatestTask(store.get());
    writeEditFile(*store, R"({"pieces":[{"clip":"a","in":0,"out":3}]})");
    auto third = queue->renderLatestTask(store.get());
    auto fourth = queue->renderLatestTask(store.get());
    QCoro::waitFor(running);
    QCoro::waitFor(second);
    QCoro::waitFor(third);
    QCoro::waitFor(fourth);
    ASSERT_EQ(calls->count(), 2u);
    EXPECT_EQ(calls->jobs[1].doc.pieces.at(0).out, 3);
    EXPECT_EQ(countLines("[latest] requested (busy: true"), 3);
    EXPECT_EQ(countLines("[latest] rendering "), 2);
}

TEST_F(ExportTest, TheLockServesWaitersInArrivalOrder) {
    std::vector<int> order;
    QCoro::waitFor(queue->acquire());
    // The coroutine reaches order and queue through the closure, so the closure has to outlive
    // both waiters. As a named local it does; a temporary lambda would be gone while they are
    // still suspended.
    auto waiter = [&](int n) -> QCoro::Task<> {
        co_await queue->acquire();
        order.push_back(n);
        queue->release();
    };
    auto a = waiter(1);
    auto b = waiter(2);
    // A task runs up to its first wait as soon as it is called, so both are already lined up in
    // this order, but neither has passed the lock.
    EXPECT_TRUE(order.empty());
    // This lets the first waiter in, whose own release lets in the second; the last release finds
    // nobody waiting and leaves the lock free.
    queue->release();
    QCoro::waitFor(a);
    QCoro::waitFor(b);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue->lockHeld());
}

TEST_F(ExportTest, WaitsForTheAIThenRenders) {
    auto store = makeProject();
    open(*store);
    int asked = 0;
    // Busy for the first three questions and free at the fourth, so the queue has to keep asking.
    // The waiting line is logged once however often it asks.
    queue->setAiBusy([&] { return ++asked < 4; });
    renderNow(*store);
    EXPECT_EQ(countLines("[latest] waiting for the AI to finish"), 1);
    EXPECT_GE(asked, 4);
    EXPECT_EQ(calls->count(), 1u);
}

TEST_F(ExportTest, AnAIThatNeverFinishesHoldsTheRenderBackOnlySoLong) {
    auto store = makeProject();
    open(*store);
    // Short timings bring the limit within the length of a test. As the answer below stays busy,
    // the render can start only by giving up the wait.
    queue->setTiming(
        {std::chrono::milliseconds(5), std::chrono::milliseconds(1), 20, std::chrono::milliseconds(40)});
    queue->setAiBusy([] { return true; });
    renderNow(*store);
    EXPECT_EQ(countLines("[latest] the AI is still working; rendering anyway"), 1);
    EXPECT_EQ(calls->count(), 1u);
}

TEST_F(ExportTest, AfterARestartTheMovieOfAnUnchangedEditIsAdopted) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);
    const QString movie = *queue->latest();
    // A new process: a new queue, the project opened again.
    queue = std::make_unique<Exporter>();
    queue->setLogSink([this](const QString& line) { lines.push_back(line.toStdString()); });
    lines.clear();
    open(*store);
    renderNow(*store);
    EXPECT_EQ(calls->count(), 1u);
    EXPECT_EQ(queue->latest(), movie);
    // The summary describes a render made by this queue; an adopted movie has none.
    EXPECT_FALSE(queue->last());
    EXPECT_EQ(countLines("[latest] rendering"), 0);
}

TEST_F(ExportTest, CatchUpAdoptsOnlyMoviesOfLatestEditRenders) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);
    const QString movie = *queue->latest();
    // An option movie sorts after every edit movie.
    writeFile(renders(*store) + "/option-9999999999999.mp4", "option");
    // The reset makes the next request look for a movie on disk. Taking the last name in the
    // folder would pick the option here, so the choice has to keep to edit movies.
    queue->reset();
    renderNow(*store);
    EXPECT_EQ(queue->latest(), movie);
    EXPECT_EQ(calls->count(), 1u);
}

TEST_F(ExportTest, CatchUpRecordsAnUnlistedMovieAndIgnoresUnfinishedOnes) {
    auto store = makeProject();
    open(*store);
    const QByteArray edit = readFile(store->editFilePath());
    writeFile(renders(*store) + "/latest-edit.json", edit);  // an older build's key file: the edit alone
    writeFile(renders(*store) + "/edit-100.mp4", "movie");
    // Its number is higher than that of the finished movie, but the name doesn't end in .mp4, so
    // it doesn't count as one.
    writeFile(renders(*store) + "/edit-200.mp4.part-1234", "half a movie");
    renderNow(*store);
    EXPECT_EQ(calls->count(), 0u);
    ASSERT_EQ(queue->versions().size(), 1u);
    EXPECT_EQ(queue->versions()[0].file, "edit-100.mp4");
    EXPECT_TRUE(queue->versions()[0].withGraphics);
    EXPECT_EQ(queue->versions()[0].seconds, 0);  // not a movie that probes
    EXPECT_EQ(queue->latest(), renders(*store) + "/edit-100.mp4");
}

// A key file without a quality line stands for a standard render. An unknown quality such as 8k
// counts as standard too and adopts the movie; draft, 1440 and 4k differ from it and render again.
TEST_F(ExportTest, KeyFileWithoutQualityMatchesOnlyStandardLikeQualities) {
    struct Case {
        const char* quality;
        bool adopted;
    } cases[] = {{"standard", true}, {"8k", true}, {"draft", false}, {"1440", false}, {"4k", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        auto store = makeProject(QString("p-") + c.quality, c.quality);
        open(*store);
        writeFile(renders(*store) + "/latest-edit.json", readFile(store->editFilePath()));
        writeFile(renders(*store) + "/edit-100.mp4", "movie");
        // The job count runs on across the cases, so each one is compared with the count just
        // before it.
        const std::size_t before = calls->count();
        renderNow(*store);
        EXPECT_EQ(calls->count() == before, c.adopted);
    }
}

TEST_F(ExportTest, SameEditAgainKeepsItsNumberAndReplacesTheOldMovie) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);
    const QString first = queue->versions()[0].file;
    // File names come from a clock finer than a second, so one millisecond is enough to tell the
    // two movies apart.
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(1)));
    queue->applyVersionSummary("a summary", 1, store->name());
    // Without this the unchanged edit would be skipped. Its hash stays the same, so the new movie
    // takes over the entry with its number and summary, and the old file is deleted.
    queue->forgetLatestEdit();
    renderNow(*store);
    ASSERT_EQ(queue->versions().size(), 1u);
    EXPECT_EQ(queue->versions()[0].number, 1);
    EXPECT_EQ(queue->versions()[0].summary, "a summary");
    EXPECT_NE(queue->versions()[0].file, first);  // even within one second the names differ
    EXPECT_EQ(movies(*store), QStringList{queue->versions()[0].file});
}

// Ten versions are kept: when number 11 comes, number 1 leaves the list and its movie is deleted,
// which leaves 11 down to 2. Numbers aren't reused, so the counter goes on to 12.
TEST_F(ExportTest, TheEleventhVersionDropsTheOldestWithItsMovie) {
    auto store = makeProject();
    open(*store);
    QString oldest;
    for (int n = 1; n <= 11; ++n) {
        writeEditFile(*store,
                      QByteArray(R"({"pieces":[{"clip":"a","in":0,"out":)") + QByteArray::number(n) + "}]}");
        renderNow(*store);
        // Noted now, as the entry has left the list by the time the test needs its file name.
        if (n == 1) oldest = queue->versions()[0].file;
    }
    ASSERT_EQ(queue->versions().size(), 10u);
    EXPECT_EQ(queue->versions().front().number, 11);
    EXPECT_EQ(queue->versions().back().number, 2);
    EXPECT_FALSE(QFileInfo::exists(renders(*store) + "/" + oldest));
    EXPECT_EQ(movies(*store).size(), 10);
    EXPECT_EQ(readFile(renders(*store) + "/next-version"), "12");
    EXPECT_TRUE(QFileInfo::exists(renders(*store) + "/v1.edit.json"));  // edit files are kept
    // The link is given the pruned list.
    ASSERT_FALSE(link.sent.empty());
    EXPECT_EQ(link.sent.back().kind, "versions");
    EXPECT_EQ(link.sent.back().versions, queue->versions());
}

// A list that can't be saved costs neither the version in memory nor its movie. Cleaning up by a
// stored list that lacks the movie would delete what was just rendered.
TEST_F(ExportTest, TheMovieJustMadeSurvivesAListThatCantBeWritten) {
    auto store = makeProject();
    open(*store);
    QDir().mkpath(renders(*store) + "/versions.json");  // a folder where the list belongs: every write fails
    renderNow(*store);
    ASSERT_TRUE(queue->latest());
    EXPECT_TRUE(QFileInfo::exists(*queue->latest()));
    EXPECT_EQ(queue->versions().size(), 1u);
}

// The middle entry fails on its date and is left out on its own. With no counter file, the next
// number is one above the highest listed: 2 + 1 = 3.
TEST_F(ExportTest, OneUndecodableEntryDoesNotCostTheOthers) {
    auto store = makeProject();
    const QString dir = renders(*store);
    writeFile(dir + "/edit-1.mp4", "a");
    writeFile(dir + "/edit-2.mp4", "b");
    const QByteArray list =
        R"([{"created":"2026-01-02T03:04:05Z","editHash":"bbbb","file":"edit-2.mp4","number":2,"seconds":3,"withGraphics":true},)"
        R"({"created":"not a date","editHash":"x","file":"edit-x.mp4","seconds":1,"withGraphics":true},)"
        R"({"created":"2026-01-01T03:04:05Z","editHash":"aaaa","file":"edit-1.mp4","number":1,"seconds":3,"withGraphics":true}])";
    writeFile(dir + "/versions.json", list);
    open(*store);
    EXPECT_EQ(queue->versions().size(), 2u);
    renderNow(*store);
    ASSERT_EQ(queue->versions().size(), 3u);
    EXPECT_EQ(queue->versions()[0].number, 3);
    EXPECT_TRUE(QFileInfo::exists(dir + "/edit-1.mp4"));
    EXPECT_TRUE(QFileInfo::exists(dir + "/edit-2.mp4"));
    // What the list held before it was rewritten is kept aside.
    const QStringList aside = QDir(dir).entryList({"versions.json.unreadable-*"}, QDir::Files);
    // The entry that can't be read would be lost when the list is written again, so the old bytes
    // are put aside unchanged.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(dir + "/" + aside[0]), list);
}

// A version's file in versions.json is any text an outside tool wrote: a name that climbs out of the
// renders folder or is absolute is ignored, so that neither replacing the version nor dropping it as the
// oldest deletes anything outside.
TEST_F(ExportTest, AVersionFileOutsideTheRendersFolderIsNeverDeleted) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);
    // The forged entry needs this hash, since a render replaces the entry whose hash matches its
    // own.
    const QString hash = queue->versions()[0].editHash;
    const QString dir = renders(*store);
    const QString precious = tmp.filePath("precious.txt");
    const QString absolute = tmp.filePath("absolute.txt");
    writeFile(precious, "keep");
    writeFile(absolute, "keep");
    const QString climbing = QDir(dir).relativeFilePath(precious);
    ASSERT_TRUE(climbing.startsWith("../"));
    auto entry = [](const QString& file, const QString& editHash, int number) {
        return QStringLiteral(R"({"created":"2026-01-01T03:04:05Z","editHash":"%1","file":"%2","number":%3,"seconds":3,"withGraphics":true})")
            .arg(editHash, file)
            .arg(number);
    };
    // The coming edit's own hash with a file that climbs out; ten entries whose oldest is absolute.
    QStringList entries{entry(climbing, hash, 12)};
    // Numbers 11 to 3 are nine real movies; with the climbing 12 before them and the absolute 2
    // after, the list is one over the limit of ten.
    for (int n = 11; n >= 3; --n) {
        writeFile(dir + QStringLiteral("/edit-old-%1.mp4").arg(n), "m");
        entries.append(entry(QStringLiteral("edit-old-%1.mp4").arg(n), QStringLiteral("h%1").arg(n), n));
    }
    entries.append(entry(absolute, "h2", 2));
    writeFile(dir + "/versions.json", ("[" + entries.join(",") + "]").toUtf8());
    open(*store);
    // The same edit rendered again goes for the entry with its hash, and the changed edit after it
    // adds a version, which pushes out old ones.
    queue->forgetLatestEdit();
    renderNow(*store);
    writeEditFile(*store, R"({"pieces":[{"clip":"a","in":0,"out":0.5}]})");
    renderNow(*store);

    EXPECT_EQ(readFile(precious), "keep");
    EXPECT_EQ(readFile(absolute), "keep");
    for (const RenderVersion& v : queue->versions()) EXPECT_TRUE(RenderVersion::isMovieName(v.file)) << v.file.toStdString();
}

// A name has to be a single path part with something before the extension, which may be in
// capitals.
TEST(RenderVersionTest, OnlyAPlainMovieNameIsAVersionsFile) {
    for (const char* name : {"edit-1.mp4", "option-2a.MP4", "v 3.mp4"}) EXPECT_TRUE(RenderVersion::isMovieName(name)) << name;
    for (const char* name : {"", ".mp4", "../x.mp4", "/tmp/x.mp4", "sub/x.mp4", "..", "edit-1.mov", "notes.txt"})
        EXPECT_FALSE(RenderVersion::isMovieName(name)) << name;
    const RenderVersion::List list = RenderVersion::parseList(
        R"([{"created":"2026-01-01T03:04:05Z","editHash":"a","file":"../../../precious.txt","seconds":3,"withGraphics":true}])");
    EXPECT_TRUE(list.versions.empty());
    // The dropped entry is reported, so a caller can tell a short list from one that lost
    // something.
    EXPECT_TRUE(list.damaged);
}

// next-version and the numbers of versions.json are any text an outside tool wrote: a counter or a number
// that is not a whole number from 1 to the largest version number counts as none, so that counting on never
// overflows and a new version's number stays above every listed one.
TEST(VersionFilesTest, ACounterOrNumberOutOfRangeCountsAsNone) {
    // The first number is the larger of the counter and one above the highest listed number, with
    // unusable values left out: 7 beats 2 + 1, 9007199254740992 is out of range and leaves 3, and
    // beside an unusable listed number the counter 12 stands alone. Space around the digits and a
    // plus sign are accepted.
    struct Case {
        const char* counter;
        const char* number;  // the listed version's number, as versions.json holds it
        std::int64_t first, second;
    } cases[] = {
        {"7", "2", 7, 8},
        {" +7\n", "2", 7, 8},
        {"9223372036854775807", "2", 3, 4},
        {"9007199254740992", "2", 3, 4},
        {"-5", "2", 3, 4},
        {"99999999999999999999", "2", 3, 4},
        {"seven", "2", 3, 4},
        {"12", "9223372036854775807", 12, 13},
        {"1", "-3", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.counter) + " / " + c.number);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QFile counter(dir.filePath("next-version"));
        ASSERT_TRUE(counter.open(QIODevice::WriteOnly));
        counter.write(c.counter);
        counter.close();
        const std::string list = std::string(R"([{"created":"2026-01-01T03:04:05Z","editHash":"a","file":"edit-1.mp4","number":)") +
                                 c.number + R"(,"seconds":3,"withGraphics":true}])";
        const std::vector<RenderVersion> versions = RenderVersion::parseList(list).versions;
        // An unusable number costs the entry its number, not its place in the list.
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_EQ(VersionFiles::nextVersionNumber(dir.path(), versions), c.first);
        // The list passed in hasn't changed, so the step up by one comes from the counter file
        // that the first call wrote.
        EXPECT_EQ(VersionFiles::nextVersionNumber(dir.path(), versions), c.second);
    }
}

TEST_F(ExportTest, AFailedRenderKeepsTheLatestAndRendersAgainNextTime) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);
    const QString movie = *queue->latest();
    writeEditFile(*store, R"({"pieces":[{"clip":"a","in":0,"out":2}]})");
    calls->fail = true;
    renderNow(*store);
    EXPECT_EQ(queue->error(), "the encoder ran out of luck");
    EXPECT_EQ(countLines("[latest] failed: the encoder ran out of luck"), 1);
    EXPECT_EQ(queue->latest(), movie);
    EXPECT_EQ(queue->versions().size(), 1u);
    EXPECT_FALSE(queue->progress());
    EXPECT_FALSE(queue->lockHeld());
    calls->fail = false;
    // The failed edit was not recorded as rendered, so the same file is rendered at the next
    // request, and a success clears the error.
    renderNow(*store);
    EXPECT_FALSE(queue->error());
    EXPECT_EQ(queue->versions().size(), 2u);
}

TEST_F(ExportTest, ARenderOfAnotherProjectLeavesTheCurrentOneAlone) {
    auto current = makeProject("p1");
    auto other = makeProject("p2");
    open(*current);
    renderNow(*current);
    const QString movie = *queue->latest();
    // The queue shows the open project; a render for another one writes to that project's folder
    // and leaves the shown list and movie as they were.
    renderNow(*other);
    EXPECT_EQ(queue->latest(), movie);
    EXPECT_EQ(queue->versions().size(), 1u);
    EXPECT_EQ(VersionFiles::readVersions(renders(*other)).size(), 1u);
    // A summary for the other project reaches its file only.
    queue->applyVersionSummary("theirs", 1, "p2");
    EXPECT_EQ(VersionFiles::readVersions(renders(*other))[0].summary, "theirs");
    EXPECT_FALSE(queue->versions()[0].summary);
    // A project name from the server never leaves the projects root.
    writeFile(tmp.filePath("renders/versions.json"), readFile(renders(*other) + "/versions.json"));
    queue->applyVersionSummary("escaped", 1, "..");
    EXPECT_EQ(VersionFiles::readVersions(tmp.filePath("renders"))[0].summary, "theirs");
}

TEST_F(ExportTest, LoadingNumbersOldEntriesAndRepairsTheEditFile) {
    auto store = makeProject();
    const QString dir = renders(*store);
    writeFile(dir + "/edit-1.mp4", "a");
    writeFile(dir + "/edit-2.mp4", "b");
    writeFile(dir + "/edit-3.mp4", "c");
    // Entries run from newest to oldest, and the one whose movie isn't on disk is dropped. The
    // highest number is 4, so the unnumbered ones go on from there, oldest first: edit-1 gets 5,
    // edit-3 gets 6, and the counter becomes 7.
    writeFile(
        dir + "/versions.json",
        R"([{"created":"2026-01-03T00:00:00Z","editHash":"c","file":"edit-3.mp4","seconds":1,"withGraphics":true},)"
        R"({"created":"2026-01-02T00:00:00Z","editHash":"b","file":"edit-2.mp4","number":4,"seconds":1,"withGraphics":true},)"
        R"({"created":"2026-01-01T00:00:00Z","editHash":"a","file":"edit-1.mp4","seconds":1,"withGraphics":true},)"
        R"({"created":"2026-01-01T00:00:00Z","editHash":"z","file":"edit-gone.mp4","seconds":1,"withGraphics":true}])");
    writeFile(dir + "/latest-edit.json", "{\"e\":1}\nquality=draft");
    open(*store);
    ASSERT_EQ(queue->versions().size(), 3u);
    EXPECT_EQ(queue->versions()[0].number, 6);
    EXPECT_EQ(queue->versions()[1].number, 4);
    EXPECT_EQ(queue->versions()[2].number, 5);
    EXPECT_EQ(readFile(dir + "/next-version"), "7");
    EXPECT_EQ(VersionFiles::readVersions(dir), queue->versions());
    // The key file belongs to the newest version, so its edit, without the quality line, fills in
    // the copy that number 6 lacked.
    EXPECT_EQ(readFile(dir + "/v6.edit.json"), "{\"e\":1}");
}

TEST_F(ExportTest, OptionsRenderAsLabelledVersionsAndOnlyIdenticalOnesReplaceEachOther) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);
    EditDocument doc = EditDocument::parse(R"({"pieces":[{"clip":"a","in":0,"out":1}]})");
    EditDocument graded = doc;
    graded.grade = EditDocument::Grade{};
    graded.grade->saturation = 1.3;
    std::vector<Exporter::Option> options{{"Option", doc, QByteArray::fromStdString(doc.text())},
                                          {"Option", graded, QByteArray::fromStdString(graded.text())},
                                          {"Option", doc, QByteArray::fromStdString(doc.text())}};
    QCoro::waitFor(queue->renderOption(store.get(), options));
    ASSERT_EQ(calls->count(), 4u);
    // The third repeats the first: it takes its place and number; the graded one stays.
    ASSERT_EQ(queue->versions().size(), 3u);
    EXPECT_EQ(queue->versions()[0].label, "Option");
    // Number 2 stands ahead of 3: a replaced version moves to the front, so the list follows the
    // time of making, not the numbers.
    EXPECT_EQ(queue->versions()[0].number, 2);
    EXPECT_EQ(queue->versions()[1].number, 3);
    // The hash carries a prefix and the label, so an option doesn't replace a latest-edit version
    // that has the same edit.
    EXPECT_TRUE(queue->versions()[0].editHash.startsWith("opt-Option-"));
    EXPECT_NE(queue->versions()[0].editHash, queue->versions()[1].editHash);
    EXPECT_TRUE(queue->versions()[0].file.startsWith("option-"));
    // Four renders leave three movies: the first option's file went when the third took over its
    // entry.
    EXPECT_EQ(movies(*store).size(), 3);
    EXPECT_EQ(readFile(renders(*store) + "/v3.edit.json"), QByteArray::fromStdString(graded.text()));
    EXPECT_FALSE(queue->progress());
}

TEST_F(ExportTest, AFailingOptionNamesItsLabelAndTheOthersStillRender) {
    auto store = makeProject();
    open(*store);
    EditDocument doc = EditDocument::parse(R"({"pieces":[{"clip":"a","in":0,"out":1}]})");
    EditDocument bad = doc;
    bad.format.fps = 0;
    calls->fail = false;
    // Replaces the run that records into calls. It has to write the output file itself, as a
    // finished render is expected to leave a movie there.
    queue->setChunkedRun([calls = calls, base = queue.get()](const Exporter::ChunkedJob& job) {
        if (job.doc.format.fps == 0) throw std::runtime_error("no frame rate");
        QFile out(QString::fromStdString(job.output.string()));
        out.open(QIODevice::WriteOnly);
        out.write("m");
        return ChunkedReport{};
    });
    QCoro::waitFor(
        queue->renderOption(store.get(), {{"A", doc, "{}"}, {"B", bad, "{}"}, {"C", doc, "{\"c\":1}"}}));
    // The error of B is still there after C succeeded, so a later good option doesn't wipe an
    // earlier failure.
    EXPECT_EQ(queue->error(), "B: no frame rate");
    ASSERT_EQ(queue->versions().size(), 2u);
    EXPECT_EQ(queue->versions()[0].label, "C");
    EXPECT_EQ(queue->versions()[1].label, "A");
}

TEST_F(ExportTest, SavingReusesTheLatestMovieOrRendersIntoExports) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);
    // The edit matches the latest movie, so the save copies that file and returns the summary of
    // its render.
    const RenderSummary summary = QCoro::waitFor(queue->exportToPhotos(store.get()));
    EXPECT_EQ(summary, *queue->last());
    EXPECT_EQ(calls->count(), 1u);
    const QString saved = PhotoLibrary::folder() + "/" + QFileInfo(*queue->latest()).fileName();
    EXPECT_EQ(readFile(saved), "movie");
    EXPECT_TRUE(QFileInfo::exists(*queue->latest()));  // a copy, never a move

    // A changed edit that the queue hasn't rendered yet: rendered afresh into exports.
    writeEditFile(*store, R"({"pieces":[{"clip":"a","in":0,"out":2}]})");
    // The latest movie is out of date here. The save renders into exports instead of renders, so
    // the version list stays as it is.
    QCoro::waitFor(queue->exportToPhotos(store.get()));
    EXPECT_EQ(calls->count(), 2u);
    const QStringList exported = QDir(store->dir() + "/exports").entryList(QDir::Files);
    ASSERT_EQ(exported.size(), 1);
    EXPECT_TRUE(exported[0].startsWith("p1-"));
    EXPECT_EQ(QDir(PhotoLibrary::folder()).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(queue->versions().size(), 1u);  // a save records no version
    EXPECT_FALSE(queue->lockHeld());
}

TEST_F(ExportTest, ResetForgetsTheLatestMovieButNotARunningRender) {
    auto store = makeProject();
    open(*store);
    renderNow(*store);
    // Attached after the render, so it counts just the reset, which clears several values but
    // reports the change once.
    QSignalSpy latestSpy(queue.get(), &Exporter::latestChanged);
    queue->reset();
    EXPECT_FALSE(queue->latest());
    EXPECT_FALSE(queue->last());
    EXPECT_TRUE(queue->versions().empty());
    EXPECT_FALSE(queue->versionsDir());
    // With no movie known, no graphics are owed, so the answer is true.
    EXPECT_TRUE(queue->latestIncludesGraphics());
    EXPECT_EQ(latestSpy.count(), 1);
}

// A renders folder that an outside tool made a link to another folder is neither rendered into nor pruned:
// the stale movies of that folder stay, and the render says why.
TEST_F(ExportTest, ARendersFolderLeadingOutOfTheProjectIsNeverWrittenOrPruned) {
    auto store = makeProject();
    const QString elsewhere = tmp.filePath("Videos");
    writeFile(elsewhere + "/edit-old-1.mp4", "someone's movie");
    // The link needs the name that the real folder holds, so that folder has to go first.
    QDir(renders(*store)).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, renders(*store)));
    open(*store);
    renderNow(*store);

    EXPECT_EQ(calls->count(), 0u);
    EXPECT_TRUE(queue->versions().empty());
    ASSERT_TRUE(queue->error());
    EXPECT_EQ(*queue->error(), "The renders folder of this video leads out of its folder.");
    // No list, counter or key file came through the link either, and the old movie, which a
    // clean-up could take for a stale one, is still there.
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList{"edit-old-1.mp4"});
    EXPECT_EQ(readFile(elsewhere + "/edit-old-1.mp4"), "someone's movie");
}
