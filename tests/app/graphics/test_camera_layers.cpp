// Pages with a camera element: captured as under, camera and over layers, the camera layer once and placed
// per frame, drawn as the whole page is; page-supplied camera numbers that make no sense are drawn whole.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "CaptureTestSupport.h"
#include "Kestrune/graphics/ZFFramePump.h"

using namespace kestrune;
using namespace kestrune::test;
namespace fs = std::filesystem;

namespace {

constexpr int W = 120, H = 200;

struct Folder {
    fs::path path = fs::temp_directory_path() / ("camera-test-" + std::to_string(std::random_device{}()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A blue ground, a red and green square with a white dot that pans and shrinks, and a dark label over it.
std::string cameraPage(const std::string& cameraAttribute, const std::string& script = {}) {
    return R"HTML(<html><head><style>
  body { margin:0; }
  #under { position:absolute; left:0; top:0; width:120px; height:200px; background:#2040ff; }
  #cam { position:absolute; left:10px; top:30px; width:80px; height:80px; transform-origin: 0 0;
         background: linear-gradient(90deg, #ff0000 50%, #00ff00 50%); animation: pan 1s linear both; }
  #cam .dot { position:absolute; left:30px; top:30px; width:20px; height:20px; background:#fff; }
  @keyframes pan { from { transform: translate(0px, 0px) scale(1); }
                   to { transform: translate(20px, 40px) scale(0.5); } }
  #over { position:absolute; left:60px; top:150px; width:40px; height:20px; background:rgba(0,0,0,0.5); }
</style></head><body><div id="under"></div><div id="cam" )HTML" +
           cameraAttribute + R"HTML(><div class="dot"></div></div><div id="over"></div>)HTML" + script +
           "</body></html>";
}

EditDocument graphicsDoc(const std::string& html) {
    EditDocument doc;
    doc.format = {W, H, 10};
    doc.length = 1.0;
    doc.graphics = EditDocument::GraphicsPage{html};
    return doc;
}

std::unique_ptr<ZFFramePump> makePump(const EditDocument& doc, const fs::path& cache) {
    std::unique_ptr<ZFFramePump> out;
    QString error = "unset";
    ZFFramePump::make(doc, {}, {cache, 2, 0},
                      [&](std::unique_ptr<ZFFramePump> p, QString e) { out = std::move(p), error = e; });
    EXPECT_TRUE(waitUntil([&] { return error != "unset"; }, 90000));
    EXPECT_EQ(error, "");
    return out;
}

/// The pump's pictures at `times`, asked on a thread of its own while the main thread serves the views.
std::vector<Bitmap> picturesOf(ZFFramePump& pump, const std::vector<double>& times) {
    auto overlay = pump.overlay();
    std::vector<Bitmap> out;
    std::exception_ptr failure;
    bool finished = false;
    std::thread thread([&] {
        try {
            for (double t : times) out.push_back(overlay(t).value_or(Bitmap()));
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    });
    waitUntil([&] { return finished; }, 120000);
    thread.join();
    if (failure) std::rethrow_exception(failure);
    return out;
}

/// The share of pixels whose channels differ by more than 40, and the mean difference.
std::pair<double, double> difference(const Bitmap& a, const Bitmap& b) {
    std::size_t far = 0;
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            int most = 0;
            for (int c = 0; c < 4; ++c) {
                const int d = std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]);
                most = std::max(most, d);
                sum += d;
            }
            if (most > 40) ++far;
        }
    const double n = static_cast<double>(a.width) * a.height;
    return {static_cast<double>(far) / n, sum / (n * 4)};
}

}  // namespace

TEST(CameraLayers, ReferenceCoversEveryPlacementWithinTheElement) {
    struct Case {
        std::array<double, 4> box;
        std::vector<std::array<double, 4>> placements;
        double width, height;
        std::array<double, 5> ref;
    };
    const Case cases[] = {
        // The element filling the page at rest.
        {{1080, 1920, 0, 0}, {{0, 0, 1, 1}}, 1080, 1920, {0, 0, 1, 0, 0}},
        // Shown at half size: the part on the canvas is clamped to the element and its margin.
        {{400, 400, 100, 100}, {{0, 0, 0.5, 0.5}}, 1000, 1000, {-100, -100, 1000.0 / 464, 0, 0}},
        // Two placements: the region spans both, and starts at its left edge.
        {{200, 100, 0, 0}, {{0, 0, 1, 1}, {-50, 0, 1, 1}}, 100, 100, {0, 0, 100.0 / 150, 0, 0}},
        // Moved right by 20: the region starts 20 pixels left of the element, inside the margin.
        {{100, 100, 5, 7}, {{20, 0, 1, 1}}, 100, 100, {15, -7, 1, -20, 0}},
        // Twice its size at the origin: the element's top-left quarter, drawn at twice its size.
        {{100, 100, 0, 0}, {{0, 0, 2, 2}}, 100, 100, {0, 0, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto ref = ZFFramePump::cameraRef(c.box, c.placements, c.width, c.height);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(ref[i], c.ref[i], 1e-9) << i;
    }
}

TEST(CameraLayers, ACameraPageIsCapturedInLayersAndDrawnAsTheWholePage) {
    Folder folder;
    auto layered = makePump(graphicsDoc(cameraPage("data-kv-camera")), folder.path / "zf");
    auto whole = makePump(graphicsDoc(cameraPage("")), folder.path / "zf");
    ASSERT_TRUE(layered && whole);
    EXPECT_EQ(layered->stats().layered, 10);
    // One camera capture for every placement, one under and one over.
    EXPECT_EQ(layered->stats().items, 3);
    const auto layers = layered->layersOfSample(9);
    ASSERT_TRUE(layers);
    EXPECT_GE(layers->over, 0);
    EXPECT_NEAR(layers->m[2], 0.55, 0.01);
    EXPECT_EQ(whole->stats().layered, 0);
    EXPECT_NE(layered->frameKey(0), layered->frameKey(5));  // the camera moves

    const std::vector<double> times{0.0, 0.5, 0.9};
    const auto drawn = picturesOf(*layered, times);
    const auto expected = picturesOf(*whole, times);
    ASSERT_EQ(drawn.size(), 3u);
    for (std::size_t i = 0; i < times.size(); ++i) {
        ASSERT_EQ(drawn[i].width, expected[i].width);
        const auto [far, mean] = difference(drawn[i], expected[i]);
        // The camera layer is captured once, at the scale that covers all its placements, and scaled when
        // drawn: its edges come out a little softer than in a capture of the whole page.
        EXPECT_LT(far, 0.06) << times[i];
        EXPECT_LT(mean, 4.0) << times[i];
    }
    // The dot in the middle of the square, at its place at 0.9 s: page (10 + 18 + 0.55 * 40, ...).
    // The pictures come at the page's size (captured at 1.25 times it).
    ASSERT_EQ(drawn[2].width, W);
    const std::uint8_t* dot = drawn[2].pixel(50, 88);
    EXPECT_GT(dot[0], 220);
    EXPECT_GT(dot[1], 220);
    EXPECT_GT(dot[2], 220);
}

TEST(CameraLayers, CameraNumbersThatMakeNoSenseDrawTheSampleWhole) {
    // The page replaces the runtime's camera helpers with ones that report nonsense.
    const std::string fake = R"(window.__kvLayers = { cameras: () => [document.getElementById("cam")],
        sides: () => ({ under: [], over: [] }), box: () => BOX, placement: () => PLACE };)";
    struct Case {
        const char* box;
        const char* placement;
        bool layered = false;
    };
    const Case cases[] = {
        {"[80, 80, 10, 30]", "[10, 30, 1, 1]", true},     // sound numbers: layered
        {"[0, 80, 10, 30]", "[10, 30, 1, 1]"},            // a box without width
        {"[80, 80, 10]", "[10, 30, 1, 1]"},               // three numbers
        {"{ throw new Error('no') }", "[10, 30, 1, 1]"},  // the camera boxes fail
        {"[80, 80, 10, 30]", "[10, 30, 0, 1]"},           // no scale
        {"[80, 80, 10, 30]", "[10, 30, -1, 1]"},          // flipped
        {"[80, 80, 10, 30]", "[10, 30, 1]"},              // three numbers
    };
    Folder folder;
    for (const Case& c : cases) {
        std::string script = fake;
        script.replace(script.find("BOX"), 3, c.box);
        script.replace(script.find("PLACE"), 5, c.placement);
        auto pump = makePump(graphicsDoc(cameraPage("data-kv-camera", "<script>" + script + "</script>")),
                             folder.path / "zf");
        ASSERT_TRUE(pump);
        EXPECT_EQ(pump->stats().layered, c.layered ? 10 : 0) << c.box << " " << c.placement;
        EXPECT_EQ(pump->layersOfSample(0).has_value(), c.layered) << c.box << " " << c.placement;
        const auto pictures = picturesOf(*pump, {0.0});
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_GT(pictures[0].pixel(5, 190)[2], 200);  // the blue ground is drawn
    }
}
