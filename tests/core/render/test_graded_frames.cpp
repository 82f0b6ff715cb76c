// Frames of documents with a grade rendered to movies: the frames graded on the processor (and the source
// pictures graded there for the image engine) against the frames the image engine composes alone.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "KestruneCore/media/Frames.h"
#include "KestruneCore/render/DocumentLook.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"
#include "tests/core/render/LookTesting.h"

using kestrune::Bitmap;
using kestrune::EditDocument;
using kestrune::RenderOptions;
using kestrune::Renderer;
using namespace kestrune::testing;

namespace {

using kestrune::Image;
using kestrune::ImageRect;

TEST(GradedFrames, FramesGradedOnTheProcessorEqualTheFramesOfTheImageEngine) {
    MediaFixtures fx;
    const fs::path clip = fx.make("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=96x160:r=10:d=1", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                               "-color_primaries", "bt709", "-color_trc", "bt709"});
    struct Case {
        const char* what;
        void (*change)(EditDocument&);
        int graded;  // frames graded on the processor on their way to the writer
        // How far the frames may lie from the engine's: the mean difference of each colour and the largest
        // of any. Where the inputs differ by a step, the encoder's choices can differ by more on edges.
        double mean;
        int most;
    };
    const Case cases[] = {
        {"grade and finish", [](EditDocument&) {}, 10, 0.05, 2},
        // The caption rises over its first 0.3 s: those frames too are graded here, the card resampled.
        {"with a caption",
         [](EditDocument& doc) { doc.texts = {{.lines = {"Hi there"}, .size = 20, .top = 100, .from = 0, .to = 1}}; },
         10, 0.75, 32},
        // The leak's frames are drawn on the processor too, after the grade and its finish.
        {"an effect for a while",
         [](EditDocument& doc) { doc.effects = {{.kind = "leak", .from = 0.35, .to = 0.75}}; }, 10, 0.4, 8},
        // A glow and a split together move many edges by a step: the encoder's choices follow (0.47 here).
        {"a glow, then an RGB split",
         [](EditDocument& doc) {
             doc.effects = {{.kind = "glow", .from = 0.15, .to = 0.55}, {.kind = "rgb", .from = 0.45, .to = 0.95}};
         },
         10, 0.6, 8},
        // Frames under a camera move zooming in are read through the move here too, a split over some.
        {"a camera move with a split over part of it",
         [](EditDocument& doc) {
             doc.moves = {{.from = 0.2, .to = 0.8, .zoom = std::vector<double>{1, 1.2}}};
             doc.effects = {{.kind = "rgb", .from = 0.45, .to = 0.95}};
         },
         10, 0.4, 8},
        // Zooming out over the ground is the engine's (the first frame of the move, at zoom 1, moves nothing).
        {"a camera move zooming out",
         [](EditDocument& doc) { doc.moves = {{.from = 0.3, .to = 0.8, .zoom = std::vector<double>{1, 0.8}}}; }, 6,
         0.4, 8},
        // An effect the processor does not draw keeps its frames on the engine.
        {"an effect only the engine draws",
         [](EditDocument& doc) { doc.effects = {{.kind = "shake", .from = 0.35, .to = 0.75}}; }, 6, 0.4, 8},
        {"the piece's own grade over the document's",
         [](EditDocument& doc) {
             doc.pieces[0].grade = EditDocument::Grade{};
             doc.pieces[0].grade->exposure = 0.5;
             doc.pieces[0].grade->saturation = 0.3;
         },
         10, 0.05, 4},
        {"no finish", [](EditDocument& doc) { doc.grade->vignette.reset(), doc.grade->grain.reset(); }, 10, 0.05, 2},
        // A fade is the engine's: every frame goes through it, as before.
        {"a knob only the engine draws", [](EditDocument& doc) { doc.grade->fade = 0.2; }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc;
        doc.format = {96, 160, 10};
        doc.pieces = {{.clip = "a", .in = 0, .out = 1}};
        doc.grade = documentGrade();
        c.change(doc);
        Renderer renderer(doc, {{"a", clip}}, fx.folder());
        const fs::path movie = fx.folder() / "graded.mp4";
        std::string trace = rendered(renderer, movie);
        EXPECT_NE(trace.find("[render] " + std::to_string(c.graded) + " frames graded on the processor\n"),
                  std::string::npos)
            << trace;
        Renderer engine(doc, {{"a", clip}}, fx.folder(), std::make_shared<EngineLook>());
        const fs::path reference = fx.folder() / "engine.mp4";
        trace = rendered(engine, reference);
        EXPECT_NE(trace.find("[render] 0 frames graded on the processor\n"), std::string::npos) << trace;
        for (const double t : {0.0, 0.2, 0.5, 0.9}) {
            const Bitmap want = kestrune::Frames::frame(reference, t, std::nullopt);
            const Bitmap got = kestrune::Frames::frame(movie, t, std::nullopt);
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            // Both movies went through the same encoder: what the grade changed shows nearly as it is.
            double sum[3] = {0, 0, 0};
            int most = 0;
            for (int y = 0; y < got.height; ++y)
                for (int x = 0; x < got.width; ++x) {
                    const RGB a = at(got, x, y), b = at(want, x, y);
                    for (int k = 0; k < 3; ++k) {
                        sum[k] += std::abs(a[k] - b[k]);
                        most = std::max(most, std::abs(a[k] - b[k]));
                    }
                }
            const double n = static_cast<double>(got.width) * got.height;
            for (int k = 0; k < 3; ++k) EXPECT_LE(sum[k] / n, c.mean) << "colour " << k << " at " << t;
            EXPECT_LE(most, c.most) << t;
        }
    }
}

TEST(GradedFrames, OnlyFramesWithNothingButTheGradeAreGradedOnTheProcessor) {
    MediaFixtures fx;
    EditDocument base;
    base.format = {96, 160, 10};
    base.pieces = {{.clip = "a", .in = 0, .out = 4}};
    base.grade = documentGrade();
    struct Case {
        const char* what;
        void (*change)(EditDocument&);
        double t;
        bool only;
    };
    const Case cases[] = {
        {"the grade alone", [](EditDocument&) {}, 1, true},
        {"no grade, a look elsewhere",
         [](EditDocument& doc) { doc.grade.reset(), doc.effects = {{.kind = "leak", .from = 2, .to = 3}}; }, 1, true},
        {"an effect", [](EditDocument& doc) { doc.effects = {{.kind = "leak", .from = 0.5, .to = 1.5}}; }, 1, false},
        {"after the effect", [](EditDocument& doc) { doc.effects = {{.kind = "leak", .from = 0.5, .to = 1.5}}; }, 1.5,
         true},
        {"a transition", [](EditDocument& doc) { doc.transitions = {{.at = 1, .kind = "dissolve", .dur = 0.5}}; }, 1,
         false},
        {"a camera move", [](EditDocument& doc) { doc.moves = {{.from = 0.5, .to = 2, .zoom = std::vector<double>{1, 1.2}}}; },
         1, false},
        {"a freeze",
         [](EditDocument& doc) { doc.freezes = {{.still = {.clip = "a", .t = 0.2}, .from = 0.5, .to = 1.5}}; }, 1, false},
        {"a card", [](EditDocument& doc) { doc.broll = {{.clip = "a", .from = 0.5, .to = 2, .layout = "card"}}; }, 1,
         false},
        {"a cut-out", [](EditDocument& doc) { doc.cutouts = {{.from = 0.5, .to = 1.5}}; }, 1, false},
        {"a layer frame", [](EditDocument& doc) { doc.frames = {{.from = 0.5, .to = 1.5, .box = {10, 10, 50, 50}}}; }, 1,
         false},
        {"a full-screen b-roll zooming",
         [](EditDocument& doc) { doc.broll = {{.clip = "a", .from = 0.5, .to = 2, .zoom = std::vector<double>{1, 1.2}}}; },
         1, false},
        {"a full-screen b-roll with a grade of its own",
         [](EditDocument& doc) {
             doc.broll = {{.clip = "a", .from = 0.5, .to = 2}};
             doc.broll[0].grade = EditDocument::Grade{};
             doc.broll[0].grade->exposure = -0.5;
         },
         1, true},
        {"a fade", [](EditDocument& doc) { doc.grade->fade = 0.3; }, 1, false},
        {"a piece's bloom", [](EditDocument& doc) { doc.pieces[0].grade = EditDocument::Grade{}, doc.pieces[0].grade->bloom = 1; },
         1, false},
    };
    for (const Case& c : cases) {
        EditDocument doc = base;
        c.change(doc);
        const Renderer renderer(doc, {{"a", fx.folder() / "a.mp4"}}, fx.folder());
        EXPECT_EQ(kestrune::GradedFrame::onlyGraded(renderer, c.t), c.only) << c.what;
        EXPECT_EQ(kestrune::GradedFrame::frameGrade(renderer, c.t, 1).has_value(), c.only) << c.what;
    }
}

}  // namespace
