// Highlights that name words: the choice among several places where their words are found, with the
// words handed in by a word reader instead of text recognition.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"

using kestrune::EditDocument;
using kestrune::OCRWord;
using kestrune::Renderer;
using namespace kestrune::testing;

namespace {

/// A word whose box is (x, y)..(x + w, y + h).
OCRWord word(const std::string& text, double x, double y, double w = 40, double h = 20) {
    return {.w = text, .tl = {x, y}, .tr = {x + w, y}, .bl = {x, y + h}, .br = {x + w, y + h}};
}

}  // namespace

TEST(RendererHighlights, WordsAreBoxedWhereTheyAreFound) {
    MediaFixtures fx;
    solidPNG(fx.folder() / "slide.png", 400, 300, 250, 250, 250);
    // "sale" printed twice: small at the top left, large at the bottom right; "deal" once on the left.
    const std::vector<OCRWord> words = {word("sale", 10, 10, 40, 20), word("deal", 10, 200, 40, 20),
                                        word("sale", 300, 250, 80, 40)};
    struct Case {
        const char* name;
        std::vector<EditDocument::Highlight> highlights;
        std::size_t checked;  // the highlight whose box is checked
        std::optional<std::vector<double>> want;
    };
    using K = EditDocument::Highlight::Kind;
    const Case cases[] = {
        {"alone: the larger place", {{.kind = K::oval, .words = "sale"}}, 0, std::vector<double>{300, 250, 380, 290}},
        {"near a point", {{.kind = K::oval, .words = "sale", .near = std::vector<double>{0, 0}}}, 0,
         std::vector<double>{10, 10, 50, 30}},
        {"beside an explicit box",
         {{.kind = K::marker, .box = std::vector<double>{0, 0, 40, 40}}, {.kind = K::oval, .words = "sale"}}, 1,
         std::vector<double>{10, 10, 50, 30}},
        {"beside a word found once",
         {{.kind = K::marker, .words = "deal"}, {.kind = K::oval, .words = "sale"}}, 1,
         std::vector<double>{10, 10, 50, 30}},
        {"missing", {{.kind = K::oval, .words = "bargain"}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EditDocument doc;
        doc.format = {96, 160, 10};
        doc.length = 1;
        doc.freezes = {{.still = {.file = "slide.png"}, .from = 0, .to = 1, .highlights = c.highlights}};
        Renderer renderer(doc, {}, fx.folder());
        int reads = 0;
        renderer.setWordReader([&](const kestrune::Bitmap& still) {
            ++reads;
            EXPECT_EQ(still.width, 400);
            return words;
        });
        ::testing::internal::CaptureStderr();
        renderer.prepare(0, 0.001, 1.0);
        renderer.prepare(0, 1, 0.5);  // another scale: the words are not read again
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reads, 1) << c.name;
        EXPECT_EQ(renderer.doc().freezes[0].highlights[c.checked].box, c.want) << c.name;
        if (!c.want)
            EXPECT_EQ(err, "highlight: \"bargain\" not found on freeze 0\n");
        else
            EXPECT_EQ(err, "") << c.name;
    }
}
