/*
 * Takes motion documents, JSON lists of timed boxes, from page text through planning and capture
 * to finished pixels, and checks what comes out at each stage. The early tests call static helpers
 * directly; the later ones load a page in a web view or let a ZFFramePump capture sprites into a
 * cache folder and hand them out through its overlay function. Preparing and loading answer
 * through callbacks, so the helpers wait on a flag or an error text. Overlay calls run on worker
 * threads while the main thread stays in waitUntil to serve the views. Expected pixels and counts
 * are worked out by hand from the boxes, keyframes and frame rates in the documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "CaptureTestSupport.h"
#include "Kestrune/graphics/MotionOverlay.h"
#include "Kestrune/graphics/ZFFramePump.h"
#include "KestruneCore/render/Renderer.h"

using namespace kestrune;
using namespace kestrune::test;
namespace fs = std::filesystem;

namespace {

// Owns a randomly named temporary directory for the length of one test, so caches left by another
// run cannot be picked up. Declare it before whatever writes into it, because the destructor
// deletes the whole tree.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("motion-test-" + std::to_string(std::random_device{}()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        // The overload taking an error code does not report a failed delete by throwing; an
        // exception leaving a destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

EditDocument motionDoc(const std::string& json, std::int64_t w, std::int64_t h, std::int64_t fps,
                       double length) {
    EditDocument doc;
    doc.format = {w, h, fps};
    doc.length = length;
    doc.background = "#000000";
    doc.motion = EditDocument::MotionDoc::parse(json);
    return doc;
}

// Starts the asynchronous preparation and blocks until its callback has run, for at most 90
// seconds. On failure the mismatch is recorded and the pointer comes back null, so callers assert
// on it before use. Give each pump that must capture afresh its own cache folder.
std::unique_ptr<ZFFramePump> makeMotionPump(const EditDocument& doc, const fs::path& cache, int views,
                                            double captureScale = 1.0, bool moveSprites = false) {
    ZFFramePump::MotionSetup setup;
    setup.cacheRoot = cache;
    setup.runtime = MotionOverlay::resourceRuntime();
    setup.views = views;
    setup.captureScale = captureScale;
    setup.moveSprites = moveSprites;
    std::unique_ptr<ZFFramePump> out;
    // Success is reported as an empty error and failure as a text, so the start value has to
    // differ from both for the wait to notice the callback. The callback moves the pump out before
    // it sets the error, so a finished wait implies that the pump is in place.
    QString error = "unset";
    ZFFramePump::prepareMotionLayers(
        doc, {}, setup, [&](std::unique_ptr<ZFFramePump> p, QString e) { out = std::move(p), error = e; });
    EXPECT_TRUE(waitUntil([&] { return error != "unset"; }, 90000));
    EXPECT_EQ(error, "");
    return out;
}

/// Runs `work` on threads of their own while the main thread serves the views.
void onThreads(std::vector<std::function<void()>> work) {
    // Counts the work still running. Joining straight away would block the main thread, which the
    // views need while overlays wait for captures, so the joins come after the counter has been
    // waited on. Work must catch its own exceptions, since one that leaves a std::thread ends the
    // process.
    std::atomic<int> left{static_cast<int>(work.size())};
    std::vector<std::thread> threads;
    for (auto& w : work)
        threads.emplace_back([&left, w] {
            w();
            --left;
        });
    waitUntil([&] { return left == 0; }, 120000);
    for (auto& t : threads) t.join();
}

// Widens the four channel bytes, red first and alpha last, to ints so they can be compared as one
// array and print as numbers.
std::array<int, 4> px(const Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(MotionPage, BuiltFromTheShell) {
    const std::string shell =
        "<html><head><meta name=\"viewport\" content=\"width=1\"></head><body>"
        "<script src=\"motion-runtime.js\"></script><script "
        "src=\"motion-runtime.js\"></script></body></html>";
    // The field text holds a closing script tag, which would end the inline script early if it
    // were copied as it is. The page must carry it with the slash escaped; JSON reads that escape
    // as a plain slash, so the item's text is unchanged.
    const auto page = MotionOverlay::pageFromShell(
        shell, R"({"items":[{"id":"a","fields":{"text":"</script>"}}]})", 108, 192, 60, false);
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<meta name=\"viewport\" content=\"width=108, height=192\" />"), std::string::npos);
    EXPECT_EQ(page->find("</script>\"}"), std::string::npos);
    EXPECT_NE(page->find("<\\/script>"), std::string::npos);
    EXPECT_NE(page->find("\"fps\":60"), std::string::npos);
    // The boot script goes before the first runtime tag only; the layer call before the last </body>.
    const auto boot = page->find("window.__MOTION_BOOT__");
    // A page without the boot text fails here as well, because find then returns npos, which is
    // less than no other position.
    EXPECT_LT(boot, page->find("<script src=\"kv://motion/motion-runtime.js\""));
    EXPECT_EQ(page->find("window.__MOTION_BOOT__", boot + 1), std::string::npos);
    EXPECT_NE(page->find("window.__motion.layer(\"front\")</script>\n</body>"), std::string::npos);

    // A shell whose runtime tag already has the kv address is accepted. Refused are a shell
    // without a runtime script, a document that is an array instead of an object, and a runtime
    // folder that does not exist.
    EXPECT_TRUE(MotionOverlay::pageFromShell("<script src=\"kv://motion/motion-runtime.js\"></script>", "{}",
                                             1, 1, 30, true));
    EXPECT_FALSE(
        MotionOverlay::pageFromShell("<script src=\"other.js\"></script>", "{}", 1, 1, 30, std::nullopt));
    EXPECT_FALSE(MotionOverlay::pageFromShell(shell, "[1]", 1, 1, 30, std::nullopt));
    EXPECT_FALSE(MotionOverlay::motionPage(fs::path("/nonexistent"), "{}", 1, 1, 30, std::nullopt));
}

TEST(MotionPage, EntriesAndKeys) {
    const std::set<std::string> behind{"b"};
    // The list has six numbers while the entry's array holds five, so the list is dropped and the
    // entry itself still stands. The item also leaves out the isolated flag, which then reads as
    // true.
    const QVariantMap item{{"id", "a"}, {"sig", "s"}, {"m", QVariantList{1, 2, 3, 4, 5, 6}}};
    const auto e = MotionOverlay::Entry::fromItem(item, std::nullopt, behind);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->m);
    EXPECT_TRUE(e->isolated);
    EXPECT_EQ(e->a, 1);
    // A missing signature rejects the item. The next three calls cover the layer filter: false
    // refuses an id in the behind set, true accepts it, and true refuses an id outside the set.
    EXPECT_FALSE(MotionOverlay::Entry::fromItem({{"id", "a"}}, std::nullopt, behind));
    EXPECT_FALSE(MotionOverlay::Entry::fromItem({{"id", "b"}, {"sig", "s"}}, false, behind));
    EXPECT_TRUE(MotionOverlay::Entry::fromItem({{"id", "b"}, {"sig", "s"}}, true, behind));
    EXPECT_FALSE(MotionOverlay::Entry::fromItem(item, true, behind));

    // An entry with nothing to show must not affect the key: a frame holding just this one gets
    // the same key as an empty frame, so both can share a picture.
    MotionOverlay::Entry hidden;
    hidden.id = "x", hidden.sig = "y", hidden.m = std::array<double, 5>{0, 0, 1, 1, 0}, hidden.a = 0;
    EXPECT_EQ(MotionOverlay::frameKey({hidden}), "mo-e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(MotionOverlay::frameKey({}), MotionOverlay::frameKey({hidden}));
    MotionOverlay::Entry one = hidden;
    one.a = 1;
    MotionOverlay::Entry two = one;
    two.id = "z";
    // The same two entries in the other order give another key, since stacking order can change
    // the picture.
    EXPECT_NE(MotionOverlay::frameKey({one, two}), MotionOverlay::frameKey({two, one}));
    EXPECT_EQ(MotionOverlay::spriteKey("").substr(0, 3), "ms-");
    EXPECT_EQ(MotionOverlay::spriteKey("").size(), 35u);
}

TEST(MotionPage, SpriteGeometryAndWorkerCounts) {
    EXPECT_EQ(ZFOverlay::spriteGrid(0.5, 1.25), 10);
    // Scaled by 1.25, the box runs from 125 to 375 across and 125 to 187.5 down; the result
    // reaches outwards to multiples of the grid of 10, giving 110 to 390 and 110 to 200. In the
    // last case 90 moves out by 6 to 84 and the right side is cut at the picture edge of 100,
    // leaving 16. A box wholly outside gives an empty rectangle.
    EXPECT_EQ(ZFOverlay::spriteRect({100, 100, 200, 50}, 1.25, 10, {1350, 2400}), QRect(110, 110, 280, 90));
    EXPECT_EQ(ZFOverlay::spriteRect({-20, -20, 5, 5}, 1, 1, {100, 100}), QRect());
    EXPECT_EQ(ZFOverlay::spriteRect({90, 0, 50, 10}, 1, 1, {100, 100}), QRect(84, 0, 16, 16));

    using T = MotionOverlay::Thermal;
    struct Case {
        std::int64_t setting;
        double gib;
        T thermal;
        bool low;
        int count;
    };
    // A setting of zero or below means an automatic count: 8, 6, 4 and 3.9 GiB give 6, 4, 3 and 2
    // workers, and heat or low power brings 16 GiB down to between 2 and 4. A positive setting
    // overrides memory, heat and power, but is capped, so 20 becomes 8.
    for (const Case& c : {Case{0, 8, T::nominal, false, 6}, Case{-2, 6, T::nominal, false, 4},
                          Case{0, 4, T::nominal, false, 3}, Case{0, 3.9, T::nominal, false, 2},
                          Case{0, 16, T::critical, false, 2}, Case{0, 16, T::fair, false, 4},
                          Case{0, 16, T::nominal, true, 3}, Case{0, 2, T::nominal, true, 2},
                          Case{20, 1, T::critical, true, 8}, Case{1, 64, T::nominal, false, 1}})
        EXPECT_EQ(MotionOverlay::motionWorkerCount(c.setting, c.gib, c.thermal, c.low), c.count)
            << c.setting << " " << c.gib;
}

namespace {

// Items are built to differ in one respect at a time: still and still2 in their start, still and
// red in colour. The move item shifts by 50 per second and fade reaches full opacity at 0.5, which
// the expected numbers below are derived from.
const char* lookDoc = R"({"items":[
  {"id":"still","type":"box","start":0,"box":{"x":10,"y":10,"w":20,"h":20},"fields":{"color":"#ffffff"}},
  {"id":"still2","type":"box","start":0.3,"box":{"x":10,"y":10,"w":20,"h":20},"fields":{"color":"#ffffff"}},
  {"id":"red","type":"box","start":0,"box":{"x":10,"y":10,"w":20,"h":20},"fields":{"color":"#ff0000"}},
  {"id":"move","type":"box","start":0,"box":{"x":40,"y":10,"w":20,"h":20},"fields":{"color":"#ffffff"},
   "keyframes":[{"t":0,"x":0},{"t":1,"x":50}]},
  {"id":"fade","type":"box","start":0,"box":{"x":40,"y":40,"w":20,"h":20},"fields":{"color":"#ffffff"},
   "keyframes":[{"t":0,"opacity":0},{"t":0.5,"opacity":1}]},
  {"id":"blend","type":"box","start":0,"box":{"x":0,"y":0,"w":5,"h":5},"fields":{"blend":"multiply"}}
]})";

/// The plan of `doc` at `times` from the runtime in `runtime`, by item id per time.
std::vector<std::map<std::string, MotionOverlay::Entry>> planOf(const fs::path& runtime,
                                                                const std::string& doc,
                                                                std::vector<double> times) {
    const auto page = MotionOverlay::motionPage(runtime, doc, 96, 160, 10, std::nullopt);
    EXPECT_TRUE(page);
    KVScheme::Folders folders = KVScheme::builtInFolders();
    // The page text and the folder its motion files are served from have to be the same runtime,
    // or a test with a changed copy would mix two builds.
    folders.motion = runtime;
    auto* scheme = new KVScheme(QString::fromStdString(*page), {}, folders);
    std::unique_ptr<QWebEngineProfile> profile(ZFOverlay::makeProfile(scheme));
    // Declared after the profile so that it is destroyed first; a web engine profile has to
    // outlive the pages that use it.
    ZFOverlay view(profile.get(), {96, 160});
    QString error = "unset";
    view.load([&](const QVariant&, const QString& e) { error = e; });
    EXPECT_TRUE(waitUntil([&] { return error != "unset"; }, 60000));
    EXPECT_EQ(error, "");
    std::optional<MotionOverlay::Frames> frames;
    bool done = false;
    MotionOverlay::plan(view, times, {}, std::nullopt,
                        [&](std::optional<MotionOverlay::Frames> f, QString e) {
                            EXPECT_EQ(e, "");
                            frames = std::move(f), done = true;
                        });
    EXPECT_TRUE(waitUntil([&] { return done; }));
    std::vector<std::map<std::string, MotionOverlay::Entry>> out;
    // A failed plan yields an empty list, which the callers' size assertion turns into a stop
    // before they index it.
    if (!frames) return out;
    for (const auto& entries : *frames) {
        out.emplace_back();
        // Keying by id makes lookups simple but gives up the stacking order, so these maps suit
        // comparisons of single items and not of whole frames.
        for (const auto& e : entries) out.back().emplace(e.id, e);
    }
    return out;
}

}  // namespace

TEST(MotionRuntime, SignaturesChangeExactlyWithThePixels) {
    // The indices follow the times: plan[0] is 0.2, a is 0.4, b is 0.6 and plan[3] is 0.8. So
    // still2, starting at 0.3, is absent from the first map, and fade is already at full opacity
    // in the last two.
    const auto plan = planOf(MotionOverlay::resourceRuntime(), lookDoc, {0.2, 0.4, 0.6, 0.8});
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_FALSE(plan[0].count("still2"));  // not yet on
    const auto& a = plan[1];
    const auto& b = plan[2];
    // Stops here if an item is absent, because the at() calls below would throw on a missing key.
    ASSERT_TRUE(a.count("still") && a.count("still2") && a.count("move") && a.count("fade"));
    // Same look, other time or other start: the same signature.
    EXPECT_EQ(a.at("still").sig, b.at("still").sig);
    EXPECT_EQ(a.at("still").sig, a.at("still2").sig);
    EXPECT_EQ(plan[0].at("still").sig, b.at("still").sig);
    // Another colour, another place, another opacity: another signature.
    EXPECT_NE(a.at("still").sig, a.at("red").sig);
    EXPECT_NE(a.at("move").sig, b.at("move").sig);
    EXPECT_NE(plan[0].at("fade").sig, a.at("fade").sig);
    EXPECT_EQ(b.at("fade").sig, plan[3].at("fade").sig);  // full opacity from 0.5 on
    // The rest look stays while the item moves or fades; the placement and opacity are told apart.
    EXPECT_EQ(a.at("move").rest, b.at("move").rest);
    EXPECT_EQ(a.at("move").at, 0.0);
    ASSERT_TRUE(a.at("move").m);
    // The slide covers 50 per second, so 0.4 seconds gives 20. The pair expected next is the
    // middle of the unshifted box: 40 + 20/2 and 10 + 20/2.
    EXPECT_NEAR((*a.at("move").m)[0], 20, 1e-6);
    EXPECT_EQ(a.at("move").c, (std::vector<double>{50, 20}));
    EXPECT_TRUE(plan[0].at("fade").identity());
    // Fading from 0 to 1 takes 0.5 seconds, so the sample at 0.2 expects 0.2 / 0.5 = 0.4.
    EXPECT_NEAR(plan[0].at("fade").a, 0.4, 1e-6);
    EXPECT_EQ(plan[0].at("fade").at, 0.5);
    EXPECT_FALSE(a.at("blend").isolated);

    // Another runtime build: every signature changes.
    Folder folder;
    const fs::path other = folder.path / "runtime";
    // Works on a copy, as the runtime folder is shared with the other tests.
    fs::copy(MotionOverlay::resourceRuntime(), other, fs::copy_options::recursive);
    std::ifstream in(other / "motion-runtime.js");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // Both markers are 11 characters long, so just the build name changes. If the marker is ever
    // renamed in the runtime, find returns npos and replace throws, which fails the test instead
    // of comparing two equal builds.
    text.replace(text.find("kv-motion-1"), 11, "kv-motion-x");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // page is loaded from this folder.
    std::ofstream(other / "motion-runtime.js") << text;
    const auto rebuilt = planOf(other, lookDoc, {0.4});
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_NE(rebuilt[0].at("still").sig, a.at("still").sig);
}

namespace {

// Item a leaves at 0.5 just as b enters, and c slides right by 50 per second. At 0.2 c covers x
// from 20 to 40, at 0.7 from 45 to 65, so probes at 30 and 55 see it at one time and miss it at
// the other.
const char* frameDoc = R"({"items":[
  {"id":"a","type":"box","start":0,"duration":0.5,"box":{"x":10,"y":10,"w":30,"h":30},"fields":{"color":"#ffffff"}},
  {"id":"b","type":"box","start":0.5,"box":{"x":50,"y":90,"w":30,"h":30},"opacity":0.5,"fields":{"color":"#00ff00"}},
  {"id":"c","type":"box","start":0,"box":{"x":10,"y":60,"w":20,"h":20},"fields":{"color":"#0000ff"},
   "keyframes":[{"t":0,"x":0},{"t":1,"x":50}]}
]})";

}  // namespace

TEST(MotionPump, RendererDrawsMotionItemsInPlaceInTimeWithAlpha) {
    Folder folder;
    const EditDocument doc = motionDoc(frameDoc, 96, 160, 10, 1.0);
    for (const bool move : {false, true}) {
        // The two modes get separate cache folders, so the second has to make its own captures.
        auto pump = makeMotionPump(doc, folder.path / (move ? "moved" : "static"), 2, 1.0, move);
        ASSERT_TRUE(pump);
        EXPECT_EQ(pump->captureSize(), QSize(120, 200));
        EXPECT_FALSE(pump->companion());
        // a, b and c are sprites; c is one capture at rest when moved, else one per look.
        EXPECT_EQ(pump->stats().items, move ? 3 : 12);
        Renderer renderer(doc, {}, folder.path);
        renderer.overlay = pump->overlay();
        std::vector<Bitmap> frames;
        // Rendering calls the overlay, so it runs on a worker while the main thread keeps the
        // views going.
        onThreads({[&] { frames = {renderer.frame(0.2, 1.0), renderer.frame(0.7, 1.0)}; }});
        ASSERT_EQ(frames.size(), 2u);
        using C = std::array<int, 4>;
        // Compares the three colour channels with a tolerance of 12 and leaves alpha out.
        const auto near = [](C got, C want) {
            for (int i = 0; i < 3; ++i)
                if (std::abs(got[i] - want[i]) > 12) return false;
            return true;
        };
        EXPECT_TRUE(near(px(frames[0], 25, 25), C{255, 255, 255, 255})) << move;
        EXPECT_TRUE(near(px(frames[0], 65, 105), C{0, 0, 0, 255})) << move;
        EXPECT_TRUE(near(px(frames[0], 30, 70), C{0, 0, 255, 255})) << move;
        EXPECT_TRUE(near(px(frames[0], 55, 70), C{0, 0, 0, 255})) << move;
        EXPECT_TRUE(near(px(frames[1], 25, 25), C{0, 0, 0, 255})) << move;
        // Half-opaque green over black: green rises partway (the renderer blends in linear light).
        const C half = px(frames[1], 65, 105);
        EXPECT_LT(half[0] + half[2], 20) << move;
        // Half of full green blended in linear light encodes to about 188, against 128 for plain
        // averaging; the window shuts out both a missing and a fully opaque box.
        EXPECT_GT(half[1], 110) << move;
        EXPECT_LT(half[1], 210) << move;
        EXPECT_TRUE(near(px(frames[1], 55, 70), C{0, 0, 255, 255})) << move;
        EXPECT_TRUE(near(px(frames[1], 30, 70), C{0, 0, 0, 255})) << move;
    }
}

TEST(MotionPump, BehindItemsGetACompanionAndAMissingRuntimeFails) {
    Folder folder;
    const EditDocument doc = motionDoc(
        R"({"items":[{"id":"a","box":{"x":0,"y":0,"w":10,"h":10}},{"id":"b","behind":true,"box":{"x":0,"y":0,"w":10,"h":10}}]})",
        48, 80, 10, 0.3);
    auto pump = makeMotionPump(doc, folder.path / "c", 1, 0.5);
    ASSERT_TRUE(pump);
    // Items marked behind go into a second pump, the companion, so that they can be drawn on their
    // own layer. Each pump then has one part at sample 0, its own item.
    ASSERT_TRUE(pump->companion());
    EXPECT_TRUE(pump->stats().fingerprint.contains("front"));
    EXPECT_TRUE(pump->companion()->stats().fingerprint.contains("behind"));
    EXPECT_EQ(pump->captureSize(), QSize(24, 40));
    EXPECT_EQ(pump->partsOfSample(0).size(), 1u);
    EXPECT_EQ(pump->companion()->partsOfSample(0).size(), 1u);

    ZFFramePump::MotionSetup setup;
    setup.runtime = folder.path / "none";
    QString error;
    bool called = false;
    ZFFramePump::prepareMotionLayers(doc, {}, setup, [&](std::unique_ptr<ZFFramePump> p, QString e) {
        EXPECT_FALSE(p);
        error = e, called = true;
    });
    // Checked without waiting: a missing runtime is reported before prepareMotionLayers returns,
    // as is the lack of motion items below.
    EXPECT_TRUE(called);
    EXPECT_EQ(error, MotionOverlay::missingRuntimeText);
    EditDocument plain = doc;
    plain.motion.reset();
    // Uses the same missing runtime folder, so getting the other message shows that the document
    // is checked first.
    ZFFramePump::prepareMotionLayers(plain, {}, setup,
                                     [&](std::unique_ptr<ZFFramePump>, QString e) { error = e; });
    EXPECT_EQ(error, "This edit has no motion items.");
}

namespace {

// Every sample shows its own number as six blocks (one item per set bit, on for that sample alone: the
// blocks of equal bits look the same and share one sprite), a box sliding right (a new look every sample)
// and a box fading in (captured once at rest and faded when composited).
std::string countingDoc(int samples, int fps) {
    std::string items;
    // Item times run from a quarter sample before the sample to a quarter after it, so rounding
    // cannot let a neighbour in. Sample 5 is binary 101 and gets blocks 0 and 2, at x 0 and 32.
    // Six bits reach 63, so more than 64 samples would make numbers repeat.
    for (int i = 0; i < samples; ++i)
        for (int k = 0; k < 6; ++k)
            if ((i >> k) & 1)
                items += "{\"id\":\"b" + std::to_string(i) + "-" + std::to_string(k) +
                         "\",\"start\":" + std::to_string((i - 0.25) / fps) +
                         ",\"duration\":" + std::to_string(0.5 / fps) +
                         ",\"box\":{\"x\":" + std::to_string(k * 16) + ",\"y\":0,\"w\":12,\"h\":12}},";
    const double length = static_cast<double>(samples) / fps;
    // The slide's end value grows with the length, which keeps its speed at 40 per second for any
    // sample count. The fade reaches 1 at the very end, so sample i has opacity i / samples.
    return "{\"items\":[" + items +
           "{\"id\":\"slide\",\"box\":{\"x\":0,\"y\":40,\"w\":10,\"h\":10},\"fields\":{\"color\":\"#ff0000\"}"
           ","
           "\"keyframes\":[{\"t\":0,\"x\":0},{\"t\":" +
           std::to_string(length) + ",\"x\":" + std::to_string(40 * length) +
           "}]},"
           "{\"id\":\"fade\",\"box\":{\"x\":0,\"y\":80,\"w\":20,\"h\":20},\"fields\":{\"color\":\"#00ff00\"},"
           "\"keyframes\":[{\"t\":0,\"opacity\":0},{\"t\":" +
           std::to_string(length) + ",\"opacity\":1}]}]}";
}

}  // namespace

TEST(MotionPump, ShuffledSpritesOnSeveralViewsEachShowTheirOwnTime) {
    constexpr int fps = 24, samples = 48, lanes = 3;
    const EditDocument doc = motionDoc(countingDoc(samples, fps), 96, 160, fps, 2.0);
    Folder folder;
    std::vector<std::map<int, QByteArray>> runs;
    for (int run = 0; run < 2; ++run) {
        // A fresh cache each run: the second run captures again rather than reading the first's pictures.
        auto pump = makeMotionPump(doc, folder.path / ("run" + std::to_string(run)), lanes);
        ASSERT_TRUE(pump);
        EXPECT_EQ(pump->captureSize(), QSize(120, 200));
        std::vector<int> order(samples);
        std::iota(order.begin(), order.end(), 0);
        // The seed is fixed per run, so a failure can be repeated, yet the two runs ask for their
        // samples in different orders.
        std::shuffle(order.begin(), order.end(), std::mt19937(7 + run));
        std::map<int, QByteArray> pictures;
        std::mutex lock;
        std::vector<std::string> faults;
        std::vector<std::function<void()>> work;
        // Lanes take every third place of the shuffled order, which covers each sample once. The
        // lane number and overlay are copied into the closure; the rest is held by reference and
        // stays alive because onThreads joins before it returns.
        for (int lane = 0; lane < lanes; ++lane)
            work.push_back([&, lane, overlay = pump->overlay()] {
                for (int j = lane; j < samples; j += lanes) {
                    const int i = order[static_cast<std::size_t>(j)];
                    std::optional<Bitmap> b;
                    try {
                        b = overlay(static_cast<double>(i) / fps);
                    } catch (const std::exception& e) {
                        std::lock_guard guard(lock);
                        faults.push_back(e.what());
                        continue;
                    }
                    // Taken after the overlay call so the lanes can wait for captures side by
                    // side; from here on the shared faults and pictures are touched.
                    std::lock_guard guard(lock);
                    // Captured at 120 x 200 and handed over at the frame's 96 x 160.
                    if (!b || b->width != 96) {
                        faults.push_back("no picture for " + std::to_string(i));
                        continue;
                    }
                    // Reads the number back from the middle of each 12-wide block: for sample 5,
                    // blocks 0 and 2 are opaque, so 1 + 4 = 5. A picture from another time would
                    // show that time's number.
                    int shown = 0;
                    for (int k = 0; k < 6; ++k)
                        if (b->pixel(k * 16 + 6, 6)[3] > 200) shown |= 1 << k;
                    if (shown != i) faults.push_back(std::to_string(i) + " shows " + std::to_string(shown));
                    const double t = static_cast<double>(i) / fps;
                    if (b->pixel(static_cast<int>(5 + 40 * t), 45)[3] < 200)
                        faults.push_back(std::to_string(i) + ": the sliding box is not in its place");
                    // At sample 24 of 48 the expected alpha is 255 * 24 / 48 = 127.5, rounded to
                    // 128; 3 steps either way are allowed.
                    const int alpha = b->pixel(10, 90)[3];
                    if (std::abs(alpha - static_cast<int>(std::lround(255.0 * i / samples))) > 3)
                        faults.push_back(std::to_string(i) + ": fade " + std::to_string(alpha));
                    pictures[i] = QByteArray(reinterpret_cast<const char*>(b->rgba.data()),
                                             static_cast<qsizetype>(b->rgba.size()));
                }
            });
        onThreads(std::move(work));
        // The streamed text is evaluated on failure alone, so front() is not called on an empty
        // list.
        EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
        EXPECT_EQ(pictures.size(), static_cast<std::size_t>(samples));
        EXPECT_GT(pump->stats().layered, 0);
        runs.push_back(std::move(pictures));
    }
    // Byte equality across two capture orders shows that a picture does not depend on what its
    // view showed before.
    EXPECT_TRUE(runs[0] == runs[1]);
}

TEST(MotionPump, MotionBlurAveragesTheSubframes) {
    struct Case {
        std::optional<std::int64_t> blur;
        int subframes;
    };
    // An unset count and values of 1 or less mean no blur, that is one subframe; large values stop
    // at 8.
    for (const Case& c :
         {Case{std::nullopt, 1}, Case{1, 1}, Case{0, 1}, Case{-3, 1}, Case{4, 4}, Case{12, 8}}) {
        EditDocument doc;
        doc.motionBlur = c.blur;
        EXPECT_EQ(ZFFramePump::subframesOf(doc), c.subframes);
    }
    // At 10 fps with two subframes the page runs at 20 fps; the item shows on the first subframe only.
    Folder folder;
    EditDocument doc = motionDoc(
        R"({"items":[{"id":"a","start":-0.01,"duration":0.035,"box":{"x":0,"y":0,"w":20,"h":20}}]})", 48, 80,
        10, 0.2);
    doc.motionBlur = 2;
    auto pump = makeMotionPump(doc, folder.path / "c", 1, 0.5);
    ASSERT_TRUE(pump);
    // Two frames of two subframes make samples at 0, 0.05, 0.1 and 0.15. The item is on from -0.01
    // to 0.025, so it shows in the first alone.
    EXPECT_EQ(pump->stats().samples, 4);
    EXPECT_EQ(pump->frameKey(0).substr(0, 3), "B2|");
    std::vector<std::optional<Bitmap>> frames;
    onThreads({[&, overlay = pump->overlay()] { frames = {overlay(0.0), overlay(0.1)}; }});
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_TRUE(frames[0] && frames[1]);
    // One opaque and one empty subframe average to 255 / 2, about 128. The second frame covers 0.1
    // and 0.15, after the item has gone.
    EXPECT_NEAR(frames[0]->pixel(5, 5)[3], 128, 2);
    EXPECT_EQ(frames[0]->pixel(5, 5)[0], 255);  // straight alpha: the colour stays white
    EXPECT_EQ(frames[1]->pixel(5, 5)[3], 0);
}
