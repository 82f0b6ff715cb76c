// The whole look drawn through the renderer: a graded, transitioned, effected edit with a b-roll card and a
// camera move composes and renders to a movie without a GPU or a display. Canvas 96x160 at 10 fps.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KestruneCore/render/DocumentLook.h"
#include "KestruneCore/render/RenderReport.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"

using kestrune::Bitmap;
using kestrune::DocumentLook;
using kestrune::EditDocument;
using kestrune::LookSteps;
using kestrune::Renderer;
using namespace kestrune::testing;

namespace {

class DocumentLookTest : public ::testing::Test {
protected:
    MediaFixtures fx;
    Renderer::Media media() {
        return {{"red", toneClip(fx, "red.mp4", "red", 440, 10, 2)},
                {"blue", toneClip(fx, "blue.mp4", "blue", 660, 10, 2)},
                {"green", toneClip(fx, "green.mp4", "green", 880, 10, 2)}};
    }
};

// Red for one second, then blue for one second.
std::string cut(const std::string& extra) {
    return R"({"format": {"width": 96, "height": 160, "fps": 10},
               "pieces": [{"clip": "red", "in": 0, "out": 1}, {"clip": "blue", "in": 0, "out": 1}])" +
           extra + "}";
}

int spread(const RGB& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

}  // namespace

TEST_F(DocumentLookTest, TheGradeTransitionsAndEffectsOfTheDocumentAreDrawn) {
    const auto plain = std::make_shared<const LookSteps>();
    const auto look = std::make_shared<const DocumentLook>();

    // A grade without saturation turns the red piece grey; the plain steps leave it red.
    const EditDocument graded = EditDocument::parse(cut(R"(, "grade": {"saturation": 0})"));
    const Bitmap grey = Renderer(graded, media(), fx.folder(), look).frame(0.5, 1.0);
    const Bitmap red = Renderer(graded, media(), fx.folder(), plain).frame(0.5, 1.0);
    EXPECT_LT(spread(at(grey, 48, 80)), 12);
    EXPECT_GT(at(red, 48, 80)[0], 200);
    EXPECT_LT(at(red, 48, 80)[2], 40);

    // A fade from red into blue halfway through its window shows both.
    const EditDocument faded = EditDocument::parse(cut(R"(, "transitions": [{"at": 1, "kind": "fade", "dur": 0.4}])"));
    const RGB middle = at(Renderer(faded, media(), fx.folder(), look).frame(1.2, 1.0), 48, 80);
    EXPECT_GT(middle[0], 60);
    EXPECT_GT(middle[2], 60);
    const RGB after = at(Renderer(faded, media(), fx.folder(), look).frame(1.5, 1.0), 48, 80);
    EXPECT_LT(after[0], 40);
    EXPECT_GT(after[2], 200);

    // A black-and-white effect only while it runs.
    const EditDocument effected = EditDocument::parse(cut(R"(, "effects": [{"kind": "bw", "from": 0.2, "to": 0.6}])"));
    Renderer withEffect(effected, media(), fx.folder(), look);
    EXPECT_LT(spread(at(withEffect.frame(0.4, 1.0), 48, 80)), 12);
    EXPECT_GT(spread(at(withEffect.frame(0.8, 1.0), 48, 80)), 150);
}

TEST_F(DocumentLookTest, ALookHeavyEditRendersToAMovie) {
    const EditDocument doc = EditDocument::parse(cut(R"(,
        "grade": {"contrast": 1.1, "vignette": 0.4, "grain": 0.2},
        "effects": [{"kind": "flash", "from": 0.1, "to": 0.3}, {"kind": "grain", "from": 0.5, "to": 1.5}],
        "transitions": [{"at": 1, "kind": "push", "dir": "left", "dur": 0.3}],
        "moves": [{"from": 0, "to": 2, "zoom": [1, 1.2]}],
        "broll": [{"clip": "green", "srcIn": 0, "from": 0.4, "to": 1.6, "layout": "card", "radius": 12, "shadow": true,
                   "enter": {"kind": "pop", "dur": 0}}])"));
    const fs::path movie = fx.folder() / "look.mp4";
    Renderer renderer(doc, media(), fx.folder());
    const kestrune::RenderReport report = renderer.render(movie, kestrune::RenderOptions{});
    EXPECT_EQ(report.frames, 20);
    const auto streams = probeStreams(movie);
    const auto video = streamOf(streams, "video");
    ASSERT_FALSE(video.is_null());
    EXPECT_EQ(video.value("nb_read_frames", ""), "20");
    // The green card shows over the red piece while it is up.
    const Bitmap frame = renderer.frame(0.8, 1.0);
    bool green = false;
    for (int y = 0; y < frame.height && !green; y += 4)
        for (int x = 0; x < frame.width && !green; x += 4) {
            const RGB c = at(frame, x, y);
            green = c[1] > 120 && c[0] < 90 && c[2] < 90;
        }
    EXPECT_TRUE(green);
}

TEST_F(DocumentLookTest, LayerFramesAndCameraMovesStandOnStillsAndNamedFills) {
    const auto look = std::make_shared<const DocumentLook>();
    auto withPhoto = media();
    withPhoto["photo"] = solidPNG(fx.folder() / "photo.png", 40, 30, 0, 255, 0);
    const std::string box = R"("box": {"x": 24, "y": 40, "w": 48, "h": 80})";

    // A frame with an image stands on that still: green around the box, the red piece inside it.
    const EditDocument onStill = EditDocument::parse(
        cut(R"(, "frames": [{"from": 0, "to": 2, )" + box + R"(, "image": "photo", "background": "#0000ff"}])"));
    const Bitmap still = Renderer(onStill, withPhoto, fx.folder(), look).frame(0.5, 1.0);
    EXPECT_TRUE(allNear(still, 0, 0, 96, 30, {0, 255, 0}, 4)) << "the still above the box";
    EXPECT_TRUE(allNear(still, 0, 130, 96, 160, {0, 255, 0}, 4)) << "the still below the box";
    EXPECT_TRUE(near(at(still, 48, 80), {255, 0, 0}, 40)) << "the piece in the box";

    // Gradient texts as the ground of a frame and of a camera move that zooms out: red at the top, blue at
    // the bottom.
    const auto redOverBlue = [](const Bitmap& b) {
        const RGB top = at(b, 48, 2), bottom = at(b, 48, 157);
        return top[0] > 200 && top[2] < 120 && bottom[2] > 200 && bottom[0] < 120;
    };
    const EditDocument framed = EditDocument::parse(
        cut(R"(, "frames": [{"from": 0, "to": 2, )" + box + R"(, "background": "gradient:#ff0000,#0000ff"}])"));
    EXPECT_TRUE(redOverBlue(Renderer(framed, media(), fx.folder(), look).frame(0.5, 1.0)));
    const EditDocument moved = EditDocument::parse(cut(R"(, "background": "gradient:#ff0000, #0000ff@180",
        "moves": [{"from": 0, "to": 2, "zoom": [0.5]}])"));
    EXPECT_TRUE(redOverBlue(Renderer(moved, media(), fx.folder(), look).frame(1.5, 1.0)));
}
