#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/PieceBounds.h"
#include "tests/support/core/MediaFixtures.h"

using namespace kestrune;

namespace {

EditDocument::Piece piece(const std::string& clip, double in, double out) {
    EditDocument::Piece p;
    p.clip = clip;
    p.in = in;
    p.out = out;
    return p;
}

}  // namespace

TEST(PieceBounds, PiecesAreKeptInsideTheirClipsOrRefusedWithTheReason) {
    struct Case {
        double in, out;
        std::optional<std::pair<double, double>> fitted;  // none: refused
        std::string error;
    };
    const Case cases[] = {
        {0, 1000000, std::pair{0.0, 6.0}, ""},           // far past the end: the clip's end
        {2, 4, std::pair{2.0, 4.0}, ""},                 // inside: as it was
        {-3, 2, std::pair{0.0, 2.0}, ""},                // before the start
        {-5, -1, std::pair{0.0, 0.0}, ""},               // wholly before: nothing of it
        {1e300, 1e301, std::nullopt, "piece 1 (clip a) starts past the clip's end (6.00 s)"},
        {6, 7, std::nullopt, "piece 1 (clip a) starts past the clip's end (6.00 s)"},
        {5, 3, std::nullopt, "piece 1 (clip a) ends before it starts"},
    };
    for (const Case& c : cases) {
        EditDocument doc;
        doc.pieces = {piece("a", c.in, c.out)};
        if (c.fitted) {
            const EditDocument out = PieceBounds::fitted(doc, {{"a", 6.0}});
            ASSERT_EQ(out.pieces.size(), 1u);
            EXPECT_EQ(out.pieces[0].in, c.fitted->first) << c.in << ".." << c.out;
            EXPECT_EQ(out.pieces[0].out, c.fitted->second) << c.in << ".." << c.out;
        } else {
            try {
                PieceBounds::fitted(doc, {{"a", 6.0}});
                ADD_FAILURE() << c.in << ".." << c.out << " was taken";
            } catch (const RenderError& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
    }
    // A clip of unknown length (a photo) keeps its times; a second piece is named by its place.
    EditDocument doc;
    doc.pieces = {piece("photo", 0, 40), piece("a", 0, 1e6), piece("a", 4, 2)};
    try {
        PieceBounds::fitted(doc, {{"a", 6.0}});
        ADD_FAILURE() << "taken";
    } catch (const RenderError& e) {
        EXPECT_EQ(std::string(e.what()), "piece 3 (clip a) ends before it starts");
    }
    doc.pieces.pop_back();
    const EditDocument out = PieceBounds::fitted(doc, {{"a", 6.0}});
    EXPECT_EQ(out.pieces[0].out, 40);
    EXPECT_EQ(out.pieces[1].out, 6);
    EXPECT_EQ(out.duration(), 46);
}

// A photo has no end: its pieces are shown at most ten minutes, however far their `out` lies.
TEST(PieceBounds, APhotoPieceEndsTenMinutesAfterItsStartAtMost) {
    struct Case {
        double in, out, fittedOut;
    };
    const Case cases[] = {
        {0, 1000000, 600},
        {2, 1e300, 602},
        {5, 9, 9},
        {1e6, 1e6 + 5, 1e6 + 5},
    };
    for (const Case& c : cases) {
        EditDocument doc;
        doc.pieces = {piece("photo", c.in, c.out)};
        EXPECT_EQ(PieceBounds::fitted(doc, {}, {"photo"}).pieces[0].out, c.fittedOut) << c.in << ".." << c.out;
    }
    // A photo is known by its file's name; it is not opened.
    EditDocument doc;
    doc.pieces = {piece("still", 0, 1000000)};
    EXPECT_EQ(PieceBounds::fittedToMedia(doc, {{"still", "media/still.png"}}).pieces[0].out, 600);
}

TEST(PieceBounds, LengthsComeFromTheMediaFiles) {
    kestrune::testing::MediaFixtures media;
    EditDocument doc;
    doc.pieces = {piece("clip", 0.25, 1000000)};
    const EditDocument out = PieceBounds::fittedToMedia(doc, {{"clip", media.clipWithStereoAudio()}});
    EXPECT_NEAR(out.pieces[0].out, 1.0, 0.05);
    EXPECT_EQ(out.pieces[0].in, 0.25);
}
