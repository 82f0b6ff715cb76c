/*
 * Runs edits with graphics through the render queue and checks which frame sources it asks for,
 * how their keys reach the render job, and what happens when graphics can't be drawn. FakeCapture
 * plays the window and the motion runtime and hands out FakeSource objects, which write their
 * names into its log when torn down. A test typically writes an edit file, opens the project,
 * renders, and reads the recorded jobs, view counts and log. Graphics left out because the window
 * was hidden are added by a later render; those that can't be drawn at all are not tried again.
 */
#include <nlohmann/json.hpp>
#include "ExportFixture.h"
#include "Kestrune/export/GraphicsCapture.h"
#include "Kestrune/export/RenderKeys.h"
#include "Kestrune/storage/AppServices.h"
#include "tests/support/WaitUntil.h"

#include <QElapsedTimer>
#include <QGuiApplication>

using namespace kestrune;
using kestrune::testing::ExportTest;

namespace {

// A source of two frames that returns keys but no pictures, so a test can follow it by name
// through the job's keys. The log belongs to the capture that made it, which has to outlive the
// source.
struct FakeSource : GraphicsFrameSource {
    std::string name;
    std::vector<std::string>* tornDown;
    FakeSource(std::string n, std::vector<std::string>* log) : name(std::move(n)), tornDown(log) {}
    std::optional<std::string> frameKey(const std::string& prefix, std::int64_t frame) override {
        // Frames 0 and 1 have a key; past them there is none, which the job's own key function
        // reports as "end".
        if (frame < 0 || frame >= 2) return std::nullopt;
        return name + prefix + std::to_string(frame);
    }
    std::int64_t keyedFrames() const override { return 2; }
    std::optional<Bitmap> frame(double) override { return std::nullopt; }
    std::string statsText() const override { return "(frames: 2, views: \"" + name + "\")"; }
    void tearDown() override { tornDown->push_back(name); }
};

// Numbers its sources across both ways of making them, so the name "b2" tells the layer and that
// it was the third one made.
struct FakeCapture : GraphicsCapture {
    bool visible = true;
    std::optional<std::int64_t> core;
    int made = 0;
    int failAt = -1;
    std::vector<std::string> tornDown;
    std::vector<int> views;

    bool windowVisible() const override { return visible; }
    std::optional<std::int64_t> motionRuntimeCore() const override { return core; }
    int motionWorkerCount() const override { return 8; }
    std::pair<std::string, std::optional<std::string>> hideLayerStyles(const std::string& html) override {
        // makeFramePump tells the layers apart by these endings: "behind" gives a name starting
        // with b, anything else one starting with f. A page without the marker comes back
        // unchanged and has no second layer.
        if (html.find("kv-behind") == std::string::npos) return {html, std::nullopt};
        return {html + "front", html + "behind"};
    }
    QCoro::Task<std::shared_ptr<GraphicsFrameSource>> makeFramePump(std::string html, EditDocument, Media,
                                                                    int v, double, double) override {
        // The number is taken and the views noted before the failure, so a failed source still
        // counts. The exception is kept in the task and reaches the caller when it awaits it.
        const int n = made++;
        views.push_back(v);
        if (n == failAt) throw std::runtime_error("The graphics never became ready");
        co_return std::make_shared<FakeSource>((html.ends_with("behind") ? "b" : "f") + std::to_string(n),
                                               &tornDown);
    }
    QCoro::Task<std::shared_ptr<GraphicsFrameSource>> prepareMotionLayers(EditDocument, Media, int workers,
                                                                          double, double) override {
        const int n = made++;
        views.push_back(workers);
        co_return std::make_shared<FakeSource>("m" + std::to_string(n), &tornDown);
    }
};

}  // namespace

// The render scale is the quality's short side over 1080, and the capture scale is that divided by
// 1.25 but not below 1: 4k gives 2.0 and 1.6, 1440 gives 1.333 and 1.067, and draft gives 0.667,
// whose 0.533 is raised to 1. An unknown quality or a custom ratio renders at 1.
TEST_F(ExportTest, ScaleFollowsQualityAndRatio) {
    EditDocument doc;  // 1080 x 1920
    VideoSettings s;
    struct Case {
        const char* ratio;
        const char* quality;
        double scale;
        double capture;
    } cases[] = {{"9:16", "4k", 2.0, 1.6},
                 {"9:16", "draft", 720.0 / 1080, 1.0},
                 {"9:16", "1440", 1440.0 / 1080, 1440.0 / 1080 / 1.25},
                 {"9:16", "weird", 1.0, 1.0},
                 {"custom", "4k", 1.0, 1.0}};
    for (const Case& c : cases) {
        s.ratio = c.ratio;
        s.quality = c.quality;
        SCOPED_TRACE(std::string(c.ratio) + " " + c.quality);
        EXPECT_DOUBLE_EQ(RenderKeys::renderScale(s, doc), c.scale);
        EXPECT_DOUBLE_EQ(RenderKeys::captureScale(RenderKeys::renderScale(s, doc)), c.capture);
    }
}

// The two front sources are made first with two views each, then their companions with one, which
// gives the names f0, f1, b2 and b3. They are paired by position: f0 with b2 and f1 with b3.
TEST_F(ExportTest, PageGraphicsGetTwoSourcesWithBehindCompanionsAndPairedKeys) {
    FakeCapture capture;
    queue->setGraphicsCapture(&capture);
    auto store = makeProject();
    writeEditFile(*store,
                  R"({"graphics":{"html":"<p class=kv-behind>"},"pieces":[{"clip":"a","in":0,"out":1}]})");
    open(*store);
    renderNow(*store);
    ASSERT_EQ(calls->count(), 1u);
    const auto& job = calls->jobs[0];
    const std::string prefix = RenderKeys::keyPrefix("<p class=kv-behind>");
    // The key joins both layers, so a change in either one changes it. The companion is asked with
    // the prefix plus "b", which is why its part ends in "b0" and not just "0".
    EXPECT_EQ(job.graphicsKey(0), "f0" + prefix + "0|b:b2" + prefix + "b0");
    EXPECT_EQ(job.graphicsKey(2), "end");
    EXPECT_TRUE(job.overlayFor(0));
    EXPECT_TRUE(job.overlayBehindFor(1));
    EXPECT_EQ(capture.views, (std::vector<int>{2, 2, 1, 1}));
    EXPECT_TRUE(queue->versions()[0].withGraphics);
    EXPECT_NE(
        queue->last()->detail.indexOf(" · graphics (frames: 2, views: \"f0\") + (frames: 2, views: \"f1\")"),
        -1);
    // Teardown goes pair by pair, not in the order made.
    EXPECT_EQ(capture.tornDown, (std::vector<std::string>{"f0", "b2", "f1", "b3"}));
}

// Source 0 is ready when source 1 throws. The render stops before a job is handed over and the
// exception's text becomes the queue's error, but the source already made must still be torn down,
// or nothing would release it.
TEST_F(ExportTest, AFailingSourceTakesTheOthersDownWithIt) {
    FakeCapture capture;
    capture.failAt = 1;
    queue->setGraphicsCapture(&capture);
    auto store = makeProject();
    writeEditFile(*store, R"({"graphics":{"html":"<p>"},"pieces":[{"clip":"a","in":0,"out":1}]})");
    open(*store);
    renderNow(*store);
    EXPECT_EQ(calls->count(), 0u);
    EXPECT_EQ(queue->error(), "The graphics never became ready");
    EXPECT_EQ(capture.tornDown, std::vector<std::string>{"f0"});
}

TEST_F(ExportTest, MotionWinsOverAPageWhenTheRuntimeCanDrawIt) {
    FakeCapture capture;
    // The edit asks for core 2 and the runtime offers 3, so motion is drawn and the page in the
    // same edit is passed over: no source named f is made.
    capture.core = 3;
    queue->setGraphicsCapture(&capture);
    auto store = makeProject();
    writeEditFile(
        *store,
        R"({"graphics":{"html":"<p>"},"motion":{"core":2,"items":[{"id":"x"}]},"pieces":[{"clip":"a","in":0,"out":1}]})");
    open(*store);
    renderNow(*store);
    EXPECT_EQ(capture.views, (std::vector<int>{4, 4}));  // 8 workers halved per source
    EXPECT_EQ(capture.tornDown, (std::vector<std::string>{"m0", "m1"}));
}

// Halving a pool of one in whole numbers would give 0 views, so the share is held at one.
TEST_F(ExportTest, APoolOfOneViewKeepsOneViewPerSource) {
    struct OneView : FakeCapture {
        int motionWorkerCount() const override { return 1; }
    } capture;
    capture.core = 3;
    queue->setGraphicsCapture(&capture);
    auto store = makeProject();
    writeEditFile(*store,
                  R"({"motion":{"core":2,"items":[{"id":"x"}]},"pieces":[{"clip":"a","in":0,"out":1}]})");
    open(*store);
    renderNow(*store);
    EXPECT_EQ(capture.views, (std::vector<int>{1, 1}));
}

TEST_F(ExportTest, GraphicsThatCanNeverBeDrawnAreNotRenderedAgainAndAgain) {
    // No motion runtime that can draw the document, no page: the movie lacks them, and rendering again
    // would not add them.
    FakeCapture capture;
    capture.core = 1;
    queue->setGraphicsCapture(&capture);
    auto store = makeProject();
    writeEditFile(*store,
                  R"({"motion":{"core":2,"items":[{"id":"x"}]},"pieces":[{"clip":"a","in":0,"out":1}]})");
    open(*store);
    renderNow(*store);
    ASSERT_EQ(calls->count(), 1u);
    EXPECT_FALSE(queue->versions()[0].withGraphics);
    // This tells whether another render could add something, not whether the movie has graphics,
    // so it is true here while the version says false.
    EXPECT_TRUE(queue->latestIncludesGraphics());
    QCoro::waitFor(queue->refreshLatestGraphics(store.get()));
    EXPECT_EQ(calls->count(), 1u);
    // Nor at the next start.
    queue->reset();
    // After the reset the queue has to recognise the movie from the files in the renders folder.
    open(*store);
    renderNow(*store);
    EXPECT_EQ(calls->count(), 1u);
}

TEST_F(ExportTest, OffScreenGraphicsAreLeftOutAndAddedOnceTheWindowIsBack) {
    FakeCapture capture;
    capture.visible = false;
    queue->setGraphicsCapture(&capture);
    auto store = makeProject();
    writeEditFile(*store, R"({"graphics":{"html":"<p>"},"pieces":[{"clip":"a","in":0,"out":1}]})");
    open(*store);
    renderNow(*store);
    ASSERT_EQ(calls->count(), 1u);
    EXPECT_FALSE(queue->versions()[0].withGraphics);
    // Unlike graphics that can't be drawn at all, these are still owed, so the answer is false and
    // a refresh will render again.
    EXPECT_FALSE(queue->latestIncludesGraphics());
    EXPECT_EQ(calls->jobs[0].graphicsKey(0), "");

    // A save needs the graphics: it fails with the off-screen text and saves nothing.
    EXPECT_EQ(kestrune::testing::errorOf(queue->exportToPhotos(store.get())),
              "This edit has graphics. Kestro's window is minimized or on another desktop, and the graphics "
              "only render while it's on screen. Bring the window back to continue.");
    EXPECT_FALSE(QDir(PhotoLibrary::folder()).exists() && !QDir(PhotoLibrary::folder()).isEmpty());
    // The failed save must give the lock back, or later renders would wait for it without end.
    EXPECT_FALSE(queue->lockHeld());

    capture.visible = true;
    QCoro::waitFor(queue->refreshLatestGraphics(store.get()));
    EXPECT_EQ(calls->count(), 2u);
    EXPECT_TRUE(queue->latestIncludesGraphics());
    ASSERT_EQ(queue->versions().size(), 1u);  // the same edit: its version replaced
    EXPECT_TRUE(queue->versions()[0].withGraphics);
}

// With no capture set, waiting for a window would not help, so the answer is the same as for a
// runtime whose core is too low.
TEST_F(ExportTest, WithoutACaptureGraphicsAreLeftOutForGood) {
    auto store = makeProject();
    writeEditFile(*store, R"({"graphics":{"html":"<p>"},"pieces":[{"clip":"a","in":0,"out":1}]})");
    open(*store);
    renderNow(*store);
    EXPECT_FALSE(queue->versions()[0].withGraphics);
    EXPECT_TRUE(queue->latestIncludesGraphics());
}

TEST_F(ExportTest, AnEditWrittenThroughTheStoreBecomesAVersion) {
    AppServices::shared().renderQueue = queue.get();
    auto store = makeProject();
    open(*store);
    store->writeEdit(nlohmann::json::parse(R"({"pieces":[{"clip":"a","in":0,"out":2}]})"));
    // writeEdit returns before the render is done, so the test polls with a limit; a render that
    // never starts then fails the assertion below instead of hanging.
    for (int i = 0; i < 200 && queue->versions().empty(); ++i) settle(10);
    for (int i = 0; i < 100 && queue->lockHeld(); ++i) settle(10);
    ASSERT_EQ(queue->versions().size(), 1u);
    EXPECT_EQ(readFile(renders(*store) + "/v1.edit.json"), readFile(store->editFilePath()));
}

TEST_F(ExportTest, ANewerEditStopsTheRenderOfAnOlderOne) {
    AppServices::shared().renderQueue = queue.get();
    auto store = makeProject();
    open(*store);
    // The test can finish in time only if the first render is cut short: it would take 20 s, and
    // the limit below is 5 s.
    calls->delay = std::chrono::milliseconds(20000);
    queue->renderLatest(*store);
    for (int i = 0; i < 500 && calls->count() == 0; ++i) settle(10);
    ASSERT_EQ(calls->count(), 1u);
    calls->delay = std::chrono::milliseconds(0);
    const QByteArray newer =
        R"({"format":{"fps":30,"height":180,"width":320},"pieces":[{"clip":"a","in":0,"out":2}]})";
    writeEditFile(*store, newer);
    QElapsedTimer clock;
    clock.start();
    queue->renderLatest(*store);
    for (int i = 0; i < 500 && queue->versions().empty(); ++i) settle(10);
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_EQ(queue->versions().size(), 1u);  // only the newer edit's movie
    // Both jobs started, but the stopped one left neither a version nor a used number: the newer
    // edit is version 1.
    EXPECT_EQ(calls->count(), 2u);
    EXPECT_EQ(readFile(renders(*store) + "/v1.edit.json"), newer);
    EXPECT_FALSE(queue->error());  // a stopped render is no failure
    EXPECT_EQ(countLines("[latest] a newer edit stops the running render"), 1);
}

TEST_F(ExportTest, ComingBackToTheWindowAddsTheGraphicsLeftOutWhileItWasAway) {
    FakeCapture capture;
    capture.visible = false;
    queue->setGraphicsCapture(&capture);
    auto store = makeProject();
    writeEditFile(*store, R"({"graphics":{"html":"<p>"},"pieces":[{"clip":"a","in":0,"out":1}]})");
    open(*store);
    renderNow(*store);
    ASSERT_FALSE(queue->latestIncludesGraphics());
    ProjectStore* openProject = store.get();
    // The project is asked for when the window returns, so the test can change openProject later
    // without registering again.
    queue->refreshGraphicsWhenActive([&] { return openProject; });

    // The application's state as the platform reports it when the window loses and regains focus.
    const auto becomes = [](Qt::ApplicationState state) {
        // Emitting the signal by hand reaches the slots connected to it without a real change of
        // focus.
        emit qGuiApp->applicationStateChanged(state);
        settle(30);
    };
    capture.visible = true;
    becomes(Qt::ApplicationInactive);
    EXPECT_EQ(calls->count(), 1u);
    becomes(Qt::ApplicationActive);
    // The job is counted before its version is replaced, so the wait also asks for the lock to be
    // free.
    ASSERT_TRUE(kestrune::waitUntil([&] { return calls->count() == 2 && !queue->lockHeld(); }));
    EXPECT_TRUE(queue->latestIncludesGraphics());
    ASSERT_EQ(queue->versions().size(), 1u);
    EXPECT_TRUE(queue->versions()[0].withGraphics);

    // With its graphics in, coming back renders nothing; nor does it once the app stops asking, or with no
    // project open.
    becomes(Qt::ApplicationActive);
    EXPECT_EQ(calls->count(), 2u);
    capture.visible = false;
    // A new page rendered while hidden leaves graphics owing again. Without that the checks below
    // would prove nothing, since there would be nothing to add.
    writeEditFile(*store, R"({"graphics":{"html":"<b>"},"pieces":[{"clip":"a","in":0,"out":1}]})");
    renderNow(*store);
    ASSERT_EQ(calls->count(), 3u);
    ASSERT_FALSE(queue->latestIncludesGraphics());
    capture.visible = true;
    openProject = nullptr;
    becomes(Qt::ApplicationActive);
    EXPECT_EQ(calls->count(), 3u);
    openProject = store.get();
    // An empty function ends the following, even with a project open and graphics left out.
    queue->refreshGraphicsWhenActive({});
    becomes(Qt::ApplicationActive);
    EXPECT_EQ(calls->count(), 3u);
    // Asked again, it follows the window again.
    queue->refreshGraphicsWhenActive([&] { return openProject; });
    becomes(Qt::ApplicationActive);
    ASSERT_TRUE(kestrune::waitUntil([&] { return calls->count() == 4 && !queue->lockHeld(); }));
    EXPECT_TRUE(queue->latestIncludesGraphics());
    // The function refers to a local of this test, so it is taken out before that local goes.
    queue->refreshGraphicsWhenActive({});
}
