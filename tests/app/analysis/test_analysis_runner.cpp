/*
 * Checks how AnalysisRunner drains the queued clips of a project: their order, the statuses they
 * pass through, the crash counter kept in the user defaults, and what happens on stop, removal or
 * a closed project. Most tests give the runner a FakeAnalyzer, which runs on the worker thread and
 * shares its state with the test under a mutex. The test thread starts the runner and then has to
 * run its event loop, since statuses and the end of a drain arrive there. The last suite repeats
 * the main paths with the real analyser on generated media files.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "Kestrune/analysis/AnalysisRunner.h"
#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/core/MediaFixtures.h"

using namespace kestrune;
using ClipAnalyzer::Stage;

namespace {

/// Stands in for the analyser, on the runner's worker thread. Each clip behaves as told: it succeeds at
/// once, throws, holds until released (or stopped), or holds until the runner stops it. Reports the probe
/// stage first.
class FakeAnalyzer {
public:
    enum class Mode { succeed, fail, hold, holdUntilStop };

    // A clip that was not set succeeds. The error text matters for Mode::fail alone, where it
    // becomes the message of the exception.
    void set(const std::string& clip, Mode mode, std::string error = {}) {
        std::lock_guard lock(mutex_);
        modes_[clip] = mode;
        errors_[clip] = std::move(error);
    }
    // A release is remembered, so one given before the analysis reaches its wait still lets it
    // through at once.
    void release(const std::string& clip) {
        std::lock_guard lock(mutex_);
        released_.insert(clip);
        changed_.notify_all();
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int mostAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }
    bool sawStop() const {
        std::lock_guard lock(mutex_);
        return sawStop_;
    }
    // True from the entry of an analysis until it has returned or thrown. Tests wait for it to
    // know that a held clip is really being analysed before they act.
    bool inside() const {
        std::lock_guard lock(mutex_);
        return atOnce_ > 0;
    }
    /// The progress handler of the clip's latest analysis.
    ClipAnalyzer::Progress progress(const std::string& clip) const {
        // Throws if the clip has not been analysed yet, because at() adds no entry.
        std::lock_guard lock(mutex_);
        return progress_.at(clip);
    }
    AnalysisOptions lastOptions() const {
        std::lock_guard lock(mutex_);
        return options_;
    }

    // The returned function keeps a pointer to this object, so the fake must outlive the runner.
    // The tests declare the fake before the runner, which destroys them in the right order.
    AnalysisRunner::Analyze function() {
        return [this](const std::filesystem::path& url, const std::optional<std::string>& name,
                      const std::filesystem::path&, const AnalysisOptions& options,
                      const ClipAnalyzer::Progress& progress, std::stop_token stop) {
            return analyze(url, name.value_or("?"), options, progress, std::move(stop));
        };
    }

private:
    ClipAnalysis analyze(const std::filesystem::path& url, const std::string& name,
                         const AnalysisOptions& options, const ClipAnalyzer::Progress& progress,
                         std::stop_token stop) {
        Mode mode = Mode::succeed;
        std::string error;
        {
            // The lock covers the bookkeeping only. If it were held on through the reports and the
            // wait, the test thread would block in calls() or inside() for as long as the clip is
            // held.
            std::lock_guard lock(mutex_);
            calls_.push_back(name);
            // The count is raised before it is compared, so a single analysis on its own gives 1
            // and two overlapping ones give 2.
            mostAtOnce_ = std::max(mostAtOnce_, ++atOnce_);
            progress_[name] = progress;
            options_ = options;
            if (auto it = modes_.find(name); it != modes_.end()) mode = it->second;
            error = errors_[name];
        }
        // Lowers the count on every way out, be it the return or one of the two throws. The lock
        // of the hold block belongs to an inner scope and is already released when this destructor
        // takes the mutex.
        struct Leave {
            FakeAnalyzer& fake;
            ~Leave() {
                std::lock_guard lock(fake.mutex_);
                --fake.atOnce_;
            }
        } leave{*this};

        progress(Stage::probe, 0);
        progress(Stage::probe, 1);
        if (mode == Mode::hold || mode == Mode::holdUntilStop) {
            std::unique_lock lock(mutex_);
            // Returns when the predicate holds or a stop is requested. For holdUntilStop the
            // predicate stays false whatever is released, so the stop is the one way out.
            changed_.wait(lock, stop, [&] { return mode == Mode::hold && released_.count(name) > 0; });
            // Asked again after the wait, so a stop wins even over a clip that was released at the
            // same moment. The lock is still held here, which covers the write to sawStop_.
            if (stop.stop_requested()) {
                sawStop_ = true;
                throw ClipAnalyzer::Cancelled();
            }
        }
        if (mode == Mode::fail) throw std::runtime_error(error);
        ClipAnalysis record;
        record.id = name;
        // The file name tells two files of one clip id apart, which the test with IMG_a.mov and
        // a.mov depends on.
        record.source = url.filename().string();
        record.duration = 1;
        return record;
    }

    mutable std::mutex mutex_;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any changed_;
    std::map<std::string, Mode> modes_;
    std::map<std::string, std::string> errors_;
    std::set<std::string> released_;
    std::vector<std::string> calls_;
    int atOnce_ = 0;
    int mostAtOnce_ = 0;
    bool sawStop_ = false;
    std::map<std::string, ClipAnalyzer::Progress> progress_;
    AnalysisOptions options_;
};

// Gives a status as text that can be compared and printed. Whole progress values appear without
// decimals, so the end of the probe reads "analyzing probe 1".
std::string describe(const ClipStatus& s) {
    switch (s.state) {
        case ClipStatus::State::queued:
            return "queued";
        case ClipStatus::State::analyzing:
            return "analyzing " + s.stage.toStdString() + " " + QString::number(s.progress).toStdString();
        case ClipStatus::State::failed:
            return "failed " + s.message.toStdString();
        case ClipStatus::State::done:
            return "done";
    }
    return "?";
}

/// Every status change of the store's clips, as "<id> <status>", in the order the store made them.
class StatusLog {
public:
    // The statuses at construction are the baseline and make no entry. A clip that turns up later
    // has an empty last status, so its first one is logged, such as "queued" after an import.
    explicit StatusLog(ProjectStore& store) : store_(store) {
        for (const ImportedClip& c : store.clips()) last_[c.id.toStdString()] = describe(c.status);
        // With context_ as the receiver, the connection ends together with the log, even if the
        // store lives longer.
        QObject::connect(&store, &ProjectStore::clipsChanged, &context_, [this] {
            for (const ImportedClip& c : store_.clips()) {
                const std::string id = c.id.toStdString();
                const std::string now = describe(c.status);
                // The signal says that something changed, not which clip, so each clip is compared
                // with its last text. A repeated status makes no second entry.
                if (last_[id] != now) entries.push_back(id + " " + now);
                last_[id] = now;
            }
        });
    }
    std::vector<std::string> entries;

private:
    ProjectStore& store_;
    QObject context_;
    std::map<std::string, std::string> last_;
};

// Gives each test a temporary projects root, a settings file of its own and an empty set of app
// services, so that no counter, project or runner carries over from another test.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.filePath("root");
        QDir().mkpath(root);
        setProjectsRootForTesting(root);
        // With no analysis service registered, a test decides by itself when a runner starts. One
        // that wants the import to start it has to register the runner.
        AppServices::shared() = {};
        defaults = std::make_unique<UserDefaults>(configFile());
    }
    void TearDown() override {
        // A runner that a test registered was a local of the test body and is gone by now, so the
        // pointer must not stay for the next test.
        AppServices::shared() = {};
        setProjectsRootForTesting({});
    }

    QString configFile() const { return tmp.filePath("config/kestrune.conf"); }

    /// A project whose media folder holds these files: its clips, queued, in name order.
    std::unique_ptr<ProjectStore> project(const QString& name, const QStringList& files) {
        const QString media = QDir(root).filePath(name + "/media");
        QDir().mkpath(media);
        for (const QString& file : files) {
            QFile f(QDir(media).filePath(file));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not read by the fake");
        }
        // Built after the files are written, because they are what the new store finds as its
        // clips.
        return std::make_unique<ProjectStore>(name);
    }

    /// The counter as stored on disk, read afresh: -1 when absent.
    long long storedTries(const QString& project, const QString& clip) const {
        QSettings file(configFile(), QSettings::IniFormat);
        const QString key = AnalysisRunner::triesKey(project, clip);
        return file.contains(key) ? file.value(key).toLongLong() : -1;
    }

    // Looks at the first clip with this id. An unknown id is recorded as a failure, but the test
    // goes on with a default status.
    static ClipStatus statusOf(const ProjectStore& store, const QString& id) {
        for (const ImportedClip& c : store.clips())
            if (c.id == id) return c.status;
        ADD_FAILURE() << "no clip " << id.toStdString();
        return {};
    }

    /// Runs the event loop until `done` holds; false after `ms` milliseconds.
    template <class F>
    static bool waitUntil(F done, int ms = 5000) {
        QElapsedTimer clock;
        clock.start();
        // The condition is checked before any event is handled, so one that already holds returns
        // at once without running the loop.
        while (!done()) {
            if (clock.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // processEvents can return at once when nothing is pending, so the short sleep keeps
            // this loop from spinning while the worker thread is busy.
            QThread::msleep(1);
        }
        return true;
    }
    /// Runs the event loop for a while, for work that must not happen.
    static void settle(int ms = 50) {
        // The condition is never met, so the loop runs for the full time, and the false result is
        // expected.
        waitUntil([] { return false; }, ms);
    }

    // Declared first and so destroyed last, after the defaults whose file lies in this folder.
    QTemporaryDir tmp;
    QString root;
    std::unique_ptr<UserDefaults> defaults;
};

// Draining

TEST_F(Runner, AnalysesQueuedClipsOneAfterAnotherInTheProjectsOrder) {
    auto store = project("p1", {"a.mov", "b.mov", "c.mov"});
    FakeAnalyzer fake;
    // The failing clip stands in the middle, so c shows that a failure does not end the drain.
    fake.set("b", FakeAnalyzer::Mode::fail, "the file is broken");
    AnalysisRunner runner(*defaults, fake.function());
    StatusLog log(*store);

    runner.start(*store);
    // The runner counts as running as soon as start returns, although the first clip has not been
    // touched. Waiting for running() to turn false is therefore valid right after start.
    EXPECT_TRUE(runner.running());
    EXPECT_TRUE(fake.calls().empty()) << "start returns before anything runs";
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));

    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(fake.mostAtOnce(), 1);
    // Each clip shows "starting" first, then the stages reported, and ends before the next one starts.
    EXPECT_EQ(log.entries, (std::vector<std::string>{
                               "a analyzing starting 0", "a analyzing probe 0", "a analyzing probe 1",
                               "a done", "b analyzing starting 0", "b analyzing probe 0",
                               "b analyzing probe 1", "b failed the file is broken", "c analyzing starting 0",
                               "c analyzing probe 0", "c analyzing probe 1", "c done"}));
    // Only a successful analysis leaves a record; the failed clip has its status alone.
    EXPECT_TRUE(store->clipAnalysis("a"));
    EXPECT_FALSE(store->clipAnalysis("b"));
    EXPECT_TRUE(store->clipAnalysis("c"));
    EXPECT_TRUE(QFileInfo::exists(store->analysisFilePath()));
    EXPECT_EQ(fake.lastOptions(), AnalysisOptions{});
}

TEST_F(Runner, StartingWhileADrainRunsStartsNothingNewAndTheDrainTakesClipsQueuedMeanwhile) {
    auto store = project("p1", {"a.mov"});
    FakeAnalyzer fake;
    fake.set("a", FakeAnalyzer::Mode::hold);
    AnalysisRunner runner(*defaults, fake.function());
    int runningChanges = 0;
    QObject::connect(&runner, &AnalysisRunner::runningChanged, [&] { ++runningChanges; });

    runner.start(*store);
    // The second start has to fall into a running analysis; without this wait it could come before
    // the worker has begun.
    ASSERT_TRUE(waitUntil([&] { return fake.inside(); }));
    runner.start(*store);
    const QString picked = tmp.filePath("b.mov");
    QFile f(picked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QCoro::waitFor(store->importFile(picked)));
    runner.start(*store);
    // Gives a wrongly started second drain time to show up as another call before the calls are
    // checked.
    settle();
    EXPECT_EQ(fake.calls(), std::vector<std::string>{"a"});
    EXPECT_EQ(fake.mostAtOnce(), 1);

    fake.release("a");
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"a", "b"}));
    // One change to running and one back. A second drain for b would have made four.
    EXPECT_EQ(runningChanges, 2) << "one drain from start to end";
    EXPECT_EQ(statusOf(*store, "b"), ClipStatus::done());
}

TEST_F(Runner, AStoreWithoutQueuedClipsStartsNothing) {
    auto store = project("p1", {});
    FakeAnalyzer fake;
    AnalysisRunner runner(*defaults, fake.function());
    runner.start(*store);
    EXPECT_FALSE(runner.running());
    settle();
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Runner, TwoFilesOfOneClipIdAreAnalysedOnceAndTheDrainEnds) {
    // Both files are clip "a"; the store sets the status of the first only.
    auto store = project("p1", {"IMG_a.mov", "a.mov"});
    // The ids come from the file names, and IMG_a and a lead to the same one.
    ASSERT_EQ(store->clips().size(), 2u);
    FakeAnalyzer fake;
    AnalysisRunner runner(*defaults, fake.function());
    runner.start(*store);
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
    settle();
    EXPECT_FALSE(runner.running());
    EXPECT_EQ(fake.calls(), std::vector<std::string>{"a"});
    ASSERT_TRUE(store->clipAnalysis("a"));
    EXPECT_EQ(store->clipAnalysis("a")->source, "IMG_a.mov");
    // The second entry keeps its queued status, so a start has to recognise that its id has been
    // dealt with. Otherwise each start would begin another drain for it.
    runner.start(*store);
    EXPECT_FALSE(runner.running());
}

TEST_F(Runner, TheSharedRunnerIsTheStoresAnalysisService) {
    // Its user defaults live in the configuration folder, here a temporary one.
    qputenv("XDG_CONFIG_HOME", tmp.filePath("xdg").toUtf8());
    // Comes after the variable is set, since the runner's defaults are looked up in that folder.
    AnalysisRunner& runner = AnalysisRunner::shared();
    // SetUp emptied the services, so the pointer found here was registered by shared().
    EXPECT_EQ(AppServices::shared().analysis, &runner);
    EXPECT_EQ(&AnalysisRunner::shared(), &runner);
    EXPECT_EQ(runner.options(), AnalysisOptions{});
}

// The crash counter

TEST_F(Runner, TheCounterGivesUpOnAClipThatTwiceNeverCameBack) {
    // Each row gives the counter left by earlier runs and what one more run makes of it. A count
    // below 2 lets the analysis run, and its outcome removes the counter whether it succeeded or
    // threw, since both mean that it came back. From 2 on the clip fails without being analysed
    // and the counter stays as it is.
    struct Case {
        const char* name;
        // The value -2 stands for a stored text that is no number, which the runner treats like an
        // absent counter.
        long long before;  // -1: absent
        FakeAnalyzer::Mode mode;
        bool analysed;
        const char* status;
        long long after;  // -1: absent
    };
    const Case cases[] = {
        {"first try succeeds", -1, FakeAnalyzer::Mode::succeed, true, "done", -1},
        {"first try throws", -1, FakeAnalyzer::Mode::fail, true, "failed no video track", -1},
        {"after one crash", 1, FakeAnalyzer::Mode::succeed, true, "done", -1},
        {"after one crash, throws", 1, FakeAnalyzer::Mode::fail, true, "failed no video track", -1},
        {"after two crashes", 2, FakeAnalyzer::Mode::succeed, false,
         "failed Kestro couldn't prepare this clip on this computer.", 2},
        {"after many", 7, FakeAnalyzer::Mode::succeed, false,
         "failed Kestro couldn't prepare this clip on this computer.", 7},
        {"unreadable counter", -2, FakeAnalyzer::Mode::succeed, true, "done", -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A project of its own for each case, p1 to p7, keeps the counters and media folders
        // apart.
        const QString name = "p" + QString::number(++n);
        const QString key = AnalysisRunner::triesKey(name, "a");
        if (c.before == -2)
            defaults->setValue(key, "lots");
        else if (c.before >= 0)
            defaults->setValue(key, c.before);
        auto store = project(name, {"a.mov"});
        FakeAnalyzer fake;
        fake.set("a", c.mode, "no video track");
        AnalysisRunner runner(*defaults, fake.function());
        runner.start(*store);
        ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
        EXPECT_EQ(!fake.calls().empty(), c.analysed);
        EXPECT_EQ(describe(statusOf(*store, "a")), c.status);
        EXPECT_EQ(storedTries(name, "a"), c.after);
    }
}

// The counter goes from 1 to 2 before the analyser is entered and is removed after it returns. If
// it were written later, a crash in the analyser would leave no trace.
TEST_F(Runner, TheCounterIsOnDiskWhileTheAnalysisRuns) {
    auto store = project("p1", {"a.mov"});
    defaults->setValue(AnalysisRunner::triesKey("p1", "a"), 1);
    FakeAnalyzer fake;
    fake.set("a", FakeAnalyzer::Mode::hold);
    AnalysisRunner runner(*defaults, fake.function());
    runner.start(*store);
    ASSERT_TRUE(waitUntil([&] { return fake.inside(); }));
    EXPECT_EQ(storedTries("p1", "a"), 2);
    fake.release("a");
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
    EXPECT_EQ(storedTries("p1", "a"), -1);
}

// Forks the test process; such suites run first, while the process has no other threads.
using RunnerDeathTest = Runner;

TEST_F(RunnerDeathTest, AnAnalysisThatTakesTheProcessDownIsCounted) {
    // In this style the child is a plain fork that runs the statement directly, with the store and
    // defaults already set up by this test.
    GTEST_FLAG_SET(death_test_style, "fast");
    auto store = project("p1", {"a.mov"});
    auto crashOnce = [&] {
        // Ends the process at once with code 3, without destructors or exit handlers, so nothing
        // can take the count back.
        AnalysisRunner runner(*defaults, [](auto&&...) -> ClipAnalysis { std::_Exit(3); });
        runner.start(*store);
        // start only schedules the work, so the child has to run its event loop for the analysis
        // to begin. If it does not crash within 5 seconds, the exit with 0 below fails the
        // expected code 3.
        waitUntil([] { return false; }, 5000);
        std::_Exit(0);
    };
    // The child's memory is gone with it. What the parent can see of the run is the counter in the
    // settings file.
    EXPECT_EXIT(crashOnce(), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(storedTries("p1", "a"), 1);
    EXPECT_EXIT(crashOnce(), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(storedTries("p1", "a"), 2);

    // The third start gives up without analysing.
    UserDefaults reread(configFile());
    FakeAnalyzer fake;
    // Uses the reread defaults, as a new launch would, because the counts were written by the
    // child processes and not by this one.
    AnalysisRunner runner(reread, fake.function());
    runner.start(*store);
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(statusOf(*store, "a"), ClipStatus::failed(AnalysisRunner::giveUpMessage));
    EXPECT_EQ(storedTries("p1", "a"), 2);
}

// A stop must take back the count that was added before the analysis. If it stayed, two quits
// would bring the counter from absent to 2 and the clip would be given up, although it never
// crashed.
TEST_F(Runner, QuittingDuringAnAnalysisIsNoCrash) {
    struct Case {
        const char* name;
        long long before;  // -1: absent
    };
    for (const Case c : {Case{"no earlier crash", -1}, Case{"one earlier crash", 1}}) {
        SCOPED_TRACE(c.name);
        const QString name = c.before < 0 ? "p1" : "p2";
        if (c.before >= 0) defaults->setValue(AnalysisRunner::triesKey(name, "a"), c.before);
        auto store = project(name, {"a.mov"});

        // Three quits in a row, the last one by the runner's end.
        for (int quit = 0; quit < 3; ++quit) {
            // A new fake for each quit, so that the stop and the calls seen below belong to this
            // round.
            FakeAnalyzer fake;
            fake.set("a", FakeAnalyzer::Mode::holdUntilStop);
            auto runner = std::make_unique<AnalysisRunner>(*defaults, fake.function());
            runner->start(*store);
            ASSERT_TRUE(waitUntil([&] { return fake.inside(); }));
            EXPECT_EQ(storedTries(name, "a"), c.before < 0 ? 1 : c.before + 1);
            // The first two rounds stop the runner and keep it for the checks below. The third
            // destroys it, which leaves the pointer null and skips them.
            if (quit < 2)
                runner->stop();
            else
                runner.reset();
            // The analysis was told to stop and has ended; the counter is back where it was.
            EXPECT_TRUE(fake.sawStop());
            // No events are handled between the stop and these checks, so stop() and the
            // destructor must wait for the worker and put back counter and status before they
            // return.
            EXPECT_FALSE(fake.inside());
            EXPECT_EQ(storedTries(name, "a"), c.before);
            EXPECT_EQ(statusOf(*store, "a"), ClipStatus::queued());
            if (runner) {
                // A stopped runner starts nothing, and its analysis' late outcome changes nothing.
                runner->start(*store);
                settle();
                // The one call is the analysis that was stopped; the second start added none.
                EXPECT_EQ(fake.calls().size(), 1u);
                EXPECT_FALSE(runner->running());
                EXPECT_EQ(statusOf(*store, "a"), ClipStatus::queued());
            }
        }

        // The next launch analyses the clip as usual.
        FakeAnalyzer fake;
        AnalysisRunner runner(*defaults, fake.function());
        runner.start(*store);
        ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
        EXPECT_EQ(fake.calls(), std::vector<std::string>{"a"});
        EXPECT_EQ(statusOf(*store, "a"), ClipStatus::done());
        EXPECT_EQ(storedTries(name, "a"), -1);
    }
}

// Statuses that stay true

TEST_F(Runner, AReportThatArrivesAfterTheAnalysisEndedChangesNothing) {
    for (auto mode : {FakeAnalyzer::Mode::succeed, FakeAnalyzer::Mode::fail}) {
        const bool succeeds = mode == FakeAnalyzer::Mode::succeed;
        SCOPED_TRACE(succeeds ? "done" : "failed");
        auto store = project(succeeds ? "p1" : "p2", {"a.mov", "b.mov"});
        FakeAnalyzer fake;
        fake.set("a", mode, "decoding failed");
        fake.set("b", FakeAnalyzer::Mode::hold);
        AnalysisRunner runner(*defaults, fake.function());
        runner.start(*store);
        // Once b has reported the end of its probe, a is finished and b is held, which is the
        // moment for a late report of a.
        ASSERT_TRUE(waitUntil([&] { return statusOf(*store, "b") == ClipStatus::analyzing("probe", 1); }));
        const ClipStatus final = statusOf(*store, "a");
        EXPECT_EQ(final, succeeds ? ClipStatus::done() : ClipStatus::failed("decoding failed"));

        // A straggler of the first analysis from another of its threads, such as the proxy export's,
        // while the next clip is analysed and after the drain ended.
        auto straggle = [&] {
            // The fake reports nothing but the probe stage, so a proxy status could come from this
            // report alone. The join makes sure that it has been sent before the loop runs again.
            std::thread([progress = fake.progress("a")] { progress(Stage::proxy, 0.5); }).join();
        };
        straggle();
        settle();
        EXPECT_EQ(statusOf(*store, "a"), final);
        // A late report must not be taken for the running clip either.
        EXPECT_EQ(statusOf(*store, "b"), ClipStatus::analyzing("probe", 1));
        fake.release("b");
        ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
        // With the drain over there is no current clip left, and the report still has to be
        // dropped.
        straggle();
        settle();
        EXPECT_EQ(statusOf(*store, "a"), final);
        EXPECT_EQ(statusOf(*store, "b"), ClipStatus::done());
    }
}

TEST_F(Runner, ClipsOfAProjectOpenedDuringADrainArePickedUpWhenItEnds) {
    for (bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "first project closed meanwhile" : "first project kept open");
        // The two passes use different project names, so the second does not find the files and
        // records of the first.
        auto first = project(closeFirst ? "p1" : "p3", {"a.mov"});
        auto second = project(closeFirst ? "p2" : "p4", {"x.mov", "y.mov"});
        FakeAnalyzer fake;
        fake.set("a", FakeAnalyzer::Mode::hold);
        AnalysisRunner runner(*defaults, fake.function());

        runner.start(*first);
        ASSERT_TRUE(waitUntil([&] { return fake.inside(); }));
        // The drain goes on with the first project, and the runner has to remember this store for
        // later. The settle below shows that x is not started beside a.
        runner.start(*second);
        settle();
        EXPECT_EQ(fake.calls(), std::vector<std::string>{"a"});
        // The store goes away while its clip is still being analysed, so the outcome of a has no
        // store to go to.
        if (closeFirst) first.reset();
        fake.release("a");

        // Waits for the last clip and not for running(), which could be false for a moment between
        // the two projects.
        ASSERT_TRUE(waitUntil([&] { return statusOf(*second, "y") == ClipStatus::done(); }));
        EXPECT_EQ(fake.calls(), (std::vector<std::string>{"a", "x", "y"}));
        EXPECT_EQ(statusOf(*second, "x"), ClipStatus::done());
        if (!closeFirst) {
            EXPECT_EQ(statusOf(*first, "a"), ClipStatus::done());
        }
        ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
        // The analysis came back, so its counter is removed even when the project has been closed.
        EXPECT_EQ(storedTries(closeFirst ? "p1" : "p3", "a"), -1);
    }
}

// Removal does not make the fake fail: the analysis of a ends well, and its result is dropped
// because the clip is no longer in the store. The drain then goes on to b, and no counter is left
// behind for a.
TEST_F(Runner, AClipRemovedWhileItIsAnalysedGetsNoRecord) {
    auto store = project("p1", {"a.mov", "b.mov"});
    FakeAnalyzer fake;
    fake.set("a", FakeAnalyzer::Mode::hold);
    AnalysisRunner runner(*defaults, fake.function());
    runner.start(*store);
    ASSERT_TRUE(waitUntil([&] { return fake.inside(); }));
    store->removeClip("a");
    fake.release("a");
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
    EXPECT_FALSE(store->clipAnalysis("a"));
    EXPECT_TRUE(store->clipAnalysis("b"));
    EXPECT_EQ(storedTries("p1", "a"), -1);
}

// The memory line

TEST_F(Runner, TheMemoryLineSaysStageProgressAndMemory) {
    // The percentage is cut off and not rounded: 0.999 gives 99%, so 100% is kept for a finished
    // stage. Memory figures are printed as they are, even -1 or 0.
    struct Case {
        double fraction;
        AnalysisRunner::Memory memory;
        const char* line;
    };
    const Case cases[] = {
        {1.0, {612, 1410}, "[analyze] 0042 faces 100% \u00b7 612 MB used, 1410 MB left\n"},
        {0.0, {1, 2}, "[analyze] 0042 faces 0% \u00b7 1 MB used, 2 MB left\n"},
        {0.999, {-1, 0}, "[analyze] 0042 faces 99% \u00b7 -1 MB used, 0 MB left\n"},
        {0.5, {7, 8}, "[analyze] 0042 faces 50% \u00b7 7 MB used, 8 MB left\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnalysisRunner::memoryLine("0042", "faces", c.fraction, c.memory), c.line);

    // The real figures depend on the machine, so they are only required to be above zero.
    const AnalysisRunner::Memory now = AnalysisRunner::memory();
    EXPECT_GT(now.usedMB, 0);
    EXPECT_GT(now.leftMB, 0);
}

// With the real analyser

class RealAnalysis : public Runner {
protected:
    // Made once for the suite and shared by its tests, while the projects root and settings are
    // still new for each test.
    static inline std::unique_ptr<kestrune::testing::MediaFixtures> media;
    static void SetUpTestSuite() { media = std::make_unique<kestrune::testing::MediaFixtures>(); }
    static void TearDownTestSuite() { media.reset(); }
};

TEST_F(RealAnalysis, AnImportedClipIsAnalysedAndItsRecordSaved) {
    ProjectStore store("p1");
    // Without a function of its own the runner uses the real analyser.
    AnalysisRunner runner(*defaults);
    // Nothing in this test calls start. The import has to find the runner here and start it.
    AppServices::shared().analysis = &runner;
    StatusLog log(store);

    ::testing::internal::CaptureStderr();
    const QString picked = QString::fromStdString(media->clipWithStereoAudio().string());
    auto clip = QCoro::waitFor(store.importFile(picked));
    ASSERT_TRUE(clip);
    // The result is kept and checked later, so that an ASSERT on a timeout does not leave the test
    // while stderr is still being captured.
    const bool ended = waitUntil([&] { return !runner.running(); }, 60000);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    ASSERT_EQ(statusOf(store, clip->id), ClipStatus::done()) << errors;

    // The record, as analysis.json holds it.
    QFile file(store.analysisFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const ProjectAnalysis saved = ProjectAnalysis::parse(std::string_view(bytes.constData(), bytes.size()));
    ASSERT_EQ(saved.clips.size(), 1u);
    const ClipAnalysis& record = saved.clips[0];
    EXPECT_EQ(record.id, clip->id.toStdString());
    EXPECT_EQ(record.source, QFileInfo(clip->file).fileName().toStdString());
    EXPECT_NEAR(record.duration, 1.0, 0.1);
    EXPECT_EQ(record.media.width, 320);
    EXPECT_EQ(record.media.height, 180);
    ASSERT_EQ(record.thumbnails.size(), 3u);
    for (const Thumbnail& t : record.thumbnails)
        EXPECT_TRUE(QFileInfo::exists(QDir(store.dir()).filePath(QString::fromStdString(t.file)))) << t.file;
    EXPECT_TRUE(record.timings.count("probe"));
    EXPECT_EQ(storedTries("p1", clip->id), -1);

    // The statuses: queued by the import, "starting", then each stage's start and end in run order, then
    // done.
    ASSERT_GE(log.entries.size(), 5u);
    const std::string id = clip->id.toStdString();
    EXPECT_EQ(log.entries[0], id + " queued");
    EXPECT_EQ(log.entries[1], id + " analyzing starting 0");
    EXPECT_EQ(log.entries[2], id + " analyzing probe 0");
    EXPECT_EQ(log.entries.back(), id + " done");
    int lastStage = -1;
    // Skips the "queued" and "starting" entries at the front and "done" at the end, so the rest
    // must be stage reports.
    for (std::size_t i = 2; i + 1 < log.entries.size(); ++i) {
        // The stage follows the id, a space, "analyzing" and another space, which is id.size() + 1
        // + 9 + 1. In "a analyzing probe 0" it starts at 12 and the next space is at 17, so 17 - 1
        // - 11 = 5 characters are taken.
        const std::string stage =
            log.entries[i].substr(id.size() + 11, log.entries[i].find(' ', id.size() + 11) - id.size() - 11);
        auto s = ClipAnalyzer::stageFromRaw(stage);
        ASSERT_TRUE(s) << log.entries[i];
        // Equal is allowed because one stage reports more than once; going back to an earlier
        // stage is not.
        EXPECT_GE(int(*s), lastStage) << log.entries[i];
        lastStage = int(*s);
    }

    // One memory line per report.
    const std::regex line("\\[analyze\\] " + id +
                          " (probe|audio|pauses|orientation|thumbnails|faces|labels|moments|"
                          "transcript|proxy) \\d+% \u00b7 \\d+ MB used, \\d+ MB left");
    std::size_t lines = 0;
    std::istringstream in(errors);
    // Other output may share stderr, so lines without the prefix are passed over, and each line
    // with it must match in full.
    for (std::string l; std::getline(in, l);)
        if (l.rfind("[analyze] ", 0) == 0) {
            ++lines;
            EXPECT_TRUE(std::regex_match(l, line)) << l;
        }
    // The pattern names ten stages, and at least as many lines are asked for.
    EXPECT_GE(lines, 10u);
    EXPECT_NE(errors.find("[analyze] " + id + " probe 0% \u00b7 "), std::string::npos) << errors;
    EXPECT_NE(errors.find("[analyze] " + id + " probe 100% \u00b7 "), std::string::npos) << errors;
}

TEST_F(RealAnalysis, StoppingEndsARunningAnalysisAndCountsNoCrash) {
    ProjectStore store("p1");
    ASSERT_TRUE(
        QCoro::waitFor(store.importFile(QString::fromStdString(media->clipWithStereoAudio().string()))));
    const QString id = store.clips().front().id;
    AnalysisRunner runner(*defaults);
    // No service is registered here, so the import above left the clip queued until this start.
    runner.start(store);
    // Past the probe, with the slower stages still ahead.
    ASSERT_TRUE(waitUntil(
        [&] {
            const ClipStatus s = statusOf(store, id);
            return s.state == ClipStatus::State::analyzing && s.stage != "starting" && s.stage != "probe";
        },
        30000));
    QElapsedTimer clock;
    clock.start();
    runner.stop();
    // stop() waits for the running analysis to end, so the real analyser has to notice the request
    // in the middle of a stage and not at the end of the clip.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(statusOf(store, id), ClipStatus::queued());
    EXPECT_EQ(storedTries("p1", id), -1);
    // Leaves time for a late outcome, which must not save a record after the stop.
    settle();
    EXPECT_FALSE(store.clipAnalysis(id));
}

TEST_F(RealAnalysis, ABrokenFileFailsWithItsErrorAndTheNextClipIsStillAnalysed) {
    // This name hides the suite's fixture, which is why the files below are reached through
    // RealAnalysis::media.
    const QString media = QDir(root).filePath("p1/media");
    QDir().mkpath(media);
    ASSERT_TRUE(QFile::copy(QString::fromStdString(RealAnalysis::media->randomBytes().string()),
                            media + "/broken.mp4"));
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(RealAnalysis::media->emptyFile().string()), media + "/empty.mp4"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(RealAnalysis::media->truncatedClip().string()),
                            media + "/half.mp4"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(RealAnalysis::media->clipWithStereoAudio().string()),
                            media + "/whole.mp4"));
    ProjectStore store("p1");
    AnalysisOptions cheap;
    // Turns off five stages that the failures do not depend on, which keeps the test short.
    cheap.proxy = cheap.transcript = cheap.faces = cheap.labels = cheap.moments = false;
    AnalysisRunner runner(*defaults);
    runner.setOptions(cheap);

    runner.start(store);
    ASSERT_TRUE(waitUntil([&] { return !runner.running(); }, 60000));

    for (const char* id : {"broken", "empty", "half"}) {
        SCOPED_TRACE(id);
        // The analyser's own error is the clip's message.
        std::string expected;
        // Runs the analyser directly on the same file with the same options, so the expected
        // message is its own and need not be written down here.
        try {
            ClipAnalyzer::analyze((media + "/" + id + ".mp4").toStdString(), id,
                                  tmp.filePath("scratch").toStdString(), cheap);
        } catch (const std::exception& e) {
            expected = e.what();
        }
        // An empty text means that nothing was thrown, in which case the file would not be broken
        // enough for this test.
        ASSERT_FALSE(expected.empty()) << "the file analyses";
        EXPECT_EQ(statusOf(store, id), ClipStatus::failed(QString::fromStdString(expected)));
        EXPECT_FALSE(store.clipAnalysis(id));
        EXPECT_EQ(storedTries("p1", id), -1);
    }
    // In name order this clip comes after the three that fail, so it shows that the drain got past
    // each of them.
    EXPECT_EQ(statusOf(store, "whole"), ClipStatus::done());
    EXPECT_TRUE(store.clipAnalysis("whole"));
}

}  // namespace
