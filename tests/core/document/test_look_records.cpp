/*
 * Holds the look records (Rect, Move, Transition, Effect, the layer parts and Frame) to their JSON
 * contract. Each record type is run through two shared templates: one reads a text, compares the
 * exact text written back and reads that again; the other expects a DocumentError with a given
 * coding path. Across the records, required members must be present, optional ones are written
 * only when set, unknown keys are dropped and output keys are sorted. Names and ranges are kept as
 * given, so only missing members and wrong types fail a read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "tests/support/core/RecordText.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/LookRecords.h"

using namespace kestrune;
using namespace kestrune::edit;

namespace {

using kestrune::testing::readText;
using kestrune::testing::writeText;

// One record family's cases: a text that reads and the exact text it writes back, or a text that fails
// and the coding path of the failure.
struct RoundTrip {
    const char* in;
    const char* out;
};
// An empty path stands for a failure at the record itself, such as an array where an object is
// needed.
struct Failure {
    const char* in;
    const char* path;
};

// R cannot be deduced from the list, so each call names the record type. R needs operator== as
// well as reading and writing, because the second read is compared with the first record.
template <class R>
void expectRoundTrips(std::initializer_list<RoundTrip> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        R record = readText<R>(c.in);
        EXPECT_EQ(writeText(record), c.out);
        // What was written reads back as the same record.
        EXPECT_EQ(readText<R>(writeText(record)), record);
    }
}

// Any exception other than DocumentError is not caught here and fails the whole test, while a text
// that reads without error is only noted and the loop goes on.
template <class R>
void expectFailures(std::initializer_list<Failure> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        try {
            readText<R>(c.in);
            ADD_FAILURE() << "read without error";
        } catch (const DocumentError& e) {
            EXPECT_EQ(e.codingPath(), c.path);
        }
    }
}

}  // namespace

TEST(Rect, ReadsAndWritesItsFourEdges) {
    auto r = readText<Rect>(R"({"x":10,"y":-2.5,"w":300,"h":200.25})");
    // The braces fill the edges in the order x, y, w, h, which differs from the sorted order in
    // which they are written.
    EXPECT_EQ(r, (Rect{10, -2.5, 300, 200.25}));
    expectRoundTrips<Rect>({
        {R"({"x":10,"y":-2.5,"w":300,"h":200.25})", R"({"h":200.25,"w":300,"x":10,"y":-2.5})"},
        {R"({"x":0,"y":0,"w":1,"h":1,"auto":true})", R"({"h":1,"w":1,"x":0,"y":0})"},
    });
    // Null does not stand in for a required edge: it fails at "h" exactly as a missing one does.
    expectFailures<Rect>({
        {R"({"x":0,"y":0,"w":1})", "h"},
        {R"({"x":0,"y":0,"w":1,"h":null})", "h"},
        {R"({"x":"0","y":0,"w":1,"h":1})", "x"},
        {R"([0,0,1,1])", ""},
    });
}

TEST(Move, KeepsOnlyTheKeysThatAreSet) {
    auto bare = readText<Move>(R"({"from":1,"to":3})");
    EXPECT_EQ(bare.from, 1);
    EXPECT_EQ(bare.to, 3);
    // These are tests for presence, not content: a list that is set but empty would count as true
    // here.
    EXPECT_FALSE(bare.zoom || bare.x || bare.y || bare.rot || bare.ease || bare.focus);

    auto full = readText<Move>(
        R"({"from":0,"to":2,"zoom":[1,2],"x":[0,0.1],"y":[-0.1],"rot":[0,-5],"ease":"wobble","focus":[0.3]})");
    EXPECT_EQ(full.zoom, (std::vector<double>{1, 2}));
    EXPECT_EQ(full.rot, (std::vector<double>{0, -5}));
    EXPECT_EQ(full.ease, "wobble");  // unknown names are kept as written
    EXPECT_EQ(full.focus, std::vector<double>{0.3});

    // Null for an optional member means absent, so it is not written back. An empty list is a set
    // value and survives, as "focus":[] shows.
    expectRoundTrips<Move>({
        {R"({"from":1,"to":3})", R"({"from":1,"to":3})"},
        {R"({"from":1,"to":3,"zoom":null,"ease":null,"auto":true})", R"({"from":1,"to":3})"},
        {R"({"from":0,"to":2,"zoom":[1,2],"x":[0,0.1],"y":[-0.1],"rot":[0,-5],"ease":"wobble","focus":[]})",
         R"({"ease":"wobble","focus":[],"from":0,"rot":[0,-5],"to":2,"x":[0,0.1],"y":[-0.1],"zoom":[1,2]})"},
    });
    // A lone number is not taken as a list of one, so "zoom":1.5 fails at the member, while a bad
    // entry inside a list fails at its position.
    expectFailures<Move>({
        {R"({"to":3})", "from"},
        {R"({"from":1,"to":"3"})", "to"},
        {R"({"from":1,"to":3,"zoom":1.5})", "zoom"},
        {R"({"from":1,"to":3,"zoom":[1,"2"]})", "zoom[1]"},
        {R"({"from":1,"to":3,"ease":1})", "ease"},
    });
}

TEST(Transition, ReadsKindsAndOptionsAsWritten) {
    auto t = readText<Transition>(R"({"at":5,"kind":"fade","over":false})");
    // The optional holds false here, which is not the same as empty: an unset value would not
    // equal false and this check would fail.
    EXPECT_EQ(t.over, false);
    EXPECT_FALSE(t.dur);

    // A negative duration, an unknown kind and an unknown direction all come back unchanged, so
    // code that uses a Transition has to cope with such values.
    expectRoundTrips<Transition>({
        {R"({"at":5,"kind":"fade"})", R"({"at":5,"kind":"fade"})"},
        {R"({"at":5,"kind":"no-such-kind","dur":-1,"dir":"sideways","color":"#fff","over":true,"auto":1})",
         R"({"at":5,"color":"#fff","dir":"sideways","dur":-1,"kind":"no-such-kind","over":true})"},
        {R"({"at":0.5,"kind":"flash","over":false})", R"({"at":0.5,"kind":"flash","over":false})"},
    });
    // Booleans are strict: neither the number 1 nor the text "true" is accepted for "over".
    expectFailures<Transition>({
        {R"({"kind":"fade"})", "at"},
        {R"({"at":5})", "kind"},
        {R"({"at":5,"kind":"fade","over":1})", "over"},
        {R"({"at":5,"kind":"fade","over":"true"})", "over"},
        {R"({"at":5,"kind":"fade","dur":"0.3"})", "dur"},
    });
}

TEST(Effect, ReadsItsAreaAndWholeNumberCount) {
    auto e = readText<Effect>(R"({"kind":"glass","from":0,"to":2,"box":{"x":1,"y":2,"w":3,"h":4},"count":6.0})");
    EXPECT_EQ(e.box, (Rect{1, 2, 3, 4}));
    // The text says 6.0, which passes as a whole number and is later written as 6; 2.5 has a
    // fraction and fails at "count".
    EXPECT_EQ(e.count, 6);
    EXPECT_FALSE(e.amount);  // no default filled in

    // The extra "auto" key is dropped both in the effect and inside its box, since the nested Rect
    // follows the same rule.
    expectRoundTrips<Effect>({
        {R"({"kind":"sparkle","from":0,"to":1})", R"({"from":0,"kind":"sparkle","to":1})"},
        {R"({"kind":"glass","from":0,"to":2,"amount":0.5,"color":"red","style":"tape","under":true,"count":6,)"
         R"("box":{"x":1,"y":2,"w":3,"h":4,"auto":true},"radius":36,"auto":true})",
         R"({"amount":0.5,"box":{"h":4,"w":3,"x":1,"y":2},"color":"red","count":6,"from":0,"kind":"glass",)"
         R"("radius":36,"style":"tape","to":2,"under":true})"},
    });
    // The box is read under its parent's path, so a missing edge is reported as "box.h" and a box
    // of the wrong type as "box".
    expectFailures<Effect>({
        {R"({"from":0,"to":1})", "kind"},
        {R"({"kind":"ribbed","from":0,"to":1,"count":2.5})", "count"},
        {R"({"kind":"glass","from":0,"to":1,"box":{"x":1,"y":2,"w":3}})", "box.h"},
        {R"({"kind":"glass","from":0,"to":1,"box":[1,2,3,4]})", "box"},
        {R"({"kind":"bw","from":0,"to":1,"under":0})", "under"},
    });
}

TEST(LayerParts, MotionBorderAndBackingRoundTrip) {
    // Each of these small records has a single required member: kind for LayerMotion, width for
    // Border and color for Backing. The rest may be left out.
    expectRoundTrips<LayerMotion>({
        {R"({"kind":"pop"})", R"({"kind":"pop"})"},
        {R"({"kind":"slide","dir":"diagonal","dur":0.5,"delay":0.2,"auto":true})",
         R"({"delay":0.2,"dir":"diagonal","dur":0.5,"kind":"slide"})"},
    });
    expectFailures<LayerMotion>({
        {R"({"dir":"up"})", "kind"},
        {R"({"kind":"pop","dur":"fast"})", "dur"},
    });

    expectRoundTrips<Border>({
        {R"({"width":0})", R"({"width":0})"},
        {R"({"width":6,"color":"not a colour"})", R"({"color":"not a colour","width":6})"},
    });
    expectFailures<Border>({
        {R"({"color":"#fff"})", "width"},
        {R"({"width":6,"color":16777215})", "color"},
    });

    // An offset with one entry is kept as it is, not padded to two, so a reader of the list must
    // check its length.
    expectRoundTrips<Backing>({
        {R"({"color":"#ff0"})", R"({"color":"#ff0"})"},
        {R"({"color":"red","offset":[12],"tilt":-4,"auto":true})", R"({"color":"red","offset":[12],"tilt":-4})"},
    });
    expectFailures<Backing>({
        {R"({"offset":[18,18]})", "color"},
        {R"({"color":"red","offset":18})", "offset"},
    });
}

TEST(Frame, ReadsEveryMemberAndWritesThemSorted) {
    // The text sets every member once, in an order that is not sorted, with one unknown key at the
    // end. A member added to Frame belongs here and in the sorted text below, or its reading and
    // writing go unchecked.
    const char* full =
        R"({"from":1,"to":4,"box":{"x":40,"y":300,"w":1000,"h":700},"shape":"squiggle","radius":24,)"
        R"("border":{"width":6,"color":"white"},"shadow":true,"tilt":-3,"background":"gradient:#f00,#00f@90",)"
        R"("image":"photo1","pattern":"grid","patternColor":"#0000001f","zoom":[1,1.2],)"
        R"("enter":{"kind":"slide","dir":"left"},"exit":{"kind":"fade","dur":0.2},"cutout":false,)"
        R"("overBroll":false,"opacity":0.8,"device":"tablet","focus":[0.5,0.3],"auto":true})";
    auto f = readText<Frame>(full);
    EXPECT_EQ(f.box, (Rect{40, 300, 1000, 700}));
    EXPECT_EQ(f.border, (Border{6, "white"}));
    // The left-out dur and delay of the motion stay empty, and no default is filled in.
    EXPECT_EQ(f.enter, (LayerMotion{"slide", "left", std::nullopt, std::nullopt}));
    EXPECT_EQ(f.exit->dur, 0.2);
    EXPECT_EQ(f.shape, "squiggle");
    EXPECT_EQ(f.device, "tablet");
    EXPECT_EQ(f.overBroll, false);

    // Sorting is by the characters of the key, so "border" comes before "box", and "pattern"
    // before the longer "patternColor".
    expectRoundTrips<Frame>({
        {R"({"from":1,"to":4,"box":{"x":0,"y":0,"w":10,"h":10}})",
         R"({"box":{"h":10,"w":10,"x":0,"y":0},"from":1,"to":4})"},
        {full,
         R"({"background":"gradient:#f00,#00f@90","border":{"color":"white","width":6},)"
         R"("box":{"h":700,"w":1000,"x":40,"y":300},"cutout":false,"device":"tablet",)"
         R"("enter":{"dir":"left","kind":"slide"},"exit":{"dur":0.2,"kind":"fade"},"focus":[0.5,0.3],)"
         R"("from":1,"image":"photo1","opacity":0.8,"overBroll":false,"pattern":"grid",)"
         R"("patternColor":"#0000001f","radius":24,"shadow":true,"shape":"squiggle","tilt":-3,"to":4,)"
         R"("zoom":[1,1.2]})"},
    });
    // After the first case, each text is a valid minimal frame plus one bad member, so the
    // reported path can come only from that member. Null is refused inside a list, though it means
    // absent for an optional member.
    expectFailures<Frame>({
        {R"({"from":1,"to":4})", "box"},
        {R"({"from":1,"to":4,"box":{"x":0,"y":0,"w":10,"h":10},"enter":{"dir":"left"}})", "enter.kind"},
        {R"({"from":1,"to":4,"box":{"x":0,"y":0,"w":10,"h":10},"exit":"fade"})", "exit"},
        {R"({"from":1,"to":4,"box":{"x":0,"y":0,"w":10,"h":10},"border":{"color":"red"}})", "border.width"},
        {R"({"from":1,"to":4,"box":{"x":0,"y":0,"w":10,"h":10},"shadow":1})", "shadow"},
        {R"({"from":1,"to":4,"box":{"x":0,"y":0,"w":10,"h":10},"focus":[0.5,null]})", "focus[1]"},
    });
}

TEST(LookRecords, FieldsAssignedInCodeWriteAsSet) {
    Effect e;
    e.kind = "tint";
    e.from = 0;
    e.to = 1.5;
    e.count = 3;
    // Members left unset, such as amount and box, do not appear, just as when a text lacks them.
    EXPECT_EQ(writeText(e), R"({"count":3,"from":0,"kind":"tint","to":1.5})");

    // The start and box are never assigned, yet they are written as zeros: required members always
    // appear in the text, with their defaults if need be. The empty zoom list is set and therefore
    // written too.
    Frame f;
    f.to = 2;
    f.zoom = std::vector<double>{};
    EXPECT_EQ(writeText(f), R"({"box":{"h":0,"w":0,"x":0,"y":0},"from":0,"to":2,"zoom":[]})");
}
