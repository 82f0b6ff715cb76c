// Freeze frames drawn on the processor against the frames the image engine composes from the same scene,
// and which frames of a render take that way.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/render/FreezeFrame.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"

using kestrune::Bitmap;
using kestrune::EditDocument;
using kestrune::Image;
using kestrune::ImageRect;
using kestrune::Renderer;
using namespace kestrune::testing;
namespace FreezeFrame = kestrune::FreezeFrame;

namespace {

using K = EditDocument::Highlight::Kind;

struct Difference {
    double mean = 0;  // the largest of the three colours' mean differences
    int most = 0;
    double changed = 0;  // share of the pixels whose colour differs at all
};

Difference difference(const std::vector<std::uint8_t>& a, const Bitmap& b) {
    double sum[3] = {0, 0, 0};
    Difference d;
    const std::size_t n = static_cast<std::size_t>(b.width) * b.height;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bool differs = false;
        for (std::size_t k = 0; k < 3; ++k) {
            const int e = std::abs(int(a[4 * i + k]) - int(b.rgba[4 * i + k]));
            sum[k] += e;
            d.most = std::max(d.most, e);
            differs = differs || e != 0;
        }
        changed += differs;
    }
    for (double s : sum) d.mean = std::max(d.mean, s / static_cast<double>(n));
    d.changed = static_cast<double>(changed) / static_cast<double>(n);
    return d;
}

/// The frame as the image engine composes the scene, over the canvas colour.
Bitmap engineFrame(const FreezeFrame::Scene& scene, const ImageRect& canvas) {
    const Image picture = scene.composed().composited(Image::colour(scene.background).cropped(canvas));
    return kestrune::ImageContext::forThisThread().renderBitmap(picture, canvas);
}

/// A picture file of `w` × `h` pixels with detail at every scale (bands, edges, a fine check), of opacity
/// `alpha` (255: opaque); not `fine`: ramps and large squares only.
fs::path patternPNG(const fs::path& file, int w, int h, int alpha = 255, bool fine = true) {
    Bitmap picture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = picture.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(255 * x / std::max(w - 1, 1));
            p[1] = static_cast<std::uint8_t>(fine ? ((x / 7 + y / 5) % 2 ? 230 : 20) : 255 * y / std::max(h - 1, 1));
            p[2] = static_cast<std::uint8_t>(fine ? ((x * 37) ^ (y * 91)) & 255 : ((x / 60 + y / 60) % 2 ? 200 : 60));
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    kestrune::ImageFile::writePNG(picture, file);
    return file;
}

}  // namespace

TEST(FreezeFrame, FramesDrawnOnTheProcessorMatchTheImageEngine) {
    MediaFixtures fx;
    const fs::path clip = fx.make("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=96x160:r=10:d=1", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                               "-color_primaries", "bt709", "-color_trc", "bt709"});
    patternPNG(fx.folder() / "slide.png", 400, 300);
    patternPNG(fx.folder() / "tiny.png", 40, 30);
    patternPNG(fx.folder() / "wide.png", 1600, 1200);
    patternPNG(fx.folder() / "clear.png", 600, 450, 140);
    struct Case {
        const char* what;
        EditDocument::Freeze freeze;
        std::optional<std::string> background;
    };
    const Case cases[] = {
        // A clip's frame a seventh of an output pixel a still pixel: far smaller than the canvas.
        {"a clip's frame, pushed in", {.still = {.clip = "a", .t = 0.4}, .from = 0, .to = 1}, std::nullopt},
        {"a photo enlarged", {.still = {.file = "tiny.png"}, .from = 0, .to = 1, .photo = true}, std::nullopt},
        {"a photo reduced", {.still = {.file = "wide.png"}, .from = 0, .to = 1, .photo = true}, std::nullopt},
        {"a moving camera",
         {.still = {.file = "slide.png"},
          .from = 0,
          .to = 1,
          .cameraFrom = EditDocument::Camera{-120.3, 310.7, 1.9},
          .cameraTo = EditDocument::Camera{-905.1, -120.2, 6.3}},
         std::nullopt},
        {"marker and oval entering",
         {.still = {.file = "slide.png"},
          .from = 0,
          .to = 1,
          .highlights = {{.kind = K::marker, .box = std::vector<double>{40, 60, 180, 95}},
                         {.kind = K::oval, .at = 0.2, .box = std::vector<double>{220, 150, 330, 230}}}},
         std::nullopt},
        {"see-through photo over a coloured canvas",
         {.still = {.file = "clear.png"},
          .from = 0,
          .to = 1,
          .highlights = {{.kind = K::oval, .at = 0.1, .box = std::vector<double>{100, 100, 350, 300}}}},
         std::string("#2a6f3c")},
    };
    const ImageRect canvas{0, 0, 108, 192};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc;
        doc.format = {1080, 1920, 10};
        doc.length = 1;
        doc.freezes = {c.freeze};
        doc.background = c.background;
        Renderer renderer(doc, {{"a", clip}}, fx.folder());
        renderer.prepare(0, 1, 0.1);
        for (const double t : {0.0, 0.33, 0.45, 0.62, 0.97}) {
            SCOPED_TRACE(t);
            const FreezeFrame::Scene scene = renderer.freezeScene(0, t, 0.1);
            ASSERT_FALSE(scene.still.isEmpty());
            ASSERT_TRUE(FreezeFrame::drawable(scene, 108, 192));
            std::vector<std::uint8_t> drawn(108 * 192 * 4);
            FreezeFrame::draw(scene, drawn.data(), 108, 192, 108 * 4);
            const Bitmap want = engineFrame(scene, canvas);
            const Difference d = difference(drawn, want);
            // On llvmpipe the bytes agree; other drivers may round a value a step the other way.
            EXPECT_LE(d.mean, 0.02);
            EXPECT_LE(d.most, 1);
            // The still and its marks show: the frame is not its backdrop alone.
            FreezeFrame::Scene bare = scene;
            bare.still = Image();
            bare.marks.clear();
            EXPECT_GT(difference(drawn, engineFrame(bare, canvas)).changed, 0.01);
        }
    }
}

TEST(FreezeFrame, FreezeFramesWithoutALookAreDrawnOnTheProcessorWithTheirCaptions) {
    MediaFixtures fx;
    const fs::path clip = fx.make("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=108x192:r=10:d=2", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                               "-color_primaries", "bt709", "-color_trc", "bt709"});
    patternPNG(fx.folder() / "slide.png", 400, 300, 255, false);
    const auto render = [&](const EditDocument& doc, const fs::path& movie) {
        Renderer renderer(doc, {{"a", clip}}, fx.folder());
        kestrune::RenderOptions options;
        options.audio = false;
        options.scale = 0.1;
        ::setenv("KV_TRACE", "", 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(renderer.render(movie, options).frames, 20);
        const std::string trace = ::testing::internal::GetCapturedStderr();
        ::unsetenv("KV_TRACE");
        return trace;
    };
    EditDocument base;
    base.format = {1080, 1920, 10};
    base.pieces = {{.clip = "a", .in = 0, .out = 2}};
    base.freezes = {{.still = {.file = "slide.png"},
                     .from = 1,
                     .to = 2,
                     .highlights = {{.kind = K::marker, .box = std::vector<double>{40, 60, 180, 95}},
                                    {.kind = K::oval, .at = 1.2, .box = std::vector<double>{220, 150, 330, 230}}}}};
    base.texts = {{.lines = {"Look here"}, .size = 90, .top = 1400, .from = 1.1, .to = 2}};

    // The reference: a grade that changes nothing puts every freeze frame through the image engine.
    EditDocument graded = base;
    graded.grade = EditDocument::Grade{};
    const fs::path reference = fx.folder() / "engine.mp4";
    const std::string engineTrace = render(graded, reference);
    EXPECT_NE(engineTrace.find("[render] 0 freeze frames drawn on the processor\n"), std::string::npos) << engineTrace;

    struct Case {
        const char* what;
        void (*change)(EditDocument&);
        int onProcessor;
    };
    const Case cases[] = {
        {"plain", [](EditDocument&) {}, 10},
        // A cut-out over part of the freeze: those frames are the engine's.
        {"a cut-out", [](EditDocument& doc) { doc.cutouts = {{.from = 1.5, .to = 1.8}}; }, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc = base;
        c.change(doc);
        const fs::path movie = fx.folder() / "freeze.mp4";
        const std::string trace = render(doc, movie);
        EXPECT_NE(trace.find("[render] " + std::to_string(c.onProcessor) + " freeze frames drawn on the processor\n"),
                  std::string::npos)
            << trace;
        // The caption still rising at 1.2 s, in place at 1.45 s; the marker half drawn at 1.45 s; the oval
        // coming in at 1.3 s.
        for (const double t : {1.0, 1.2, 1.3, 1.45, 1.9}) {
            const Bitmap want = kestrune::Frames::frame(reference, t, std::nullopt);
            const Bitmap got = kestrune::Frames::frame(movie, t, std::nullopt);
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            // Both went through the same encoder: what the drawing changed shows nearly as it is. The caption
            // is laid over the frame's 8-bit colours here and over its linear light in the engine: its edges
            // may differ by a step, which the encoder's choices widen.
            const Difference d = difference(got.rgba, want);
            EXPECT_LE(d.mean, 0.25) << t;
            EXPECT_LE(d.most, 32) << t;
        }
    }
}
