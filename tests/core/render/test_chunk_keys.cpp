// The records are built with designated initializers that leave their optional members out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "KestruneCore/render/ChunkKeys.h"

using kestrune::EditDocument;
using kestrune::TimelineLookups;
using kestrune::ChunkedRender::Chunk;
using kestrune::ChunkedRender::KeySettings;
namespace ChunkedRender = kestrune::ChunkedRender;

namespace {

/// Plain footage: piece a (0..4 s) from 10 s of clip a, piece b (4..8 s) from 0 s of clip b, 30 fps.
EditDocument footage() {
    // Piece lengths follow from out minus in, so both pieces last 4 s and together fill frames 0
    // to 239 at 30 fps. Different start points, 10 s and 0 s, let a source frame number tell which
    // piece it came from.
    EditDocument doc;
    doc.pieces = {{.clip = "a", .in = 10, .out = 14}, {.clip = "b", .in = 0, .out = 4}};
    return doc;
}

// Settings in which both clips have known media. The numbers of each clip are told apart in the
// key text as 100:7 and 200:8, so a test can see which clip entered.
KeySettings settings() {
    return {.scale = 1.0, .bitrate = 16000000, .encoder = "libx264 medium", .media = {{"a", {100, 7}}, {"b", {200, 8}}}};
}

// Graphics callback for a timeline without graphics: with empty text a frame's key ends in a bare
// "|g:".
std::string noGraphics(std::int64_t) { return ""; }

// Hashes the chunk with lookups built afresh from the document on each call, so an edit made
// between two calls is seen. The defaults let a test vary only what it is about.
std::string key(const EditDocument& doc, Chunk chunk, const KeySettings& s = settings(),
                const std::function<std::string(std::int64_t)>& graphics = noGraphics) {
    return ChunkedRender::chunkKey(TimelineLookups(doc), chunk, s, graphics);
}

// Gives one frame's key as unhashed text, so that its parts can be compared literally. The
// graphics text is passed in directly here, while key() asks a callback for it.
std::string frame(const EditDocument& doc, std::int64_t f, std::string_view graphics = "") {
    return ChunkedRender::frameKey(TimelineLookups(doc), f, graphics);
}

/// The chunk of piece b's first three seconds: frames 120..210.
constexpr Chunk inB{120, 210};

}  // namespace

TEST(ChunkKeys, SettingsPrefixAndHash) {
    EditDocument doc;
    // The format comes from the document's defaults. A whole scale still shows its decimal, and an
    // empty background is written as "bg-" without quotes.
    EXPECT_EQ(ChunkedRender::settingsPrefix(doc, {.scale = 1.0, .bitrate = 16000000, .encoder = "x264"}),
              R"(1080x1920@30|k1.0|b16000000|v3|e"x264"|bg-)");
    doc.background = "blur";
    doc.format = {.width = 540, .height = 960, .fps = 25};
    // The encoder name holds the character that separates the fields. The quotes around it keep
    // "a|b" readable as one field.
    EXPECT_EQ(ChunkedRender::settingsPrefix(doc, {.scale = 0.5, .bitrate = 1200000, .encoder = "a|b"}),
              R"(540x960@25|k0.5|b1200000|v3|e"a|b"|bg"blur")");

    // The first 12 bytes of SHA-256("abc").
    EXPECT_EQ(ChunkedRender::hashKey("abc"), "ba7816bf8f01cfea414140de");
    // Twelve bytes at two hex digits each make 24 characters, and the next check allows lower-case
    // digits only.
    const std::string k = key(footage(), inB);
    EXPECT_EQ(k.size(), 24u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(k, key(footage(), inB));  // the same edit gives the same key
}

TEST(ChunkKeys, KeyTextNamesTheMediaOfTheChunkOnly) {
    // Frames 110 to 129 straddle the cut at frame 120, so the media of both clips stand in the
    // head, a before b. The compared head stops at "src:a#", which leaves the source frame number
    // out of this check.
    const std::string text = ChunkedRender::keyText(TimelineLookups(footage()), {110, 130}, settings(), noGraphics);
    const std::string head = R"(1080x1920@30|k1.0|b16000000|v3|e"libx264 medium"|bg-|m"a"=100:7;"b"=200:8;src:a#)";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Empty settings know no media, so clip b is written with "?" in place of its numbers. The
    // frame's text ends in a newline, which needs an ordinary literal because a raw string would
    // keep the backslash as it is.
    const std::string onlyB = ChunkedRender::keyText(TimelineLookups(footage()), inB, {}, noGraphics);
    EXPECT_NE(onlyB.find(R"(|m"b"=?;src:b#0|c|r0|g:)" "\n"), std::string::npos);
    EXPECT_EQ(onlyB.find("\"a\""), std::string::npos);
}

TEST(ChunkKeys, FrameKeysOfSourcesFreezesAndTexts) {
    EditDocument doc;
    doc.pieces = {{.clip = "a", .in = 0, .out = 4}};
    EXPECT_EQ(frame(doc, 30), "src:a#30|c|r0|g:");        // 1.0 s at 30 fps is source frame 30
    EXPECT_EQ(frame(doc, 200, "G7"), "|g:G7");             // past the last piece
    // A crop takes the place of the "c" that stands for none, and the clip's rotation replaces the
    // 0 after "r". Both must show, since neither alters the source frame number.
    doc.pieces[0].crop = EditDocument::Rect{1, 2.5, 300, 400};
    doc.clips["a"].rotate = 90;
    EXPECT_EQ(frame(doc, 30), "src:a#30|1.0,2.5,300.0,400.0|r90|g:");

    // The two freezes overlap from 1 s to 2 s. Frame 45 lies at 1.5 s, where the earlier entry
    // wins, and its key carries the 0.5 s since that freeze began. The freeze also replaces the
    // source part of the piece beneath it.
    doc.freezes = {{.still = {.clip = "a"}, .from = 1.0, .to = 2.0}, {.still = {.clip = "z"}, .from = 1.0, .to = 3.0}};
    // The still's clip turns its frame: its rotation follows the record.
    EXPECT_EQ(frame(doc, 45), "fz:" + ChunkedRender::json(doc.freezes[0]) + "@0.5000|r90|g:");
    EXPECT_EQ(frame(doc, 60).substr(0, 3), "fz:");
    EXPECT_NE(frame(doc, 60).find("\"z\""), std::string::npos);  // the first freeze ended at its `to`

    // With no pieces the source part is empty, so the text part opens the key. After the record
    // come two values that change while the text appears: from 0.000 and 28.00 at its start to
    // 1.000 and 0.00 once it has settled.
    EditDocument texts;
    texts.texts = {{.lines = {"hi"}, .size = 60, .top = 100, .from = 1.0, .to = 2.0}};
    const std::string part = "|tx:" + ChunkedRender::json(texts.texts[0]) + "@";
    EXPECT_EQ(frame(texts, 30), part + "0.000,28.00|g:");   // at its start
    EXPECT_EQ(frame(texts, 39), part + "1.000,0.00|g:");    // 0.3 s in
    EXPECT_EQ(frame(texts, 60), "|g:");                     // at `to`
    // Frame 61 lies at 61/30 s, which puts the end 0.06 s after it. The record is encoded again
    // below because its changed end is part of the text, so the earlier `part` no longer fits. The
    // second value stays 0.00 on the way out.
    texts.texts[0].to = 61.0 / 30 + 0.06;  // 0.06 s before `to` the fade is half-way
    EXPECT_EQ(frame(texts, 61), "|tx:" + ChunkedRender::json(texts.texts[0]) + "@0.500,0.00|g:");
    // The delay moves the start from 1.0 s to 1.5 s, so frame 30, where the text used to begin, no
    // longer has a text part.
    texts.texts[0].delay = 0.5;
    EXPECT_EQ(frame(texts, 30), "|g:");
}

TEST(ChunkKeys, LookPartOnlyWithALookOrACutout) {
    EditDocument doc = footage();
    EXPECT_EQ(frame(doc, 0).find("|look:"), std::string::npos);
    // The cut-out covers frames 0 to 29, its end being exclusive: frame 0 gets a look part with
    // the output time and "cut", and frame 30 at 1.0 s gets none. Source frame 300 is 10 s into
    // clip a at 30 fps.
    doc.cutouts = {{.from = 0.0, .to = 1.0}};
    EXPECT_EQ(frame(doc, 0), "src:a#300|c|r0|look:0.0000|cut|g:");
    EXPECT_EQ(frame(doc, 30).find("|look:"), std::string::npos);
    // A document grade brings the look part back at frame 30, where the cut-out has ended. The
    // part holds the output time 1.0000 and then the grade's record twice, without "cut".
    doc.grade = EditDocument::Grade{.contrast = 1.1};
    EXPECT_EQ(frame(doc, 30), R"(src:a#330|c|r0|look:1.0000{"contrast":1.1}{"contrast":1.1}|g:)");
}

// Makes one edit at a time and checks both directions: a key that stays the same would reuse an
// outdated chunk, and one that changes needlessly would render it again.
TEST(ChunkKeys, KeysChangeExactlyWhenTheirRangeChanges) {
    struct Case {
        const char* edit;
        std::function<void(EditDocument&, KeySettings&)> apply;
        bool changes;
    };
    // The chunk covers 4.0 s up to but not including 7.0 s. A text ending at 4.0 s is therefore
    // outside, as frame 120 is the first at which it no longer shows. Slips move in and out by the
    // same amount, so piece a keeps its length and piece b stays at 4 s.
    const Case cases[] = {
        {"nothing", [](EditDocument&, KeySettings&) {}, false},
        {"text inside", [](EditDocument& d, KeySettings&) { d.texts.push_back({.lines = {"x"}, .from = 4.5, .to = 5.0}); }, true},
        {"text outside", [](EditDocument& d, KeySettings&) { d.texts.push_back({.lines = {"x"}, .from = 0.5, .to = 1.0}); }, false},
        {"text ends at the range", [](EditDocument& d, KeySettings&) { d.texts.push_back({.lines = {"x"}, .from = 3.0, .to = 4.0}); }, false},
        {"slip of the piece shown", [](EditDocument& d, KeySettings&) { d.pieces[1].in += 1, d.pieces[1].out += 1; }, true},
        {"slip of another piece", [](EditDocument& d, KeySettings&) { d.pieces[0].in += 1, d.pieces[0].out += 1; }, false},
        {"crop of the piece shown", [](EditDocument& d, KeySettings&) { d.pieces[1].crop = EditDocument::Rect{0, 0, 10, 10}; }, true},
        {"rotation of the clip shown", [](EditDocument& d, KeySettings&) { d.clips["b"].rotate = 180; }, true},
        {"rotation of another clip", [](EditDocument& d, KeySettings&) { d.clips["a"].rotate = 180; }, false},
        {"freeze inside", [](EditDocument& d, KeySettings&) { d.freezes.push_back({.still = {.clip = "b"}, .from = 5, .to = 6}); }, true},
        {"full b-roll inside", [](EditDocument& d, KeySettings&) { d.broll.push_back({.clip = "c", .from = 6, .to = 6.5}); }, true},
        {"full b-roll outside", [](EditDocument& d, KeySettings&) { d.broll.push_back({.clip = "c", .from = 1, .to = 2}); }, false},
        {"cut-out inside", [](EditDocument& d, KeySettings&) { d.cutouts.push_back({.from = 5, .to = 6}); }, true},
        {"cut-out outside", [](EditDocument& d, KeySettings&) { d.cutouts.push_back({.from = 1, .to = 2}); }, false},
        {"background", [](EditDocument& d, KeySettings&) { d.background = "#ff0000"; }, true},
        {"scale", [](EditDocument&, KeySettings& s) { s.scale = 0.5; }, true},
        {"bitrate", [](EditDocument&, KeySettings& s) { s.bitrate = 8000000; }, true},
        {"encoder", [](EditDocument&, KeySettings& s) { s.encoder = "libx264 veryfast"; }, true},
        {"media shown replaced", [](EditDocument&, KeySettings& s) { s.media["b"].modified = 9; }, true},
        {"media shown resized", [](EditDocument&, KeySettings& s) { s.media["b"].size = 201; }, true},
        {"other media replaced", [](EditDocument&, KeySettings& s) { s.media["a"] = {1, 1}; }, false},
        {"media shown unknown", [](EditDocument&, KeySettings& s) { s.media.erase("b"); }, true},
    };
    const std::string base = key(footage(), inB);
    for (const Case& c : cases) {
        // Each case starts from fresh copies, so that edits do not add up and a difference from
        // the base belongs to this case alone.
        EditDocument doc = footage();
        KeySettings s = settings();
        c.apply(doc, s);
        EXPECT_EQ(key(doc, inB, s) != base, c.changes) << c.edit;
    }
}

TEST(ChunkKeys, EveryPictureAFrameReadsEntersItsKey) {
    // Over piece b: a windowed b-roll of c (4.5..5.5 s), a full-screen b-roll of d with a layer frame over it
    // that shows the piece and stands on a picture of g (5.5..6 s), a freeze of e's frame at 1 s (6..6.5 s)
    // and a freeze of a picture file (7..7.5 s).
    EditDocument layered = footage();
    layered.broll = {{.clip = "c", .srcIn = 2, .from = 4.5, .to = 5.5, .box = EditDocument::Rect{10, 10, 200, 200}},
                     {.clip = "d", .from = 5.5, .to = 6.0}};
    // The layer frame spans the same time as the full-screen b-roll. Those frames then depend on
    // three clips at once: d behind, g as the frame's ground and b inside it.
    layered.frames = {{.from = 5.5, .to = 6.0, .box = {100, 100, 500, 800}, .image = "g", .overBroll = true}};
    layered.freezes = {{.still = {.clip = "e", .t = 1.0}, .from = 6.0, .to = 6.5},
                       {.still = {.file = "pic.png"}, .from = 7.0, .to = 7.5}};
    // The clips and the picture file added here need media entries in the base too. Otherwise a
    // case that changes one would only be comparing an unknown entry with a known one.
    KeySettings base = settings();
    for (const char* clip : {"c", "d", "e", "g"}) base.media[clip] = {300, 9};
    base.stillFiles["pic.png"] = {400, 10};
    // The edges match the records' times at 30 fps, for example 4.5 s × 30 = 135 and 5.5 s × 30 =
    // 165, so each chunk sees one arrangement from its first frame to its last.
    constexpr Chunk card{135, 165}, speaker{165, 180}, freeze{180, 195}, file{210, 225};
    struct Case {
        const char* edit;
        Chunk chunk;
        std::function<void(EditDocument&, KeySettings&)> apply;
        bool changes;
    };
    // The same slip of piece b counts in the speaker chunk, where the layer frame shows the piece,
    // but not under the freeze, which hides it. The cases marked false guard against keys that
    // take in more than their frames read.
    const Case cases[] = {
        {"card's clip rotated", card, [](EditDocument& d, KeySettings&) { d.clips["c"].rotate = 90; }, true},
        {"card's crop", card, [](EditDocument& d, KeySettings&) { d.broll[0].crop = EditDocument::Rect{0, 0, 50, 50}; }, true},
        {"card slipped", card, [](EditDocument& d, KeySettings&) { d.broll[0].srcIn = 3; }, true},
        {"card's media replaced", card, [](EditDocument&, KeySettings& s) { s.media["c"].modified = 1; }, true},
        {"freeze's clip rotated, beside a card", card, [](EditDocument& d, KeySettings&) { d.clips["e"].rotate = 90; }, false},
        {"piece in the layer frame slipped", speaker,
         [](EditDocument& d, KeySettings&) { d.pieces[1].in += 1, d.pieces[1].out += 1; }, true},
        {"piece in the layer frame cropped", speaker,
         [](EditDocument& d, KeySettings&) { d.pieces[1].crop = EditDocument::Rect{0, 0, 10, 10}; }, true},
        {"piece in the layer frame rotated", speaker, [](EditDocument& d, KeySettings&) { d.clips["b"].rotate = 180; }, true},
        {"piece's media replaced", speaker, [](EditDocument&, KeySettings& s) { s.media["b"].size = 1; }, true},
        {"full b-roll's clip rotated", speaker, [](EditDocument& d, KeySettings&) { d.clips["d"].rotate = 90; }, true},
        {"frame's ground rotated", speaker, [](EditDocument& d, KeySettings&) { d.clips["g"].rotate = 90; }, true},
        {"frame's ground replaced", speaker, [](EditDocument&, KeySettings& s) { s.media["g"].size = 1; }, true},
        {"layer frame not over the b-roll", speaker, [](EditDocument& d, KeySettings&) { d.frames[0].overBroll = false; }, true},
        {"freeze's clip rotated", freeze, [](EditDocument& d, KeySettings&) { d.clips["e"].rotate = 90; }, true},
        {"freeze's media replaced", freeze, [](EditDocument&, KeySettings& s) { s.media["e"].modified = 1; }, true},
        {"freeze's time", freeze, [](EditDocument& d, KeySettings&) { d.freezes[0].still.t = 2.0; }, true},
        {"piece under the freeze slipped", freeze,
         [](EditDocument& d, KeySettings&) { d.pieces[1].in += 1, d.pieces[1].out += 1; }, false},
        {"freeze's picture file replaced", file, [](EditDocument&, KeySettings& s) { s.stillFiles["pic.png"].size = 1; }, true},
        {"freeze's picture file gone", file, [](EditDocument&, KeySettings& s) { s.stillFiles.clear(); }, true},
        {"another picture file", file, [](EditDocument&, KeySettings& s) { s.stillFiles["other.png"] = {1, 1}; }, false},
    };
    for (const Case& c : cases) {
        EditDocument doc = layered;
        KeySettings s = base;
        c.apply(doc, s);
        // Compares with the unedited key of the same chunk, since the four chunks have different
        // keys to begin with.
        EXPECT_EQ(key(doc, c.chunk, s) != key(layered, c.chunk, base), c.changes) << c.edit;
    }
}

TEST(ChunkKeys, TransitionsEnterByTheirRealWindow) {
    // With a document grade every frame has a look part, so transitions can enter the keys.
    EditDocument graded = footage();
    graded.grade = EditDocument::Grade{.saturation = 0.8};
    struct Case {
        const char* edit;
        EditDocument::Transition transition;
        bool changes;
    };
    // The kinds place their windows differently: "flash" and "dip" lie centred on `at`, while
    // "fade" starts there. A window ending exactly at 4.0 s does not reach frame 120.
    const Case cases[] = {
        {"long covering transition reaching in", {.at = 1.0, .kind = "flash", .dur = 7.0}, true},   // 1 - 3.5 .. 4.5
        {"long covering transition ending before", {.at = 1.0, .kind = "flash", .dur = 6.0}, false},  // .. 4.0
        {"long cut transition reaching in", {.at = 1.0, .kind = "fade", .dur = 3.5}, true},         // 1 .. 4.5
        {"cut transition ending before", {.at = 1.0, .kind = "fade", .dur = 3.0}, false},           // 1 .. 4.0
        {"cut transition after the range", {.at = 7.0, .kind = "fade", .dur = 0.3}, false},
        // The range's last frame is at 209/30 = 6.9667 s.
        {"centred transition reaching back into the range", {.at = 7.1, .kind = "dip", .dur = 0.3}, true},  // 6.95 ..
        {"centred transition clear of the range", {.at = 7.2, .kind = "dip", .dur = 0.3}, false},           // 7.05 ..
    };
    const std::string base = key(graded, inB);
    for (const Case& c : cases) {
        EditDocument doc = graded;
        doc.transitions.push_back(c.transition);
        EXPECT_EQ(key(doc, inB) != base, c.changes) << c.edit;
    }

    // A cut transition blends from the frame before its cut: slipping the outgoing piece changes the chunk.
    EditDocument withCut = graded;
    // The fade starts on the cut between the pieces at 4.0 s. Piece a is not shown by itself in
    // this chunk, yet its last frame feeds the blend, so its slip has to reach the key.
    withCut.transitions.push_back({.at = 4.0, .kind = "fade", .dur = 0.5});
    EditDocument slipped = withCut;
    slipped.pieces[0].in += 1, slipped.pieces[0].out += 1;
    EXPECT_NE(key(withCut, inB), key(slipped, inB));
    // A covering transition works on the picture at the time alone.
    EditDocument withDip = graded;
    // The dip runs from 4.25 s to 4.75 s, wholly inside piece b, so nothing from piece a enters
    // and slipping it leaves the key alone.
    withDip.transitions.push_back({.at = 4.5, .kind = "dip", .dur = 0.5});
    EditDocument dipSlipped = withDip;
    dipSlipped.pieces[0].in += 1, dipSlipped.pieces[0].out += 1;
    EXPECT_EQ(key(withDip, inB), key(dipSlipped, inB));
}

TEST(ChunkKeys, PlainFootageKeepsItsKeyWhenItMoves) {
    EditDocument longer = footage();
    longer.pieces[0].out += 1.0;  // piece b now starts at 5 s, frame 150
    // Both chunks show source frames 0 to 89 of clip b, and without a look part their keys hold no
    // output time. Moving the piece by whole frames can then reuse the rendered chunk.
    EXPECT_EQ(key(longer, {150, 240}), key(footage(), inB));
    // A look part names the output time, so a graded chunk renders again when it moves.
    EditDocument graded = footage(), gradedLonger = longer;
    // The first frame's look part reads 5.0000 in the longer edit and 4.0000 in the other,
    // although the source frames are the same.
    graded.grade = gradedLonger.grade = EditDocument::Grade{.contrast = 1.1};
    EXPECT_NE(key(gradedLonger, {150, 240}), key(graded, inB));
}

TEST(ChunkKeys, GraphicsKeysEnterFrameByFrame) {
    const auto base = key(footage(), inB);
    // Frame 209 is the last of the chunk and frame 210 the first after it: graphics on the one
    // must change the key and on the other must not.
    EXPECT_NE(key(footage(), inB, settings(), [](std::int64_t f) { return f == 209 ? "x" : ""; }), base);
    EXPECT_EQ(key(footage(), inB, settings(), [](std::int64_t f) { return f == 210 ? "x" : ""; }), base);
    std::vector<std::int64_t> asked;
    // Records the frames the callback is asked for: each one once, in rising order, with the end
    // left out.
    key(footage(), {3, 6}, settings(), [&](std::int64_t f) { asked.push_back(f); return std::string(); });
    EXPECT_EQ(asked, (std::vector<std::int64_t>{3, 4, 5}));
}

TEST(ChunkKeys, RecordThatCannotBeWrittenEncodesEmpty) {
    // Members left unset are omitted, here the duration, and a whole number is written without a
    // decimal point.
    EXPECT_EQ(ChunkedRender::json(EditDocument::Transition{.at = 1.0, .kind = "fade"}), R"({"at":1,"kind":"fade"})");
    // JSON has no way to write a number that is NaN, so the result is empty text rather than an
    // exception.
    EXPECT_EQ(ChunkedRender::json(EditDocument::Transition{.at = std::nan(""), .kind = "fade"}), "");
}
