// The records are built with designated initializers that leave their optional members out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "KestruneCore/render/BRollLayout.h"
#include "KestruneCore/render/TimelineLookups.h"
#include "KestruneCore/render/TransitionWindow.h"

using kestrune::EditDocument;
using kestrune::TimelineLookups;
using kestrune::TransitionWindow;

namespace {

/// Pieces a (0..2 s, from 10 s in clip a) and b (2..5 s, from 1 s in clip b, graded).
EditDocument twoPieces() {
    // A piece's place on the timeline follows from the lengths before it: 12 - 10 gives 2 s for
    // the first, and 4 - 1 gives 3 s for the second, so the edit ends at 5 s.
    return EditDocument::parse(R"({
      "pieces": [{"clip": "a", "in": 10, "out": 12},
                 {"clip": "b", "in": 1, "out": 4, "grade": {"contrast": 1.2}}]})");
}

}  // namespace

TEST(TimelineLookups, MainSourceAtPieceEdges) {
    const TimelineLookups lookups(twoPieces());
    struct Case {
        double t;
        const char* clip;  // nullptr: nothing
        double time;
    };
    // A piece includes its start and excludes its end, so 2.0 already belongs to b and 5.0 to
    // nothing. Before zero the first piece is carried on backwards: -0.5 gives 10 - 0.5 = 9.5 in
    // clip a.
    const Case cases[] = {{0.0, "a", 10.0}, {1.999, "a", 11.999}, {2.0, "b", 1.0}, {4.999, "b", 3.999}, {5.0, nullptr, 0},
                          {-0.5, "a", 9.5}};
    for (const Case& c : cases) {
        const auto source = lookups.mainSource(c.t);
        if (!c.clip) {
            EXPECT_FALSE(source) << c.t;
            // Cases without a clip stop here, because the checks below read through the source.
            continue;
        }
        ASSERT_TRUE(source) << c.t;
        EXPECT_EQ(source->clip, c.clip) << c.t;
        EXPECT_DOUBLE_EQ(source->time, c.time) << c.t;
    }
    // A document without pieces has no source even at time zero.
    EXPECT_FALSE(TimelineLookups(EditDocument{}).mainSource(0.0));
}

TEST(TimelineLookups, TopmostFullScreenBRollGivesTheSourceWithinItsWindow) {
    EditDocument doc = twoPieces();
    // The order of the list is the stacking order, with later entries on top. The first two have
    // no box and fill the screen; the last two span the whole edit, so they would win at any time
    // if they counted as full-screen sources.
    doc.broll = {
        {.clip = "x", .srcIn = 5, .from = 1, .to = 3, .crop = EditDocument::Rect{1, 2, 3, 4}},
        {.clip = "y", .srcIn = 0, .from = 2, .to = 2.5, .layout = "full"},
        {.clip = "boxed", .srcIn = 0, .from = 0, .to = 5, .layout = "full", .box = EditDocument::Rect{0, 0, 10, 10}},
        {.clip = "unknown", .srcIn = 0, .from = 0, .to = 5, .layout = "sideways"},
    };
    const TimelineLookups lookups(doc);
    EXPECT_EQ(lookups.mainSource(0.999)->clip, "a");
    // The source time is srcIn plus the time since the b-roll began, 5 + (1 - 1) = 5, and the crop
    // comes along with it.
    EXPECT_EQ(*lookups.mainSource(1.0), (TimelineLookups::Source{"x", 5.0, EditDocument::Rect{1, 2, 3, 4}}));
    EXPECT_EQ(lookups.mainSource(2.25)->clip, "y");  // the later of two covering b-rolls
    EXPECT_EQ(lookups.mainSource(2.5)->clip, "x");   // `to` is outside the b-roll
    EXPECT_EQ(lookups.mainSource(3.0)->clip, "b");
    // pieceSource looks past the b-rolls, so it still finds the piece that lies beneath y.
    EXPECT_EQ(lookups.pieceSource(2.25)->clip, "b");

    // The boxed one is listed with its box; the unknown layout is boxed but has no place, so neither.
    const auto active = lookups.activeBRolls(2.25);
    ASSERT_EQ(active.size(), 1u);
    // The index is the place in the document's own list, not in the list of active ones, so
    // callers can look the record up.
    EXPECT_EQ(active[0].index, 2u);
    EXPECT_EQ(active[0].rect, (EditDocument::Rect{0, 0, 10, 10}));
    EXPECT_TRUE(lookups.activeBRolls(5.0).empty());
}

TEST(TimelineLookups, NamedLayoutsOnTheCanvas) {
    EditDocument doc;  // 1080 x 1920
    for (const char* name : {"pip", "wide", "card", "top"})
        doc.broll.push_back({.clip = name, .from = 0, .to = 1, .layout = std::string(name)});
    const auto active = TimelineLookups(doc).activeBRolls(0.5);
    ASSERT_EQ(active.size(), 4u);
    // Places scale with the canvas: the first is 0.38 of both sides, 410.4 by 729.6, at 0.56 of
    // the width and 0.08 of the height. The second is 0.88 of the width in 16:9, so 950.4 * 9 / 16
    // = 534.6 high. The third is a square of 0.84 of the width, and the last is the upper half.
    const EditDocument::Rect expected[] = {
        {604.8, 153.6, 410.4, 729.6}, {64.8, 576, 950.4, 534.6}, {86.4, 384, 907.2, 907.2}, {0, 0, 1080, 960}};
    for (std::size_t i = 0; i < 4; ++i) {
        // Compared with a tolerance because products of such fractions are not exact in floating
        // point.
        EXPECT_NEAR(active[i].rect.x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(active[i].rect.y, expected[i].y, 1e-9) << i;
        EXPECT_NEAR(active[i].rect.w, expected[i].w, 1e-9) << i;
        EXPECT_NEAR(active[i].rect.h, expected[i].h, 1e-9) << i;
    }
}

TEST(TimelineLookups, GradeInForceLaysTheLocalGradeOverTheDocument) {
    EditDocument doc = twoPieces();
    doc.grade = EditDocument::Grade{.contrast = 0.9, .saturation = 0.5};
    // Neither b-roll names a layout, so both fill the screen and hide the piece below, along with
    // its grade.
    doc.broll = {{.clip = "x", .from = 3, .to = 4}, {.clip = "g", .from = 4, .to = 4.5, .grade = EditDocument::Grade{.exposure = 1}}};
    const TimelineLookups lookups(doc);

    EXPECT_EQ(*lookups.grade(1.0), (EditDocument::Grade{.contrast = 0.9, .saturation = 0.5}));
    // Grades are merged field by field: contrast comes from the piece, and saturation, which the
    // piece leaves out, from the document.
    EXPECT_EQ(*lookups.grade(2.0), (EditDocument::Grade{.contrast = 1.2, .saturation = 0.5}));  // piece wins
    EXPECT_EQ(*lookups.grade(3.0), (EditDocument::Grade{.contrast = 0.9, .saturation = 0.5}));  // b-roll hides it
    // The b-roll sets just the exposure, so the document's two fields stay in force beside it.
    EXPECT_EQ(*lookups.grade(4.0), (EditDocument::Grade{.exposure = 1, .contrast = 0.9, .saturation = 0.5}));
    // Past the last piece, at 5 s, the document's grade still applies.
    EXPECT_EQ(*lookups.grade(6.0), (EditDocument::Grade{.contrast = 0.9, .saturation = 0.5}));

    doc.grade.reset();
    const TimelineLookups local(doc);
    // With no document grade, a time has a grade only where its piece or b-roll brings one.
    EXPECT_FALSE(local.grade(1.0));
    EXPECT_EQ(*local.grade(2.0), (EditDocument::Grade{.contrast = 1.2}));
    EXPECT_FALSE(local.grade(5.0));
}

TEST(TimelineLookups, NeedsLookOnlyForLookRecords) {
    EditDocument plain = EditDocument::parse(R"({
      "pieces": [{"clip": "a", "in": 0, "out": 2}],
      "texts": [{"lines": ["hi"], "size": 60, "top": 100, "from": 0, "to": 1}],
      "freezes": [{"still": {"clip": "a"}, "from": 0, "to": 1, "highlights": []}],
      "broll": [{"clip": "f", "srcIn": 0, "from": 0, "to": 1, "layout": "full"}]})");
    // Texts, a freeze and a full-screen b-roll are all present here and still need no look, so
    // each case below owes its answer to its one change.
    EXPECT_FALSE(TimelineLookups(plain).needsLook());

    // Each change is made on a new copy, so the cases do not add up.
    auto with = [&](auto change) {
        EditDocument d = plain;
        change(d);
        return TimelineLookups(d).needsLook();
    };
    EXPECT_TRUE(with([](EditDocument& d) { d.broll.push_back({.clip = "p", .layout = "pip"}); }));
    EXPECT_TRUE(with([](EditDocument& d) { d.broll[0].zoom = std::vector<double>{1.1}; }));
    // An empty grade is enough: what counts is that the record is there, not whether its values
    // alter anything. The same holds for the piece and the document below.
    EXPECT_TRUE(with([](EditDocument& d) { d.broll[0].grade = EditDocument::Grade{}; }));
    EXPECT_TRUE(with([](EditDocument& d) { d.pieces[0].grade = EditDocument::Grade{}; }));
    EXPECT_TRUE(with([](EditDocument& d) { d.grade = EditDocument::Grade{}; }));
    EXPECT_TRUE(with([](EditDocument& d) { d.moves.push_back({.from = 0, .to = 1}); }));
    EXPECT_TRUE(with([](EditDocument& d) { d.transitions.push_back({.at = 1, .kind = "fade"}); }));
    EXPECT_TRUE(with([](EditDocument& d) { d.effects.push_back({.kind = "shake", .from = 0, .to = 1}); }));
    EXPECT_TRUE(with([](EditDocument& d) { d.frames.push_back({.from = 0, .to = 1}); }));
    // A cut-out on its own does not call for a look, unlike the other records added here.
    EXPECT_FALSE(with([](EditDocument& d) { d.cutouts.push_back({.from = 0, .to = 1}); }));
}

TEST(TimelineLookups, TransitionWindowsByKind) {
    struct Case {
        const char* kind;
        // Left empty, the length is 0.3 s: 10 to 10.3 from the cut, or 9.85 to 10.15 when centred.
        std::optional<double> dur;
        double start, end;
    };
    // A centred window spreads its length evenly around the cut: 5 s gives 10 - 2.5 to 10 + 2.5.
    // The shortest case is raised from 0.01 to 0.04 s first and then centred, giving 9.98 to
    // 10.02.
    const Case cases[] = {
        {"fade", std::nullopt, 10.0, 10.3},       // cut kinds start at the cut
        {"light-leak", 5.0, 10.0, 15.0},          // shader kinds are cut kinds
        {"flash", 5.0, 7.5, 12.5},                // covering kinds are centred
        {"leak", 0.01, 9.98, 10.02},              // never shorter than 0.04 s
        {"made-up", std::nullopt, 9.85, 10.15},   // unknown kinds are centred
    };
    for (const Case& c : cases) {
        const TransitionWindow w = TransitionWindow::of({.at = 10.0, .kind = c.kind, .dur = c.dur});
        EXPECT_DOUBLE_EQ(w.start, c.start) << c.kind;
        EXPECT_DOUBLE_EQ(w.end, c.end) << c.kind;
        // The window includes its start and excludes its end, so windows that meet never both
        // cover the same instant.
        EXPECT_TRUE(w.covers(c.start)) << c.kind;
        EXPECT_FALSE(w.covers(c.end)) << c.kind;
    }
}
