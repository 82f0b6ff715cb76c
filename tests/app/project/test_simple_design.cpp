// The project screen's rules away from drawing: the status card, the tabs and layouts, the version rows,
// renaming, the bounded for-each and the media intake into a real project folder.
#include "Kestrune/export/Exporter.h"
#include "Kestrune/project/BoundedForEach.h"
#include "Kestrune/project/CameraInput.h"
#include "Kestrune/project/SimpleDesign.h"
#include "Kestrune/project/ThumbnailProvider.h"
#include "Kestrune/project/VersionRows.h"
#include "Kestrune/project/WorkLine.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/app/ProjectFixture.h"

#include <gtest/gtest.h>
#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>

namespace kestrune {
namespace {

// Checks the project screen from its plain rules up to its model over real files. WorkLine,
// VersionRows and the for-each are fed values made in the test, while the SimpleDesign tests write
// a project to a temporary folder, open it through screen() and read the model's properties back.
// The project has to exist before screen() is called, since that opens the library on it and loads
// its versions before building the model. The library and the render queue belong to the fixture
// and are shared with the model by pointer. Imports run as tasks on the event loop, so their
// results are awaited.
ImportedClip clip(const QString& id, ClipStatus status) {
    return ImportedClip{id, QStringLiteral("/p/media/%1.mp4").arg(id), status};
}

TEST(WorkLine, PicksTheFirstRuleThatApplies) {
    using S = ClipStatus;
    struct Case {
        const char* what;
        // Filled in this order: the clips, how many files are being copied in, whether the AI is
        // working, the AI's own status line, and the progress of a render.
        WorkLine::Input input;
        // Empty when nothing runs and there is no card to show.
        std::optional<WorkLine> expected;
    };
    const QString dot = QStringLiteral(" \u00B7 ");
    // Each case leaves lower rules true as well where precedence matters: the first has a clip in
    // analysis, a working AI and a render at 0.5, yet shows the import. Progress is the mean over
    // all clips, where a finished one counts 1 and a queued one 0. In the weighted example b at
    // half of its transcript stands at 0.85, so the card shows (1 + 0.85 + 0) / 3, about 0.617.
    const std::vector<Case> cases = {
        {"importing wins over everything",
         {{clip("a", S::analyzing("audio", 0.5))}, 3, true, {}, 0.5},
         WorkLine{"Adding your clips", "Copying 3 from your Videos folder", std::nullopt}},
        {"one clip at audio, half way",
         {{clip("a", S::analyzing("audio", 0.5))}, 0, false, {}, {}},
         WorkLine{"Preparing your clips", "a.mp4" + dot + "Reading the sound", 0.15}},
        {"the weighted example: done, transcript at half, queued",
         {{clip("a", S::done()), clip("b", S::analyzing("transcript", 0.5)), clip("c", S::queued())},
          0,
          false,
          {},
          {}},
         WorkLine{"Preparing your clips", "b.mp4" + dot + "Transcribing what's said" + dot + "2 of 3",
                    (1 + 0.85) / 3}},
        {"starting counts as the first stage",
         {{clip("a", S::analyzing("starting", 0))}, 0, false, {}, {}},
         WorkLine{"Preparing your clips", "a.mp4" + dot + "Opening the file", 0.0}},
        {"an unknown stage is Working at the first position",
         {{clip("a", S::analyzing("warp", 0.2))}, 0, false, {}, {}},
         WorkLine{"Preparing your clips", "a.mp4" + dot + "Working", 0.02}},
        {"failed counts as finished; AI idle",
         {{clip("a", S::failed("bad")), clip("b", S::queued())}, 0, false, {}, {}},
         WorkLine{"Preparing your clips", "Starting" + dot + "1 of 2 ready", std::nullopt}},
        {"the same with the AI working",
         {{clip("a", S::failed("bad")), clip("b", S::queued())}, 0, true, {}, {}},
         WorkLine{"Getting your clips ready", "Watching your footage on this computer" + dot + "1 of 2",
                    std::nullopt}},
        {"all finished, AI working without a status",
         {{clip("a", S::done())}, 0, true, {}, 0.4},
         WorkLine{"Claude is editing your video", "Planning the cuts", std::nullopt}},
        {"the AI's own line",
         {{}, 0, true, QStringLiteral("Cutting the intro"), {}},
         WorkLine{"Claude is editing your video", "Cutting the intro", std::nullopt}},
        {"a render alone",
         {{clip("a", S::done())}, 0, false, {}, 0.999},
         WorkLine{"Rendering your video", "On this computer", 0.999}},
        {"nothing runs", {{clip("a", S::done())}, 0, false, {}, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = WorkLine::of(c.input);
        // Has to stop the test on a mismatch, because the lines below read through both optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->title, c.expected->title) << c.what;
        EXPECT_EQ(got->detail, c.expected->detail) << c.what;
        ASSERT_EQ(got->progress.has_value(), c.expected->progress.has_value()) << c.what;
        if (got->progress) {
            // The progress is a sum of weighted fractions, so it is compared with a tolerance and
            // not bit for bit.
            EXPECT_NEAR(*got->progress, *c.expected->progress, 1e-9) << c.what;
        }
    }
}

TEST(WorkLine, PercentAndLengthTexts) {
    // Percentages are cut, not rounded: 42.6 gives 42, and 99.9 stays at 99 so that 100% appears
    // only when the work is complete.
    EXPECT_EQ(WorkLine::percentText(0.426), "42%");
    EXPECT_EQ(WorkLine::percentText(0.999), "99%");
    EXPECT_EQ(WorkLine::percentText(0), "0%");
    EXPECT_EQ(WorkLine::percentText(1), "100%");
    EXPECT_EQ(minutesSecondsText(65.4), "1:05");
    // Seconds are rounded before they are split: 59.5 becomes 60 and so 1:00, never 0:60, while
    // 65.4 becomes 65 and so 1:05.
    EXPECT_EQ(minutesSecondsText(59.5), "1:00");
    EXPECT_EQ(minutesSecondsText(0), "0:00");
    // There is no hours part; the minutes simply run on past 59.
    EXPECT_EQ(minutesSecondsText(3600), "60:00");
    // A length that is not a number reads as zero instead of reaching the text.
    EXPECT_EQ(minutesSecondsText(std::nan("")), "0:00");
}

TEST(VersionRows, NumbersNeverRepeat) {
    // Makes versions that carry a number only; an empty entry stands for a version stored without
    // one.
    const auto versions = [](std::vector<std::optional<std::int64_t>> numbers) {
        std::vector<RenderVersion> out;
        for (auto n : numbers) {
            RenderVersion v;
            v.number = n;
            out.push_back(v);
        }
        return out;
    };
    using V = std::vector<long long>;
    // The list runs from newest to oldest, so a row without a number counts its place from the
    // bottom: the last of three is 1 and the first is 3.
    EXPECT_EQ(VersionRows::numbers(versions({{}, {}, {}})), (V{3, 2, 1}));
    // A stored number is kept even when it leaves a gap above the counted ones.
    EXPECT_EQ(VersionRows::numbers(versions({7, {}, {}})), (V{7, 2, 1}));
    // The fallback of the last row would repeat the first row's 1: it takes the next free number instead.
    EXPECT_EQ(VersionRows::numbers(versions({1, {}, {}})), (V{1, 2, 3}));
    EXPECT_EQ(VersionRows::numbers(versions({4, 3, 2})), (V{4, 3, 2}));
}

TEST(VersionRows, Texts) {
    EXPECT_EQ(VersionRows::title(3, QStringLiteral("Shorter cut")),
              QStringLiteral("Version 3 \u00B7 Shorter cut"));
    EXPECT_EQ(VersionRows::title(3, std::nullopt), "Version 3");
    // The badge is not always the stored name: draft reads as 720p. A quality without a badge, an
    // unknown one such as 8k and a missing one all give an empty text.
    EXPECT_EQ(VersionRows::badge(QStringLiteral("draft")), "720p");
    EXPECT_EQ(VersionRows::badge(QStringLiteral("1440")), "1440p");
    EXPECT_EQ(VersionRows::badge(QStringLiteral("4k")), "4K");
    EXPECT_EQ(VersionRows::badge(QStringLiteral("standard")), "");
    EXPECT_EQ(VersionRows::badge(QStringLiteral("8k")), "");
    EXPECT_EQ(VersionRows::badge(std::nullopt), "");
    EXPECT_EQ(VersionRows::historyText(1), QStringLiteral("History \u00B7 1 step"));
    EXPECT_EQ(VersionRows::historyText(4), QStringLiteral("History \u00B7 4 steps"));
    // The same instant goes into both arguments, so the ages don't depend on how long the test
    // takes: 300 seconds back is exactly 5 minutes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(VersionRows::age(now.addSecs(-300), now), "5 minutes ago");
    EXPECT_EQ(VersionRows::age(now.addSecs(-60), now), "1 minute ago");
    EXPECT_EQ(VersionRows::age(now, now), "now");
}

TEST(VersionRows, StepsOfAVersionLeaveOutRenders) {
    const auto step = [](long long id, std::optional<long long> version, const char* tool) {
        HistoryStep s;
        s.id = id;
        s.version = version;
        s.tool = tool;
        return s;
    };
    // Covers the pairs that matter: version 2 has a cut and a render, two steps have no version
    // yet, one of them a render, and one step belongs to version 1.
    const QList<HistoryStep> history = {step(1, 2, "cut"), step(2, 2, "render"), step(3, {}, "render"),
                                        step(4, {}, "title"), step(5, 1, "cut")};
    const auto ids = [](const QList<HistoryStep>& steps) {
        QList<long long> out;
        for (const auto& s : steps) out.append(s.id);
        return out;
    };
    EXPECT_EQ(ids(VersionRows::stepsOf(history, 2)), (QList<long long>{1}));
    // Leaving out renders applies to the steps of a version only. Step 3 is a render without a
    // version and stays in this list.
    EXPECT_EQ(ids(VersionRows::unversioned(history)), (QList<long long>{3, 4}));
}

// The bounded for-each: start order, the bound, and finishing out of order.
class Job : public QObject {
public:
    // The items in the order their jobs began, which can differ from the order they end in.
    QList<int> started;
    int inFlight = 0;
    // The highest value inFlight ever reached, kept because inFlight itself is back at 0 by the
    // time the test looks.
    int most = 0;
    QHash<int, QTimer*> timers;
};

// Stands in for one piece of work. A QCoro task runs at once up to its first suspension, so the
// start is recorded during the call itself, and the count drops again only after the timer has
// fired. The job is held by reference and must outlive the coroutine.
QCoro::Task<> runJob(Job& job, int item, int ms) {
    job.started.append(item);
    job.most = std::max(job.most, ++job.inFlight);
    // Resumed by a timer's call rather than by awaiting its signal (which trips UBSan here).
    struct Later {
        int ms;
        // Never ready, so the job always gives control back to the event loop, however short its
        // delay.
        bool await_ready() const noexcept { return false; }
        // The handle is resumed from the timer's callback, on a later turn of the event loop.
        void await_suspend(std::coroutine_handle<> h) const {
            QTimer::singleShot(ms, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}
    };
    Later later{ms};
    co_await later;
    // Reached only after the delay, so the job counts as in flight for the whole of it.
    --job.inFlight;
}

TEST(BoundedForEach, StartsInOrderWithAtMostTheLimitInFlight) {
    struct Case {
        // The peak expected in the last field is exact: too few jobs at once fails just as too
        // many would.
        QList<int> items;
        int limit;
        int most;
    };
    // An empty list still has to complete, with nothing started. A limit of 0 works as 1, since
    // otherwise no item could ever start and the task would never end.
    for (const Case& c :
         {Case{{}, 3, 0}, Case{{1, 2, 3, 4, 5}, 3, 3}, Case{{1, 2, 3}, 1, 1}, Case{{1, 2}, 0, 1}}) {
        Job job;
        bool done = false;
        // Later items finish sooner than earlier ones.
        auto body = [&job](int item) { return runJob(job, item, 60 - item * 10); };
        // With five items and a limit of 3, the jobs take 50, 40, 30, 20 and 10 ms. Item 3 ends
        // first and lets item 4 in, then item 5 follows when the next place is free, so the starts
        // stay in order although the ends do not.
        forEachConcurrently(c.items, c.limit, body).then([&] { done = true; });
        // Also keeps the job and the body alive until the last coroutine that refers to them has
        // finished.
        ASSERT_EVENTUALLY(done);
        EXPECT_EQ(job.started, c.items);
        EXPECT_EQ(job.most, c.most);
        EXPECT_EQ(job.inFlight, 0);
    }
}

// The screen's model over a real project folder.
struct SimpleDesignTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProjectLibrary> library;
    std::unique_ptr<Exporter> queue;

    // Makes an empty projects folder only. Each test writes its own project before it calls
    // screen().
    void SetUp() override {
        QDir().mkpath(dir.filePath("projects"));
        setProjectsRootForTesting(dir.filePath("projects"));
        defaults = std::make_unique<UserDefaults>(dir.filePath("kestrune.conf"));
        queue = std::make_unique<Exporter>();
    }
    void TearDown() override {
        // The library goes while the root still points at the test's folder.
        library.reset();
        setProjectsRootForTesting({});
    }
    // Opens the project as a start with a -project argument would, and gives back a model over it.
    // Each call replaces the fixture's library, so a model from an earlier call must not be used
    // after another one. The model is handed bare pointers to the library and the queue, and has
    // to be gone before TearDown.
    std::unique_ptr<SimpleDesign> screen(const QString& name) {
        ProjectLibrary::Environment env;
        env.arguments = QStringList{"kestrune", "-project", name};
        env.defaults = defaults.get();
        env.folders = nullptr;
        // Does nothing, so a call to it cannot reach anything outside the test.
        env.removeSecret = [](const QString&) {};
        env.eraseFolders = QStringList{};
        library = std::make_unique<ProjectLibrary>(std::move(env));
        // Loaded before the model is built, because the tab the screen opens on depends on whether
        // there are versions.
        queue->loadVersions(library->current());
        SimpleDesign::Services services;
        services.library = library.get();
        services.exporter = queue.get();
        return std::make_unique<SimpleDesign>(library->currentShared(), std::move(services));
    }
};

TEST_F(SimpleDesignTest, LayoutFollowsTheWidthAndTheSideChat) {
    ASSERT_TRUE(testing::ProjectFixture::make(
        "p1", {.clips = 1, .photo = false, .versions = 0, .label = std::nullopt}));
    auto s = screen("p1");
    EXPECT_EQ(s->currentTab(), "plan");  // before the first measurement: narrow
    struct Case {
        double width;
        bool chat;
        double available;
        bool wide;
        double plan;
    };
    // The side chat takes 361 points: 1200 leaves 839, 1260 leaves 899 and 1261 leaves 900, the
    // first width that counts as wide. At 759 the chat is asked for but gets no column, so nothing
    // is taken off. The plan column is 378 at 900, which is 42 percent; the same share of 1200
    // would be 504, but the column stays at 440.
    for (const Case& c :
         {Case{1200, false, 1200, true, 440}, Case{900, false, 900, true, 378},
          Case{899, false, 899, false, 0}, Case{1200, true, 839, false, 0}, Case{1260, true, 899, false, 0},
          Case{1261, true, 900, true, 378}, Case{759, true, 759, false, 0}}) {
        s->setWidth(c.width);
        s->setShowChat(c.chat);
        // Asking for the chat is not enough: it sits at the side only from a full width of 760,
        // measured before its own column is taken off.
        EXPECT_EQ(s->sideChat(), c.chat && c.width >= 760) << c.width;
        EXPECT_DOUBLE_EQ(s->availableWidth(), c.available) << c.width;
        EXPECT_EQ(s->wide(), c.wide) << c.width;
        // The 0 in the narrow cases is a filler, as there is no plan column to measure.
        if (c.wide) {
            EXPECT_DOUBLE_EQ(s->planColumnWidth(), c.plan) << c.width;
        }
        // Wide layouts drop Plan from the bar and never show it as the current tab.
        EXPECT_EQ(s->tabs().size(), c.wide ? 2 : 3) << c.width;
        // The project has a clip but no version, so a wide window falls back to Media and not to
        // Rendered.
        EXPECT_EQ(s->currentTab(), c.wide ? "media" : "plan") << c.width;
    }
    // The user's Plan comes back when the window narrows again.
    s->setShowChat(false);
    s->setWidth(1200);
    // Choosing Plan while wide is remembered though it can't be shown, so the chosen tab and the
    // current one may differ.
    s->selectTab("plan");
    EXPECT_EQ(s->currentTab(), "media");
    s->setWidth(800);
    EXPECT_EQ(s->currentTab(), "plan");
    EXPECT_EQ(SimpleDesign::gridColumns(120), 1);
    EXPECT_EQ(SimpleDesign::gridColumns(250), 2);
    // A width of 0, as before the first layout, still gives one column, so dividing by the count
    // is possible.
    EXPECT_EQ(SimpleDesign::gridColumns(0), 1);
}

TEST_F(SimpleDesignTest, VersionsOpenOnRenderedAndANewTopVersionSwitchesToIt) {
    ASSERT_TRUE(testing::ProjectFixture::make(
        "p1", {.clips = 1, .photo = false, .versions = 2, .label = QStringLiteral("Shorter cut")}));
    auto s = screen("p1");
    // The project already has versions, so the screen opens on them and not on Plan.
    EXPECT_EQ(s->currentTab(), "rendered");
    const QVariantList rows = s->versions();
    ASSERT_EQ(rows.size(), 2);
    // The label belongs to the newest version only; the older one shows its bare number.
    EXPECT_EQ(rows[0].toMap()["title"].toString(), QStringLiteral("Version 2 \u00B7 Shorter cut"));
    EXPECT_EQ(rows[1].toMap()["title"].toString(), "Version 1");
    EXPECT_TRUE(QFileInfo(rows[0].toMap()["path"].toString()).isFile());
    EXPECT_TRUE(rows[0].toMap()["subtitle"].toString().startsWith(QStringLiteral("0:02 \u00B7 ")));

    // Leaves Rendered first, so that the switch back below can only come from the new version.
    s->selectTab("media");
    // Carries no number of its own. As the newest of three rows it is shown as version 3.
    RenderVersion v;
    v.file = "edit-new.mp4";
    v.created = QDateTime::currentDateTimeUtc();
    v.seconds = 3;
    v.editHash = "new";
    // Only the queue is told. The model has to notice the new version by itself and has done so
    // when the call returns, as the checks below don't wait.
    queue->recordVersion(v, library->current(), std::nullopt);
    EXPECT_EQ(s->tab(), "rendered");
    EXPECT_EQ(s->versions().size(), 3);
    EXPECT_EQ(s->versions()[0].toMap()["number"].toLongLong(), 3);
}

TEST_F(SimpleDesignTest, RenamingTrimsAndIgnoresBlankNames) {
    ASSERT_TRUE(testing::ProjectFixture::make(
        "p1",
        {.title = ProjectStore::untitled, .clips = 0, .photo = false, .versions = 0, .label = std::nullopt}));
    auto s = screen("p1");
    EXPECT_EQ(s->titleText(), "New video");
    s->startRename();
    EXPECT_TRUE(s->renaming());
    // The field starts empty for an untitled project: "New video" is only how the missing title is
    // shown and must not be saved as a real one.
    EXPECT_EQ(s->newTitle(), "");
    // Nothing is left after trimming, so committing ends the renaming and keeps the old title.
    s->setNewTitle("  \n ");
    s->commitRename();
    EXPECT_FALSE(s->renaming());
    EXPECT_EQ(s->store()->title(), ProjectStore::untitled);
    s->startRename();
    s->setNewTitle("  Lisbon week \n");
    s->commitRename();
    EXPECT_EQ(s->store()->title(), "Lisbon week");
    // A second store reads the project from its folder, which shows that the title was written and
    // not just changed in memory.
    EXPECT_EQ(ProjectStore("p1").title(), "Lisbon week");  // saved
    s->startRename();
    // A project with a real title offers it for editing, unlike an untitled one.
    EXPECT_EQ(s->newTitle(), "Lisbon week");
    s->setNewTitle("Other");
    s->cancelRename();
    EXPECT_EQ(s->store()->title(), "Lisbon week");
}

TEST_F(SimpleDesignTest, GettingStartedUntilMediaOrContinueWithout) {
    ASSERT_TRUE(testing::ProjectFixture::make(
        "p1", {.clips = 0, .photo = false, .versions = 0, .label = std::nullopt}));
    auto s = screen("p1");
    EXPECT_TRUE(s->showGettingStarted());
    EXPECT_FALSE(s->chatButtonVisible());
    s->continueWithoutMedia();
    EXPECT_FALSE(s->showGettingStarted());
    EXPECT_TRUE(s->chatButtonVisible());
    EXPECT_EQ(s->tab(), "plan");
    // The choice is kept in the project's settings and read back through a new store, so it holds
    // when the project is opened again.
    EXPECT_TRUE(ProjectStore("p1").settings().noMedia);
}

TEST_F(SimpleDesignTest, FilesAreCopiedInOneAfterAnotherAndTheFilterSniffsContent) {
    ASSERT_TRUE(testing::ProjectFixture::make(
        "p1", {.clips = 0, .photo = false, .versions = 0, .label = std::nullopt}));
    auto s = screen("p1");
    QTemporaryDir picked;
    const QString movie = picked.filePath("beach.mp4");
    const QString photo = picked.filePath("sunset.jpg");
    const QString disguised = picked.filePath("tone.mp4");  // a sound in a movie's name
    ASSERT_TRUE(testing::ProjectFixture::generate("landscape", movie, 1));
    ASSERT_TRUE(testing::ProjectFixture::generate("photo", photo));
    ASSERT_TRUE(testing::ProjectFixture::generate("tone", picked.filePath("tone.m4a"), 1));
    // Made as an .m4a and then renamed, so its name says movie while its content holds only sound.
    ASSERT_TRUE(QFile::rename(picked.filePath("tone.m4a"), disguised));
    bool done = false;
    // The clips must come out in the order given, which the checks by index below depend on.
    s->importFilesTask({movie, photo, disguised}).then([&] { done = true; });
    ASSERT_EVENTUALLY(done);
    ASSERT_EQ(s->store()->clips().size(), 3);
    EXPECT_EQ(s->store()->clips()[0].id, "beach");
    EXPECT_EQ(s->store()->clips()[1].id, "sunset");
    EXPECT_TRUE(QFileInfo::exists(movie));  // copied, never moved
    EXPECT_FALSE(s->showGettingStarted());
    s->setMediaFilter("Photos");
    EXPECT_EQ(s->filteredClipIDs(), (QList<QString>{"sunset"}));
    s->setMediaFilter("Audio");
    // The renamed sound is found here although it ends in .mp4: the content decides the kind, not
    // the extension.
    EXPECT_EQ(s->filteredClipIDs(), (QList<QString>{"tone"}));
    s->setMediaFilter("Other");
    EXPECT_EQ(s->nothingIn(), "Nothing in Other.");
    // A name that is no filter is ignored, and the one chosen before stays.
    s->setMediaFilter("Nonsense");
    EXPECT_EQ(s->mediaFilter(), "Other");
}

TEST_F(SimpleDesignTest, PickedItemsCountWhileTheyAreCopied) {
    ASSERT_TRUE(testing::ProjectFixture::make(
        "p1", {.clips = 0, .photo = false, .versions = 0, .label = std::nullopt}));
    auto s = screen("p1");
    QTemporaryDir picked;
    QList<QUrl> urls;
    // Four files, one more than the most that may be copied at a time, so the limit has something
    // to hold back.
    for (int i = 1; i <= 4; ++i) {
        const QString path = picked.filePath(QStringLiteral("pic-%1.jpg").arg(i));
        ASSERT_TRUE(testing::ProjectFixture::generate("photo", path));
        urls << QUrl::fromLocalFile(path);
    }
    int most = 0;
    // The count is back at 0 when the task ends, so its peak can only be caught while it changes.
    QObject::connect(s->store(), &ProjectStore::importingChanged,
                     [&] { most = std::max(most, s->store()->importing()); });
    QStringList paths;
    for (const QUrl& url : urls) paths << url.toLocalFile();
    bool done = false;
    s->importPickedTask(paths).then([&] { done = true; });
    ASSERT_EVENTUALLY(done);
    EXPECT_EQ(s->store()->clips().size(), 4);
    EXPECT_EQ(s->store()->importing(), 0);
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 3);
    QStringList ids;
    for (const ImportedClip& c : s->store()->clips()) ids << c.id;
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"pic-1", "pic-2", "pic-3", "pic-4"}));  // in the order the copies finish
}

TEST_F(SimpleDesignTest, MenuRequestsOpenTheFilesPickerOrTheChat) {
    ASSERT_TRUE(testing::ProjectFixture::make(
        "p1", {.clips = 1, .photo = false, .versions = 0, .label = std::nullopt}));
    auto s = screen("p1");
    // The open screen takes the request during this call and clears it on the library, so it is
    // not acted on twice.
    library->setRequest(MacRequest::addMedia);
    EXPECT_EQ(s->source(), "files");
    EXPECT_FALSE(library->request().has_value());
    library->setRequest(MacRequest::chat);
    EXPECT_TRUE(s->showChat());
    // A request left while no screen was open is taken when one is shown.
    library->setRequest(MacRequest::addMedia);
    s.reset();
    // With the screen gone nobody takes this one, so it waits on the library for the next model.
    library->setRequest(MacRequest::addMedia);
    SimpleDesign::Services services;
    services.library = library.get();
    services.exporter = queue.get();
    SimpleDesign later(library->currentShared(), std::move(services));
    // The waiting request may be taken shortly after construction, so the source is awaited and
    // not read at once.
    ASSERT_EVENTUALLY(later.source() == "files");
}

// The camera source opens only on a computer with a camera (this one has none: the menu shows no camera item
// and the source is refused); takes are written to the private temporary folder.
TEST_F(SimpleDesignTest, TheCameraOpensOnlyWhereThereIsOne) {
    ASSERT_TRUE(testing::ProjectFixture::make("p1", {.clips = 0, .photo = false, .versions = 0, .label = std::nullopt}));
    auto s = screen("p1");
    auto* camera = qobject_cast<CameraInput*>(s->property("camera").value<QObject*>());
    ASSERT_NE(camera, nullptr);
    s->setSource("camera");
    // The expected value follows what the computer reports, so the test holds with a camera and
    // without one.
    EXPECT_EQ(s->source(), camera->available() ? "camera" : "");
    s->setSource("files");
    EXPECT_EQ(s->source(), "files");
    s->setSource("elsewhere");
    // An unknown source is ignored and leaves the open one in place; it does not close it.
    EXPECT_EQ(s->source(), "files");

    const QString take = CameraInput::newTakeFile("jpg");
    EXPECT_TRUE(QFileInfo(take).fileName().startsWith("camera-"));
    EXPECT_TRUE(take.endsWith(".jpg"));
    // Two takes of the same kind get different names, so a later one can't overwrite an earlier
    // one.
    EXPECT_NE(take, CameraInput::newTakeFile("jpg"));
    // Path parts in the extension must not move the take: the file still lands in the same folder
    // as the others.
    EXPECT_EQ(QFileInfo(CameraInput::newTakeFile("../../x")).absolutePath(), QFileInfo(take).absolutePath());
}

TEST_F(SimpleDesignTest, ThumbnailsBoundTheirLongerSide) {
    QTemporaryDir media;
    const QString portrait = media.filePath("p.mp4");
    const QString photo = media.filePath("p.jpg");
    ASSERT_TRUE(testing::ProjectFixture::generate("portrait", portrait, 1));
    ASSERT_TRUE(testing::ProjectFixture::generate("photo", photo));
    const auto movie = ThumbnailProvider::load(portrait, 100, 0.3);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->size(), QSize(56, 100));  // 180x320 at most 100: 56.25 rounds to 56
    const auto small = ThumbnailProvider::load(portrait, 1000, 0.3);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(180, 320));  // never enlarged
    const auto picture = ThumbnailProvider::load(photo, 320, 0);
    ASSERT_TRUE(picture);
    // The limit applies to the longer side, here the width, and the 4:3 shape gives the height:
    // 320 * 3 / 4 = 240.
    EXPECT_EQ(picture->size(), QSize(320, 240));
    EXPECT_FALSE(ThumbnailProvider::load(media.filePath("missing.jpg"), 100, 0));
    EXPECT_FALSE(ThumbnailProvider::load(media.filePath("missing.wav"), 100, 0));
    // Unlike the missing files above, this one exists and opens but can't be decoded. Both kinds
    // of failure give an empty result.
    QFile junk(media.filePath("junk.bin"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a movie");
    junk.close();
    EXPECT_FALSE(ThumbnailProvider::load(junk.fileName(), 100, 0));
}

TEST(SimpleDesignDrag, AVersionDragsOutAsVersionN) {
    QTemporaryDir renders;
    const QString movie = renders.filePath("edit-1700000000.mp4");
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("movie");
    file.close();
    const QUrl dragged = SimpleDesign::dragUrl(movie, 3);
    ASSERT_TRUE(dragged.isLocalFile());
    EXPECT_EQ(QFileInfo(dragged.toLocalFile()).fileName(), "Version 3.mp4");
    // Both paths lead to the same file, so the drag gets its readable name from a link and not
    // from a second copy of the movie.
    EXPECT_TRUE(std::filesystem::equivalent(dragged.toLocalFile().toStdString(), movie.toStdString()));
    // The same number on another movie later: the name follows the new one.
    const QString other = renders.filePath("edit-1700000500.mp4");
    ASSERT_TRUE(QFile::copy(movie, other));
    const QUrl again = SimpleDesign::dragUrl(other, 3);
    // The address depends on the number alone, so what stood under that name has to be replaced;
    // kept, it would drag out the old movie.
    EXPECT_EQ(again, dragged);
    EXPECT_TRUE(std::filesystem::equivalent(again.toLocalFile().toStdString(), other.toStdString()));
    // Replacing the name must not touch the movie it used to lead to.
    EXPECT_TRUE(QFileInfo::exists(movie));
    // No movie, nothing to drag.
    EXPECT_TRUE(SimpleDesign::dragUrl(renders.filePath("gone.mp4"), 4).isEmpty());
    EXPECT_TRUE(SimpleDesign::dragUrl({}, 4).isEmpty());
}

TEST(Thumbnails, RoundedToTheTilesShape) {
    QImage wide(320, 240, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // Lies on the left edge at middle height. The crop to 135 of 320 columns drops about 92 on
    // each side, so this blue must not turn up at (0, 120) of the tile.
    wide.setPixel(0, 120, qRgb(0, 0, 255));  // the sides are cut off
    // A 9:16 tile of 90x160 points with corners of 12: the middle 135x240, corners of 18 pixels.
    const QImage tile = ThumbnailProvider::rounded(wide, {90, 160}, 12);
    ASSERT_EQ(tile.size(), QSize(135, 240));
    // The source format has no alpha, so the result needs another one for its corners to be clear.
    EXPECT_TRUE(tile.hasAlphaChannel());
    // (3, 3) is inside the square corner but outside the arc: it is about 21 pixels from the arc's
    // centre at (18, 18), more than the radius of 18.
    for (const QPoint corner : {QPoint(0, 0), QPoint(134, 0), QPoint(0, 239), QPoint(134, 239), QPoint(3, 3)})
        EXPECT_EQ(qAlpha(tile.pixel(corner)), 0) << corner.x() << "," << corner.y();
    // (20, 0) and (0, 20) lie on the edges just past the 18 pixels of the corner, so they must be
    // fully opaque.
    for (const QPoint inside : {QPoint(67, 120), QPoint(20, 0), QPoint(0, 20), QPoint(67, 239), QPoint(0, 120)})
        EXPECT_EQ(tile.pixel(inside), qRgb(255, 0, 0)) << inside.x() << "," << inside.y();
    // A tall still in a wide shape keeps its middle rows; no shape leaves it as it is; a huge radius is a
    // capsule, never past half the shorter side.
    EXPECT_EQ(ThumbnailProvider::rounded(tile, {2, 1}, 0).size(), QSize(135, 68));
    EXPECT_EQ(ThumbnailProvider::rounded(wide, {}, 12), wide);
    // The square crop is 240 by 240, so the radius stops at 120 and the shape is a circle. (20,
    // 20) is about 141 pixels from its centre and therefore clear.
    const QImage capsule = ThumbnailProvider::rounded(wide, {100, 100}, 1000);
    EXPECT_EQ(capsule.pixel(120, 120), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(capsule.pixel(20, 20)), 0);
}

}  // namespace
}  // namespace kestrune
