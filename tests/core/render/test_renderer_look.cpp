// The look steps as composition calls them, seen through a LookSteps that records its calls: the picture
// before a cut, transitions over the finished frame, b-roll cards with their ghosts, photo cards, the grade.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <mutex>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"

using kestrune::Bitmap;
using kestrune::EditDocument;
using kestrune::Image;
using kestrune::ImageRect;
using kestrune::LookSteps;
using kestrune::Renderer;
using namespace kestrune::testing;

namespace {

constexpr int W = 96;
constexpr int H = 160;

/// Records what composition asks of the look and draws nothing of its own, except a b-roll card: the card's
/// picture stretched over its rect.
class RecordingLook : public LookSteps {
public:
    struct Transition {
        std::size_t index;
        bool over;
        double t;
        std::optional<Image> outgoing;
    };
    struct Card {
        std::size_t index;
        double t;
        Image image;
        bool still;
    };
    mutable std::vector<Transition> transitions;
    mutable std::vector<Card> cards;
    mutable int grades = 0;

    Image applyTransition(const EditDocument&, std::size_t index, const Image& picture,
                          const std::optional<Image>& outgoing, bool over, double t, const ImageRect&,
                          double) const override {
        transitions.push_back({index, over, t, outgoing});
        return picture;
    }
    Image drawBRoll(const EditDocument&, std::size_t index, const EditDocument::BRoll&, const Image& image,
                    const EditDocument::Rect& rect, double t, const ImageRect&, double scale,
                    bool still) const override {
        cards.push_back({index, t, image, still});
        const ImageRect e = image.extent();
        return image.translated(-e.x, -e.y)
            .scaled(scale * rect.w / e.width, scale * rect.h / e.height)
            .translated(scale * rect.x, scale * (H - rect.y - rect.h));
    }
    Image applyGrade(const Image& picture, const EditDocument::Grade&, double) const override {
        ++grades;
        return picture;
    }
};

RGB centreOf(const Image& image) {
    const ImageRect e = image.extent();
    const Bitmap b = kestrune::ImageContext::forThisThread().renderBitmap(
        image, ImageRect{e.x + std::floor(e.width / 2), e.y + std::floor(e.height / 2), 1, 1});
    return at(b, 0, 0);
}

class RendererLook : public ::testing::Test {
protected:
    MediaFixtures fx;
    std::shared_ptr<RecordingLook> look = std::make_shared<RecordingLook>();

    /// Red from 0 to 1 s, then blue.
    std::pair<EditDocument, Renderer::Media> redThenBlue() {
        EditDocument doc;
        doc.format = {W, H, 10};
        doc.pieces = {{.clip = "r", .in = 0, .out = 1}, {.clip = "b", .in = 0, .out = 1}};
        return {doc, {{"r", toneClip(fx, "red.mp4", "red", 440, 10, 2)}, {"b", toneClip(fx, "blue.mp4", "blue", 660, 10, 2)}}};
    }
};

}  // namespace

TEST_F(RendererLook, CutTransitionGetsThePictureOneFrameBeforeItsCut) {
    auto [doc, media] = redThenBlue();
    doc.transitions = {{.at = 1.0, .kind = "fade"}, {.at = 1.0, .kind = "flash"}, {.at = 0, .kind = "slide"},
                       {.at = 1.0, .kind = "wipe", .over = true}};
    Renderer renderer(doc, media, fx.folder(), look);

    renderer.frame(1.05, 1.0);
    // The first transition whose window holds t is drawn in composition; the one marked over afterwards.
    ASSERT_EQ(look->transitions.size(), 2u);
    EXPECT_EQ(look->transitions[0].index, 0u);
    EXPECT_FALSE(look->transitions[0].over);
    ASSERT_TRUE(look->transitions[0].outgoing);
    EXPECT_TRUE(near(centreOf(*look->transitions[0].outgoing), {255, 0, 0}, 40)) << "the last red frame";
    EXPECT_EQ(look->transitions[1].index, 3u);
    EXPECT_TRUE(look->transitions[1].over);
    EXPECT_FALSE(look->transitions[1].outgoing);

    // "flash" covers 0.85..1.15 around its cut and is no cut kind: no picture before it.
    look->transitions.clear();
    renderer.frame(0.9, 1.0);
    ASSERT_EQ(look->transitions.size(), 1u);
    EXPECT_EQ(look->transitions[0].index, 1u);
    EXPECT_FALSE(look->transitions[0].outgoing);

    // A cut transition at 0 has no frame before it.
    look->transitions.clear();
    renderer.frame(0.1, 1.0);
    ASSERT_EQ(look->transitions.size(), 1u);
    EXPECT_EQ(look->transitions[0].index, 2u);
    EXPECT_FALSE(look->transitions[0].outgoing);
}

TEST_F(RendererLook, CardsAreDrawnWithTheirGhostsAndStayInFrontOfBehindGraphics) {
    auto [doc, media] = redThenBlue();
    const fs::path green = solidPNG(fx.folder() / "green.png", 40, 40, 0, 255, 0);
    media["g"] = green;
    doc.broll = {{.clip = "g", .srcIn = 0, .from = 0.2, .to = 1.8, .box = EditDocument::Rect{10, 10, 40, 40},
                  .trail = 2}};
    doc.cutouts = {{.from = 0, .to = 2, .person = false}};
    Renderer renderer(doc, media, fx.folder(), look);
    // Behind graphics: a white picture over the whole frame.
    renderer.overlayBehind = [](double) {
        Bitmap white(W, H);
        std::fill(white.rgba.begin(), white.rgba.end(), 255);
        return std::optional<Bitmap>(white);
    };
    const Bitmap frame = renderer.frame(0.5, 1.0);
    ASSERT_EQ(look->cards.size(), 3u);
    EXPECT_NEAR(look->cards[0].t, 0.5 - 0.14, 1e-9);
    EXPECT_NEAR(look->cards[1].t, 0.5 - 0.07, 1e-9);
    EXPECT_NEAR(look->cards[2].t, 0.5, 1e-9);
    EXPECT_TRUE(near(centreOf(look->cards[2].image), {0, 255, 0}, 3)) << "the photo card's picture";
    EXPECT_TRUE(look->cards[2].still) << "a photo card is drawn as a still";
    ASSERT_TRUE(renderer.lastCards().img);
    EXPECT_TRUE(near(at(frame, 30, 30), {0, 255, 0}, 3)) << "the card in front of the behind graphics";
    EXPECT_TRUE(near(at(frame, 70, 120), {255, 255, 255}, 3)) << "the behind graphics over the frame";
}

TEST_F(RendererLook, GradeAppliesOnlyWhenTheDocumentHasALook) {
    auto [doc, media] = redThenBlue();
    Renderer plain(doc, media, fx.folder(), look);
    plain.frame(0.5, 1.0);
    EXPECT_EQ(look->grades, 0);
    doc.grade = EditDocument::Grade{};  // an empty grade turns the look chain on
    Renderer graded(doc, media, fx.folder(), look);
    graded.frame(0.5, 1.0);
    EXPECT_EQ(look->grades, 1);
}
