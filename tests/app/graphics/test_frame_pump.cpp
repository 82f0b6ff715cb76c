#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

#include "CaptureTestSupport.h"
#include "Kestrune/graphics/ZFFramePump.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/Renderer.h"

using namespace kestrune;
using namespace kestrune::test;
namespace fs = std::filesystem;

namespace {

constexpr int W = 120, H = 200;

// A white box that jumps from (10, 20) to (60, 20) at 0.5 s, and a half-transparent white box at (10, 120).
const char* page = R"HTML(<html><head><style>
  #jump { position:absolute; left:10px; top:20px; width:30px; height:40px; background:#fff;
          animation: jump 1s steps(1, end) both; }
  @keyframes jump { 0% { transform: none; } 50% { transform: translateX(50px); } 100% { transform: translateX(50px); } }
  #half { position:absolute; left:10px; top:120px; width:30px; height:30px; background:rgba(255,255,255,0.5); }
</style></head><body><div id="jump"></div><div id="half"></div></body></html>)HTML";

struct Folder {
    fs::path path = fs::temp_directory_path() / ("pump-test-" + std::to_string(std::random_device{}()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

EditDocument graphicsDoc(const std::string& html, double length) {
    EditDocument doc;
    doc.format = {W, H, 10};
    doc.length = length;
    doc.background = "#ff0000";
    doc.graphics = EditDocument::GraphicsPage{html};
    return doc;
}

std::unique_ptr<ZFFramePump> makePump(const EditDocument& doc, const fs::path& cache, int views = 2) {
    std::unique_ptr<ZFFramePump> out;
    QString error = "unset";
    ZFFramePump::make(doc, {}, {cache, views, 0},
                      [&](std::unique_ptr<ZFFramePump> p, QString e) { out = std::move(p), error = e; });
    EXPECT_TRUE(waitUntil([&] { return error != "unset"; }, 90000));
    EXPECT_EQ(error, "");
    return out;
}

/// Runs `work` on a thread of its own while the main thread serves the views.
template <class F>
auto onRenderThread(F work) {
    std::optional<decltype(work())> result;
    std::exception_ptr failure;
    bool finished = false;
    std::thread thread([&] {
        try {
            result = work();
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    });
    waitUntil([&] { return finished; }, 120000);
    thread.join();
    if (failure) std::rethrow_exception(failure);
    return *result;
}

}  // namespace

TEST(FramePump, SampleCountsHaveNoFloatDrift) {
    struct Case {
        double duration;
        std::int64_t fps, samples;
    };
    for (const Case& c : {Case{1.1, 30, 33}, Case{1.0, 30, 30}, Case{1.01, 30, 31}, Case{0.0, 30, 0},
                          Case{-1.0, 30, 0}, Case{std::nan(""), 30, 0}, Case{2.0, 0, 0}, Case{0.7, 10, 7}})
        EXPECT_EQ(ZFFramePump::sampleCount(c.duration, c.fps), c.samples) << c.duration << " at " << c.fps;
}

TEST(FramePump, RendererDrawsTheGraphicsInPlaceInTimeWithAlpha) {
    Folder folder;
    const EditDocument doc = graphicsDoc(page, 1.0);
    auto pump = makePump(doc, folder.path / "zf-frames");
    ASSERT_TRUE(pump);
    EXPECT_EQ(pump->stats().samples, 10);
    EXPECT_EQ(pump->stats().items, 2);                // the page shows two looks
    EXPECT_EQ(pump->captureSize(), QSize(150, 250));  // oversampled by 1.25
    Renderer renderer(doc, {}, folder.path);
    renderer.overlay = pump->overlay();
    const auto frames = onRenderThread([&] {
        return std::vector<Bitmap>{renderer.frame(0.2, 1.0), renderer.frame(0.7, 1.0)};
    });
    const auto rgb = [](const Bitmap& b, int x, int y) {
        const std::uint8_t* p = b.pixel(x, y);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    using C = std::array<int, 3>;
    ASSERT_EQ(frames[0].width, W);
    EXPECT_EQ(rgb(frames[0], 25, 40), (C{255, 255, 255}));
    EXPECT_EQ(rgb(frames[0], 75, 40), (C{255, 0, 0}));
    EXPECT_EQ(rgb(frames[1], 25, 40), (C{255, 0, 0}));
    EXPECT_EQ(rgb(frames[1], 75, 40), (C{255, 255, 255}));
    EXPECT_EQ(rgb(frames[0], 5, 5), (C{255, 0, 0}));
    // Half-transparent white over red: red stays, green and blue rise halfway or more (the blend's light).
    const C half = rgb(frames[0], 25, 135);
    EXPECT_EQ(half[0], 255);
    EXPECT_EQ(half[1], half[2]);
    EXPECT_GT(half[1], 110);
    EXPECT_LT(half[1], 210);
}

TEST(FramePump, SecondPumpOfTheSamePageReadsTheCache) {
    Folder folder;
    const EditDocument doc = graphicsDoc(page, 1.0);
    std::vector<std::string> keys;
    for (int run = 0; run < 2; ++run) {
        auto pump = makePump(doc, folder.path / "zf-frames");
        ASSERT_TRUE(pump);
        auto overlay = pump->overlay();
        onRenderThread([&] {
            for (int i = 0; i < 10; ++i) {
                // Captured at 1.25 times the frame, read or captured, handed over at the frame's size.
                const auto picture = overlay(i / 10.0);
                EXPECT_TRUE(picture && picture->width == W && picture->height == H) << i;
            }
            return 0;
        });
        const auto stats = pump->stats();
        EXPECT_EQ(stats.captured + stats.fromCache, 2);
        EXPECT_EQ(stats.fromCache, run == 0 ? 0 : 2);
        keys.push_back(pump->frameKey(3));
        // Wait for the writes before the next pump looks.
        pump.reset();
        waitUntil([] { return false; }, 200);
    }
    EXPECT_EQ(keys[0], keys[1]);
}

TEST(FramePump, CapturesAboveScaleOneAreHandedOverAtTheSizeTheRenderDraws) {
    // A render at twice the format (4K of a 1080p edit) captures at 2 / 1.25 and draws at twice the format:
    // the pictures come at that size, not at 1.6 times the format for the render to enlarge.
    struct Case {
        double captureScale;
        QSize captured, handed;
    };
    for (const Case& c : {Case{1.6, {240, 400}, {240, 400}}, Case{1.0, {150, 250}, {W, H}}}) {
        Folder folder;
        std::unique_ptr<ZFFramePump> pump;
        QString error = "unset";
        ZFFramePump::Setup setup{folder.path / "zf-frames", 1, 0};
        setup.captureScale = c.captureScale;
        ZFFramePump::make(graphicsDoc(page, 0.2), {}, setup,
                          [&](std::unique_ptr<ZFFramePump> p, QString e) { pump = std::move(p), error = e; });
        ASSERT_TRUE(waitUntil([&] { return error != "unset"; }, 90000));
        ASSERT_TRUE(pump) << error.toStdString();
        EXPECT_EQ(pump->captureSize(), c.captured);
        auto overlay = pump->overlay();
        const auto picture = onRenderThread([&] { return overlay(0.0); });
        ASSERT_TRUE(picture);
        EXPECT_EQ(QSize(picture->width, picture->height), c.handed) << c.captureScale;
    }
}

TEST(FramePump, SamplesOfAFailedPlanAreNotKeptForAnotherPump) {
    // The page's plan call fails: its samples are known by their numbers alone, which mean other times at
    // another frame rate, so nothing of them is cached.
    const std::string failing = std::string(page).replace(
        std::string(page).find("<style>"), 7,
        "<script>Object.defineProperty(window, '__kvPlan', {get() { return async () => { throw new "
        "Error('no plan'); }; }, set() {}});</script><style>");
    Folder folder;
    for (int run = 0; run < 2; ++run) {
        auto pump = makePump(graphicsDoc(failing, 1.0), folder.path / "zf-frames");
        ASSERT_TRUE(pump);
        auto overlay = pump->overlay();
        onRenderThread([&] {
            for (int i = 0; i < 10; ++i) EXPECT_TRUE(overlay(i / 10.0)) << i;
            return 0;
        });
        const auto stats = pump->stats();
        EXPECT_EQ(stats.items, 10);  // every sample on its own
        EXPECT_EQ(stats.fromCache, 0) << "run " << run;
        pump.reset();
        waitUntil([] { return false; }, 200);
    }
}

TEST(FramePump, ReplacedClipChangesThePageKey) {
    Folder folder;
    const fs::path clip = folder.path / "a.png";
    std::ofstream(clip) << "one";
    const std::string before = ZFFramePump::pageKey(page, {{"a", clip}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(clip) << "other";
    EXPECT_NE(ZFFramePump::pageKey(page, {{"a", clip}}), before);
}

TEST(FramePump, ZeroLengthCapturesNothingAndTearDownFailsWaiters) {
    Folder folder;
    auto empty = makePump(graphicsDoc(page, 0.0), folder.path / "zf-frames", 1);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->stats().items, 0);
    EXPECT_FALSE(empty->overlay()(0.0));

    auto pump = makePump(graphicsDoc(page, 1.0), folder.path / "zf-frames", 1);
    ASSERT_TRUE(pump);
    auto overlay = pump->overlay();
    pump->tearDown();
    EXPECT_THROW(overlay(0.3), RenderError);
}

TEST(FramePump, ProjectMovieShowsTheGraphics) {
    Folder folder;
    const EditDocument doc = graphicsDoc(page, 1.0);
    auto pump = makePump(doc, folder.path / "zf-frames");
    ASSERT_TRUE(pump);
    Renderer renderer(doc, {}, folder.path);
    renderer.overlay = pump->overlay();
    const fs::path movie = folder.path / "movie.mp4";
    RenderOptions options;
    options.audio = false;
    const RenderReport report = onRenderThread([&] { return renderer.render(movie, options); });
    EXPECT_EQ(report.frames, 10);
    for (const auto& [t, whiteX, redX] :
         std::vector<std::tuple<double, int, int>>{{0.25, 25, 75}, {0.75, 75, 25}}) {
        const Bitmap frame = Frames::frame(movie, t, std::nullopt);
        ASSERT_EQ(frame.width, W);
        const std::uint8_t* white = frame.pixel(whiteX, 40);
        const std::uint8_t* red = frame.pixel(redX, 40);
        EXPECT_GT(white[1], 200) << t;
        EXPECT_GT(red[0], 200) << t;
        EXPECT_LT(red[1], 60) << t;
    }
}

namespace {

// The frames of every sample of `doc`'s first second drawn with `pump`'s graphics.
std::vector<Bitmap> framesOf(const EditDocument& doc, ZFFramePump& pump, const fs::path& folder) {
    Renderer renderer(doc, {}, folder);
    renderer.overlay = pump.overlay();
    return onRenderThread([&] {
        std::vector<Bitmap> out;
        for (int i = 0; i < doc.format.fps; ++i) out.push_back(renderer.frame(static_cast<double>(i) / doc.format.fps, 1.0));
        return out;
    });
}

// Removes the cached pictures of every size and keeps the plans.
void dropPictures(const fs::path& cache) {
    for (const auto& size : fs::directory_iterator(cache))
        if (size.is_directory())
            for (const auto& entry : fs::directory_iterator(size.path()))
                if (entry.path().filename() != "plans") fs::remove_all(entry.path());
}

bool sameFrames(const std::vector<Bitmap>& a, const std::vector<Bitmap>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].rgba != b[i].rgba) return false;
    return true;
}

}  // namespace

TEST(FramePump, PlansAreTakenFromTheCacheOnlyForTheSamePageAndSampling) {
    Folder folder;
    const fs::path cache = folder.path / "zf-frames";
    const EditDocument doc = graphicsDoc(page, 1.0);
    const auto planOnce = [&](const EditDocument& d, bool stored, const char* what) {
        auto pump = makePump(d, cache);
        EXPECT_TRUE(pump) << what;
        if (!pump) return std::pair<std::vector<Bitmap>, std::vector<std::int64_t>>{};
        EXPECT_EQ(pump->stats().storedPlan, stored) << what;
        std::vector<std::int64_t> samples;
        for (std::int64_t s = 0; s < pump->stats().samples; ++s) samples.push_back(pump->itemOfSample(s));
        auto frames = framesOf(d, *pump, folder.path);
        // A page planned before whose pictures are all in the cache is drawn without loading it.
        EXPECT_EQ(pump->stats().viewsLoaded, !stored) << what;
        pump.reset();
        waitUntil([] { return false; }, 200);  // the cache's writes end
        return std::pair{std::move(frames), std::move(samples)};
    };
    const auto first = planOnce(doc, false, "first render");
    const auto again = planOnce(doc, true, "same page");
    EXPECT_EQ(again.second, first.second);
    EXPECT_TRUE(sameFrames(again.first, first.first));

    // The box jumps at 0.3 s instead: a plan kept for the first page would show it late.
    std::string moved = page;
    moved.replace(moved.find("50% {"), 5, "30% {");
    const auto changed = planOnce(graphicsDoc(moved, 1.0), false, "changed page");
    ASSERT_EQ(changed.first.size(), 10u);
    EXPECT_EQ(changed.first[4].pixel(75, 40)[1], 255);  // white: moved at 0.4 s
    EXPECT_EQ(changed.first[4].pixel(25, 40)[1], 0);
    EXPECT_EQ(changed.second[2], changed.second[0]);
    EXPECT_NE(changed.second[4], changed.second[0]);

    EditDocument faster = doc;
    faster.format.fps = 20;
    planOnce(faster, false, "another frame rate");
    EditDocument longer = graphicsDoc(page, 1.5);
    planOnce(longer, false, "another length");
    planOnce(longer, true, "that length again");

    // Damaged plan files are planned anew.
    for (const auto& entry : fs::recursive_directory_iterator(cache))
        if (entry.path().extension() == ".plan") {
            const auto size = fs::file_size(entry.path());
            std::ofstream(entry.path(), std::ios::binary | std::ios::in) << "garbage";
            fs::resize_file(entry.path(), size / 2);
        }
    const auto damaged = planOnce(doc, false, "damaged plan");
    EXPECT_TRUE(sameFrames(damaged.first, first.first));
}

TEST(FramePump, RenderStartedOnAStoredPlanGetsThePicturesItsViewsCaptureOnceLoaded) {
    Folder folder;
    const fs::path cache = folder.path / "zf-frames";
    const EditDocument doc = graphicsDoc(page, 1.0);
    std::vector<Bitmap> before;
    {
        auto pump = makePump(doc, cache);
        ASSERT_TRUE(pump);
        before = framesOf(doc, *pump, folder.path);
    }
    waitUntil([] { return false; }, 200);
    // The pictures go, the plan stays: the render asks before any view has loaded the page.
    dropPictures(cache);
    for (int views : {1, 3}) {
        auto pump = makePump(doc, cache, views);
        ASSERT_TRUE(pump);
        EXPECT_TRUE(pump->stats().storedPlan);
        EXPECT_TRUE(sameFrames(framesOf(doc, *pump, folder.path), before)) << views << " views";
        EXPECT_EQ(pump->stats().captured, 2) << views << " views";
        EXPECT_TRUE(pump->stats().viewsLoaded) << views << " views";
        pump.reset();
        waitUntil([] { return false; }, 200);
        dropPictures(cache);
    }
}

namespace {

// A white box at (10, 20) that stands at (60, 20) from 0.3 s to 0.6 s: its first look shows again after the
// second. Each seek takes a while, so that a render gets ahead of the plan.
const char* returning = R"HTML(<html><head><style>
  #box { position:absolute; left:10px; top:20px; width:30px; height:40px; background:#fff;
         animation: away 1s steps(1, end) both; }
  @keyframes away { 0% { left: 10px; } 30% { left: 60px; } 60% { left: 10px; } 100% { left: 10px; } }
</style></head><body><div id="box"></div><script>
  window.seek = async () => { let x = 0; for (let i = 0; i < 2e7; ++i) x += i % 7; window.sink = x; };
</script></body></html>)HTML";

}  // namespace

TEST(FramePump, AsksBeforeTheirSamplesArePlannedGetTheWholePlansPictures) {
    Folder folder;
    const EditDocument doc = graphicsDoc(returning, 1.0);
    std::vector<Bitmap> whole;
    {
        auto pump = makePump(doc, folder.path / "whole");
        ASSERT_TRUE(pump);
        EXPECT_TRUE(pump->planned());
        whole = framesOf(doc, *pump, folder.path);
    }
    ASSERT_EQ(whole.size(), 10u);
    ASSERT_EQ(whole[1].pixel(25, 40)[1], 255);  // the box's first look
    ASSERT_EQ(whole[4].pixel(75, 40)[1], 255);  // moved
    ASSERT_EQ(whole[7].pixel(25, 40)[1], 255);  // back
    struct Case {
        int views;
        bool lanes;  // two lanes as a chunked render has them, else one render in order
    };
    int run = 0;
    for (const auto [views, lanes] : {Case{1, false}, Case{3, false}, Case{1, true}, Case{3, true}}) {
        const std::string what = std::to_string(views) + " views, " + (lanes ? "two lanes" : "one lane");
        waitUntil([] { return false; }, 200);  // the earlier pump's writes end
        ZFFramePump::Setup setup{folder.path / ("parts" + std::to_string(run++)), views, 0};
        setup.planChunk = 2;
        std::unique_ptr<ZFFramePump> pump;
        std::int64_t plannedAtStart = -1;
        QString error = "unset";
        ZFFramePump::make(doc, {}, setup, [&](std::unique_ptr<ZFFramePump> p, QString e) {
            pump = std::move(p), error = e;
            if (pump) plannedAtStart = pump->stats().planned;
        });
        ASSERT_TRUE(waitUntil([&] { return error != "unset"; }, 90000));
        ASSERT_TRUE(pump) << error.toStdString();
        EXPECT_EQ(plannedAtStart, 2) << what;
        // With two lanes, the second asks for the end of the edit at once, before its samples are planned;
        // both ask for the look that shows before and after the move. One lane in order gets past the
        // look's last sample planned before the plan shows it again.
        Renderer early(doc, {}, folder.path), late(doc, {}, folder.path);
        early.overlay = pump->overlay();
        if (lanes) late.overlay = pump->overlay();
        std::vector<Bitmap> frames(10);
        std::array<std::exception_ptr, 2> failures;
        std::atomic<int> finished = 0;
        const auto lane = [&](Renderer& renderer, int from, int to, std::exception_ptr& failure) {
            return std::thread([&, from, to] {
                try {
                    for (int i = from; i < to; ++i) frames[static_cast<std::size_t>(i)] = renderer.frame(i / 10.0, 1.0);
                } catch (...) {
                    failure = std::current_exception();
                }
                ++finished;
            });
        };
        std::thread second = lanes ? lane(late, 5, 10, failures[1]) : std::thread([&] { ++finished; });
        std::thread first = lane(early, 0, lanes ? 5 : 10, failures[0]);
        waitUntil([&] { return finished == 2; }, 120000);
        first.join(), second.join();
        for (const auto& failure : failures)
            if (failure) std::rethrow_exception(failure);
        EXPECT_TRUE(sameFrames(frames, whole)) << what;
        const auto stats = pump->stats();
        if (lanes) EXPECT_GT(stats.planWaits, 0) << what;
        EXPECT_TRUE(pump->planned()) << what;
        EXPECT_EQ(stats.items, 2) << what;
        EXPECT_EQ(pump->itemOfSample(7), pump->itemOfSample(1)) << what;
    }
}

TEST(FramePump, FrameKeysAskedBeforeTheirPlanWaitForItAndFailOnceTornDown) {
    Folder folder;
    struct Case {
        const char* what;
        bool tearDown;  // the pump is taken down while a key waits
    };
    for (const auto [what, tearDown] : {Case{"planned", false}, Case{"torn down", true}}) {
        waitUntil([] { return false; }, 200);  // the earlier pump's writes end
        // Five seconds of slow seeks, two samples a call: the render gets far ahead of the plan.
        const EditDocument doc = graphicsDoc(returning, 5.0);
        ZFFramePump::Setup setup{folder.path / what, 1, 0};
        setup.planChunk = 2;
        std::unique_ptr<ZFFramePump> pump;
        QString error = "unset";
        ZFFramePump::make(doc, {}, setup, [&](std::unique_ptr<ZFFramePump> p, QString e) { pump = std::move(p), error = e; });
        ASSERT_TRUE(waitUntil([&] { return error != "unset"; }, 90000)) << what;
        ASSERT_TRUE(pump) << error.toStdString();
        const auto keys = pump->frameKeys();
        const auto known = pump->plannedFrames();
        EXPECT_LT(known(), 50) << what;
        if (tearDown) QTimer::singleShot(100, pump.get(), [&] { pump->tearDown(); });
        std::vector<std::string> asked;
        std::string failure;
        onRenderThread([&] {
            try {
                for (std::int64_t i = 0; i < 50; ++i) asked.push_back(keys(49 - i));  // the last first
            } catch (const RenderError& e) {
                failure = e.what();
            }
            return 0;
        });
        if (tearDown) {
            EXPECT_EQ(failure, "graphics capture stopped before the graphics of frame 49 were keyed") << what;
            EXPECT_THROW(keys(0), RenderError) << what;
            continue;
        }
        EXPECT_EQ(failure, "") << what;
        EXPECT_TRUE(pump->planned()) << what;
        EXPECT_EQ(known(), std::numeric_limits<std::int64_t>::max()) << what;
        ASSERT_EQ(asked.size(), 50u) << what;
        for (std::int64_t i = 0; i < 50; ++i) EXPECT_EQ(asked[static_cast<std::size_t>(49 - i)], pump->frameKey(i)) << i;
        EXPECT_NE(asked[49 - 4], asked[49 - 1]) << what;  // the box moved
    }
}
