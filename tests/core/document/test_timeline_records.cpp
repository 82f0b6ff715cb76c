/*
 * Checks how the edit timeline records are read from JSON text and written back. Tables of texts
 * drive two helpers: one reads a text as a record, writes it, compares the result with an exact
 * expected text and reads that text again, and the other expects a DocumentError whose coding path
 * names the offending value. The expected texts fix the output form: keys in alphabetical order,
 * empty optional fields left out and unknown keys such as `auto` dropped. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/core/RecordText.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/TimelineRecords.h"

using namespace kestrune;

namespace {

using kestrune::testing::readText;
using kestrune::testing::writeText;

// `written` is compared character for character, so it must list its keys in the writer's order,
// whatever order `json` uses.
struct RoundTrip {
    const char* json;
    const char* written;
};

// Each text read as the record and written straight back gives `written`; reading that again gives the
// same record.
template <class R>
void expectRoundTrips(const RoundTrip* begin, const RoundTrip* end) {
    for (const RoundTrip* c = begin; c != end; ++c) {
        // A text that fails to read throws out of this loop, so the cases after it in the table do
        // not run.
        R record = readText<R>(c->json);
        EXPECT_EQ(writeText(record), c->written) << c->json;
        // The written form may differ from the input, so this shows that normalising loses nothing
        // the record holds: `["hello","world"]` is written as `"hello world"`, which must read as
        // an equal record.
        EXPECT_EQ(readText<R>(c->written), record) << c->json;
    }
}

// Paths join keys with dots and give array positions from zero, as in `highlights[1].kind`. An
// empty path means the top-level value itself has the wrong type.
struct Failure {
    const char* json;
    const char* path;  // where the reader says the problem is
};

// `R` cannot be deduced from the table pointers, so each call names the record type. An exception
// other than DocumentError is not caught here and ends the calling test.
template <class R>
void expectFailures(const Failure* begin, const Failure* end) {
    for (const Failure* c = begin; c != end; ++c) {
        try {
            readText<R>(c->json);
            // Reached only when the read did not throw. The failure is not fatal, so the remaining
            // cases are still tried.
            ADD_FAILURE() << "read: " << c->json;
        } catch (const DocumentError& e) {
            // Only the path is compared. The message is just printed on a mismatch, so its wording
            // can change without breaking these tests.
            EXPECT_EQ(e.codingPath(), c->path) << c->json << ": " << e.what();
        }
    }
}

}  // namespace

TEST(TimelineRecords, HighlightKindRawStrings) {
    using Kind = edit::Highlight::Kind;
    EXPECT_EQ(edit::Highlight::kindFromRaw("oval"), Kind::oval);
    EXPECT_EQ(edit::Highlight::kindFromRaw("marker"), Kind::marker);
    // Matching is exact, and an unknown string gives no value instead of a default. Falling back
    // to `marker` belongs to reading a record whose `kind` is missing or null.
    EXPECT_FALSE(edit::Highlight::kindFromRaw("Oval"));
    EXPECT_FALSE(edit::Highlight::kindFromRaw(""));
    EXPECT_EQ(edit::Highlight::rawValue(Kind::oval), "oval");
    EXPECT_EQ(edit::Highlight::rawValue(Kind::marker), "marker");
}

TEST(TimelineRecords, HighlightReadsLenientlyAndAlwaysWritesItsKind) {
    // `words` takes a string or an array of strings, which is joined with single spaces. An empty
    // array gives an empty string that is present, so it is still written. One element that is not
    // a string discards the whole array: `["a",1]` does not keep `a`.
    const RoundTrip cases[] = {
        {"{}", R"({"kind":"marker"})"},
        {R"({"kind":null,"at":null,"box":null})", R"({"kind":"marker"})"},
        {R"({"kind":"oval","at":2,"box":[1,2,3.5,4],"near":[5,6],"words":"save 20%"})",
         R"({"at":2,"box":[1,2,3.5,4],"kind":"oval","near":[5,6],"words":"save 20%"})"},
        {R"({"words":["hello","world"]})", R"({"kind":"marker","words":"hello world"})"},
        {R"({"words":["one"]})", R"({"kind":"marker","words":"one"})"},
        {R"({"words":[]})", R"({"kind":"marker","words":""})"},
        {R"({"words":""})", R"({"kind":"marker","words":""})"},
        // A words value of any other shape is dropped while the rest still reads.
        {R"({"words":42,"at":1})", R"({"at":1,"kind":"marker"})"},
        {R"({"words":{"text":"x"}})", R"({"kind":"marker"})"},
        {R"({"words":["a",1]})", R"({"kind":"marker"})"},
        {R"({"words":true})", R"({"kind":"marker"})"},
        // Short boxes and near points read; the renderer decides what to do with them.
        {R"({"box":[1,2],"near":[3]})", R"({"box":[1,2],"kind":"marker","near":[3]})"},
        {R"({"box":[],"auto":true})", R"({"box":[],"kind":"marker"})"},
    };
    expectRoundTrips<edit::Highlight>(std::begin(cases), std::end(cases));

    auto h = readText<edit::Highlight>("{}");
    EXPECT_EQ(h.kind, edit::Highlight::Kind::marker);
    // One check covers four optional fields: the expression is true as soon as any of them holds a
    // value.
    EXPECT_FALSE(h.at || h.box || h.words || h.near);
    // Looks at the record itself to show that the joining happens on reading, not on writing.
    EXPECT_EQ(readText<edit::Highlight>(R"({"words":["hello","world"]})").words, "hello world");
}

TEST(TimelineRecords, HighlightFailures) {
    // A missing `kind` has a default, but one that is present must match exactly. Numbers in
    // strings are not converted: the `"2"` in `box` is reported at its zero-based position,
    // `box[1]`.
    const Failure cases[] = {
        {R"({"kind":"circle"})", "kind"},
        {R"({"kind":"OVAL"})", "kind"},
        {R"({"kind":1})", "kind"},
        {R"({"at":"soon"})", "at"},
        {R"({"box":[1,"2",3,4]})", "box[1]"},
        {R"({"near":{"x":1}})", "near"},
    };
    expectFailures<edit::Highlight>(std::begin(cases), std::end(cases));
}

TEST(TimelineRecords, StillCameraTextSpanRoundTrips) {
    // The writer escapes slashes, so `/tmp/a.png` comes out as `\/tmp\/a.png`; reading it again
    // gives the plain path.
    const RoundTrip stills[] = {
        {"{}", "{}"},
        {R"({"clip":null,"t":null,"file":null})", "{}"},
        {R"({"t":2.5,"clip":"0042","file":"/tmp/a.png"})", R"({"clip":"0042","file":"\/tmp\/a.png","t":2.5})"},
    };
    expectRoundTrips<edit::Still>(std::begin(stills), std::end(stills));

    const RoundTrip cameras[] = {
        {R"({"x":-10,"y":20.5,"scale":1.1})", R"({"scale":1.1,"x":-10,"y":20.5})"},
    };
    expectRoundTrips<edit::Camera>(std::begin(cameras), std::end(cameras));

    // Reading checks types, not ranges: a negative size, an empty `lines` and a `to` before `from`
    // all pass through unchanged.
    const RoundTrip texts[] = {
        {R"({"lines":["Hello","there"],"size":64,"top":300,"from":0,"to":2})",
         R"({"from":0,"lines":["Hello","there"],"size":64,"to":2,"top":300})"},
        {R"({"lines":[],"size":-1,"top":0,"from":3,"to":1,"delay":0.5,"auto":true})",
         R"({"delay":0.5,"from":3,"lines":[],"size":-1,"to":1,"top":0})"},
    };
    expectRoundTrips<edit::TextBlock>(std::begin(texts), std::end(texts));

    // `person` has three states: true, false and absent. An explicit false must survive the trip,
    // while null becomes absent and is not written.
    const RoundTrip spans[] = {
        {R"({"from":1,"to":2})", R"({"from":1,"to":2})"},
        {R"({"from":1,"to":2,"person":false})", R"({"from":1,"person":false,"to":2})"},
        {R"({"from":1,"to":2,"person":null})", R"({"from":1,"to":2})"},
    };
    expectRoundTrips<edit::Span>(std::begin(spans), std::end(spans));
}

TEST(TimelineRecords, StillCameraTextSpanFailures) {
    const Failure stills[] = {{R"({"clip":5})", "clip"}, {R"({"t":"0"})", "t"}, {"[]", ""}};
    expectFailures<edit::Still>(std::begin(stills), std::end(stills));

    // In a required field null fails just as a missing key does, and the path names that key.
    const Failure cameras[] = {
        {R"({"x":0,"y":0})", "scale"},
        {R"({"x":0,"y":null,"scale":1})", "y"},
        {R"({"x":"0","y":0,"scale":1})", "x"},
    };
    expectFailures<edit::Camera>(std::begin(cameras), std::end(cameras));

    // Unlike a highlight's `words`, `lines` must be an array; a lone string is not wrapped into
    // one.
    const Failure texts[] = {
        {R"({"lines":["a"],"size":64,"from":0,"to":2})", "top"},
        {R"({"lines":"a","size":64,"top":1,"from":0,"to":2})", "lines"},
        {R"({"lines":["a",2],"size":64,"top":1,"from":0,"to":2})", "lines[1]"},
        {R"({"lines":["a"],"size":64,"top":1,"from":0,"to":2,"delay":"1"})", "delay"},
    };
    expectFailures<edit::TextBlock>(std::begin(texts), std::end(texts));

    const Failure spans[] = {{R"({"from":1})", "to"}, {R"({"from":1,"to":2,"person":1})", "person"}};
    expectFailures<edit::Span>(std::begin(spans), std::end(spans));
}

TEST(TimelineRecords, FreezeReadsItsPartsAndAlwaysWritesHighlights) {
    // Missing or null `highlights` become an empty list, which is written as `[]`. Nested records
    // keep their own rules: `{"words":["a","b"]}` comes back with kind `marker` and words `a b`.
    // Adjacent raw strings form one text, so the line breaks are not part of the JSON.
    const RoundTrip cases[] = {
        {R"({"still":{},"from":1,"to":2})", R"({"from":1,"highlights":[],"still":{},"to":2})"},
        {R"({"still":{"clip":"p"},"from":1,"to":2,"highlights":null,"photo":true})",
         R"({"from":1,"highlights":[],"photo":true,"still":{"clip":"p"},"to":2})"},
        {R"({"still":{"clip":"0042","t":2},"from":2,"to":3,"highlights":[{"kind":"oval","box":[1,2,3,4]},{"words":["a","b"]}],)"
         R"("cameraFrom":{"x":0,"y":0,"scale":1},"cameraTo":{"x":-10,"y":-20,"scale":1.1},"focusY":700,"pushIn":0.1,"photo":false})",
         R"({"cameraFrom":{"scale":1,"x":0,"y":0},"cameraTo":{"scale":1.1,"x":-10,"y":-20},"focusY":700,"from":2,)"
         R"("highlights":[{"box":[1,2,3,4],"kind":"oval"},{"kind":"marker","words":"a b"}],"photo":false,"pushIn":0.1,)"
         R"("still":{"clip":"0042","t":2},"to":3})"},
    };
    expectRoundTrips<edit::Freeze>(std::begin(cases), std::end(cases));

    auto f = readText<edit::Freeze>(R"({"still":{},"from":1,"to":2,"cameraFrom":{"x":1,"y":2,"scale":3}})");
    EXPECT_TRUE(f.highlights.empty());
    // This must be fatal, because the next line dereferences the optional.
    ASSERT_TRUE(f.cameraFrom);
    EXPECT_EQ(f.cameraFrom->scale, 3);
    EXPECT_FALSE(f.cameraTo || f.focusY || f.pushIn || f.photo);

    // Errors inside nested records carry the outer path. In `[{},{"kind":"box"}]` the first
    // highlight reads with its defaults, so the failure is at `highlights[1].kind`. `still` may be
    // an empty object but not null.
    const Failure failures[] = {
        {R"({"from":1,"to":2})", "still"},
        {R"({"still":null,"from":1,"to":2})", "still"},
        {R"({"still":{},"to":2})", "from"},
        {R"({"still":{},"from":1,"to":2,"highlights":[{},{"kind":"box"}]})", "highlights[1].kind"},
        {R"({"still":{},"from":1,"to":2,"cameraTo":{"x":1,"y":2}})", "cameraTo.scale"},
        {R"({"still":{},"from":1,"to":2,"photo":"yes"})", "photo"},
        {R"({"still":{},"from":1,"to":2,"highlights":{}})", "highlights"},
    };
    expectFailures<edit::Freeze>(std::begin(failures), std::end(failures));
}

TEST(TimelineRecords, PieceRoundTripsAndFailures) {
    const RoundTrip cases[] = {
        {R"({"clip":"0042","in":3,"out":5.5})", R"({"clip":"0042","in":3,"out":5.5})"},
        {R"({"clip":"a","in":1,"out":2,"gainDb":null,"crop":null,"grade":null,"auto":true})",
         R"({"clip":"a","in":1,"out":2})"},
        // out before in reads and writes back unchanged.
        {R"({"out":1,"in":2,"clip":"a","gainDb":-2.5,"crop":{"x":0,"y":10,"w":607.5,"h":1080},"grade":{"exposure":0.5}})",
         R"({"clip":"a","crop":{"h":1080,"w":607.5,"x":0,"y":10},"gainDb":-2.5,"grade":{"exposure":0.5},"in":2,"out":1})"},
    };
    expectRoundTrips<edit::Piece>(std::begin(cases), std::end(cases));
    EXPECT_EQ(readText<edit::Piece>(R"({"clip":"a","in":3,"out":4})").in, 3.0);
    // Null leaves the gain empty, which stays distinct from a gain of 0.
    EXPECT_FALSE(readText<edit::Piece>(R"({"clip":"a","in":3,"out":4,"gainDb":null})").gainDb);

    // `crop` may be left out, but once it is given its `h` is required and the failure is reported
    // as `crop.h`.
    const Failure failures[] = {
        {R"({"clip":"a","in":1})", "out"},
        {R"({"clip":"a","in":1,"out":null})", "out"},
        {R"({"in":1,"out":2})", "clip"},
        {R"({"clip":1,"in":1,"out":2})", "clip"},
        {R"({"clip":"a","in":"1","out":2})", "in"},
        {R"({"clip":"a","in":1,"out":2,"gainDb":"-3"})", "gainDb"},
        {R"({"clip":"a","in":1,"out":2,"crop":{"x":0,"y":0,"w":10}})", "crop.h"},
        {R"({"clip":"a","in":1,"out":2,"grade":[]})", "grade"},
    };
    expectFailures<edit::Piece>(std::begin(failures), std::end(failures));
}

TEST(TimelineRecords, BRollRoundTripsEveryKeyAndFails) {
    // Empty arrays count as present and are written back, unlike null optional fields elsewhere.
    // `trail` is a whole number: `3.0` reads and is written as `3`, and -1 is accepted.
    const RoundTrip cases[] = {
        {R"({"clip":"b","srcIn":0,"from":1,"to":2})", R"({"clip":"b","from":1,"srcIn":0,"to":2})"},
        {R"({"clip":"b","srcIn":0.5,"from":1,"to":2.5,"crop":{"x":1,"y":2,"w":3,"h":4},"layout":"pip",)"
         R"("box":{"x":10,"y":20,"w":300,"h":400},"radius":24,"border":{"width":4,"color":"#fff"},"shadow":true,)"
         R"("tilt":-3,"zoom":[1,1.2],"grade":{"saturation":0},"enter":{"kind":"pop","dur":0.3},)"
         R"("exit":{"kind":"slide","dir":"left"},"shape":"blob","backing":[{"color":"red","offset":[10]}],)"
         R"("under":"dim","glass":false,"sticker":true,"trail":2,"auto":true})",
         R"({"backing":[{"color":"red","offset":[10]}],"border":{"color":"#fff","width":4},)"
         R"("box":{"h":400,"w":300,"x":10,"y":20},"clip":"b","crop":{"h":4,"w":3,"x":1,"y":2},)"
         R"("enter":{"dur":0.3,"kind":"pop"},"exit":{"dir":"left","kind":"slide"},"from":1,"glass":false,)"
         R"("grade":{"saturation":0},"layout":"pip","radius":24,"shadow":true,"shape":"blob","srcIn":0.5,)"
         R"("sticker":true,"tilt":-3,"to":2.5,"trail":2,"under":"dim","zoom":[1,1.2]})"},
        {R"({"clip":"b","srcIn":0,"from":1,"to":2,"backing":[],"zoom":[],"trail":-1})",
         R"({"backing":[],"clip":"b","from":1,"srcIn":0,"to":2,"trail":-1,"zoom":[]})"},
        {R"({"clip":"b","srcIn":0,"from":1,"to":2,"trail":3.0})",
         R"({"clip":"b","from":1,"srcIn":0,"to":2,"trail":3})"},
    };
    expectRoundTrips<edit::BRoll>(std::begin(cases), std::end(cases));

    // A `trail` of 2.5 fails instead of being rounded. Optional parts are still checked when
    // present, so `enter` without its `kind` fails at `enter.kind`.
    const Failure failures[] = {
        {R"({"clip":"b","from":1,"to":2})", "srcIn"},
        {R"({"clip":"b","srcIn":0,"from":1})", "to"},
        {R"({"clip":"b","srcIn":0,"from":1,"to":2,"trail":2.5})", "trail"},
        {R"({"clip":"b","srcIn":0,"from":1,"to":2,"layout":3})", "layout"},
        {R"({"clip":"b","srcIn":0,"from":1,"to":2,"shadow":"yes"})", "shadow"},
        {R"({"clip":"b","srcIn":0,"from":1,"to":2,"zoom":1.2})", "zoom"},
        {R"({"clip":"b","srcIn":0,"from":1,"to":2,"backing":[{"offset":[1]}]})", "backing[0].color"},
        {R"({"clip":"b","srcIn":0,"from":1,"to":2,"border":{}})", "border.width"},
        {R"({"clip":"b","srcIn":0,"from":1,"to":2,"enter":{"dur":1}})", "enter.kind"},
    };
    expectFailures<edit::BRoll>(std::begin(failures), std::end(failures));
}
