/*
 * Holds EditDocument to its JSON form in both directions and to the figures it derives. Most tests
 * parse a small text, then check members, the error path or the exact text written back; the last
 * full round trip covers the records together. The motion part has its own rules: it is kept as
 * JSON text beside figures worked out from it, and it is parsed again on its own to show that both
 * agree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

using namespace kestrune;

namespace {

// Lists, clips, audio, format and version are written even when empty or default; members that are
// unset, such as length or style, do not appear. A changed default or a new key that is written
// for an empty document must be entered here, in alphabetical place.
const char* const kEmptyWritten =
    R"({"audio":{"clipLevelLufs":-20,"fadeMs":12,"limiter":0.76,"sounds":[],"targetLufs":-14,"tracks":[]},)"
    R"("broll":[],"clips":{},"cutouts":[],"effects":[],"format":{"fps":30,"height":1920,"width":1080},)"
    R"("frames":[],"freezes":[],"moves":[],"pieces":[],"texts":[],"transitions":[],"version":1})";

// The written text with the always-written members of the empty document replaced by `format`.
std::string withFormat(const std::string& format) {
    std::string text = kEmptyWritten;
    const std::string defaultFormat = R"({"fps":30,"height":1920,"width":1080})";
    // The format text must occur in kEmptyWritten exactly as spelled here. If it does not, find
    // returns npos and replace throws out_of_range, so the two literals have to change together.
    text.replace(text.find(defaultFormat), defaultFormat.size(), format);
    return text;
}

}  // namespace

TEST(EditDocument, EmptyObjectIsTheDefaultDocument) {
    EditDocument doc = EditDocument::parse("{}");
    EXPECT_EQ(doc.version, 1);
    EXPECT_EQ(doc.format.width, 1080);
    EXPECT_EQ(doc.format.height, 1920);
    EXPECT_EQ(doc.format.fps, 30);
    EXPECT_TRUE(doc.clips.empty() && doc.pieces.empty() && doc.broll.empty() && doc.freezes.empty() &&
                doc.texts.empty() && doc.moves.empty() && doc.transitions.empty() && doc.effects.empty() &&
                doc.frames.empty() && doc.cutouts.empty());
    EXPECT_EQ(doc.audio.targetLufs, -14);
    EXPECT_EQ(doc.audio.clipLevelLufs, -20);
    EXPECT_EQ(doc.audio.fadeMs, 12);
    EXPECT_EQ(doc.audio.limiter, 0.76);
    EXPECT_TRUE(doc.audio.tracks.empty() && doc.audio.sounds.empty());
    // These members have no default value: they stay unset, and their keys are left out of the
    // written text.
    EXPECT_FALSE(doc.length || doc.motionBlur || doc.graphics || doc.motion || doc.grade || doc.style ||
                 doc.background);
    EXPECT_EQ(doc, EditDocument());
    EXPECT_EQ(doc.text(), kEmptyWritten);
    EXPECT_EQ(EditDocument().text(), kEmptyWritten);

    // Every key null is the same as every key missing; keys the document does not know are dropped.
    const char* allNull =
        R"({"version":null,"format":null,"clips":null,"pieces":null,"broll":null,"freezes":null,"texts":null,)"
        R"("audio":null,"graphics":null,"motion":null,"length":null,"motionBlur":null,"moves":null,)"
        R"("transitions":null,"grade":null,"effects":null,"frames":null,"cutouts":null,"style":null,)"
        R"("background":null,"captions":[1,2],"auto":true})";
    EXPECT_EQ(EditDocument::parse(allNull), EditDocument());
    EXPECT_EQ(EditDocument::parse(allNull).text(), kEmptyWritten);
}

TEST(EditDocument, FormatReadsItsShortKeysAndWritesTheLongOnes) {
    struct Case {
        const char* format;
        std::int64_t width, height, fps;
    };
    // The long key wins when it holds a number, so width 1000 beats w 720. A null long key falls
    // through to the short one, and a null there falls through to the default, as height does in
    // the third case. 1.08e3 and 1920.0 pass because their values are whole.
    const Case cases[] = {
        {R"({"w":720,"h":1280})", 720, 1280, 30},
        {R"({"width":1000,"w":720})", 1000, 1920, 30},
        {R"({"width":null,"w":720,"height":null,"h":null})", 720, 1920, 30},
        {R"({"height":1350,"h":2,"fps":24})", 1080, 1350, 24},
        {"{}", 1080, 1920, 30},
        {"null", 1080, 1920, 30},
        {R"({"width":1.08e3,"height":1920.0})", 1080, 1920, 30},
    };
    for (const auto& c : cases) {
        EditDocument doc = EditDocument::parse(std::string(R"({"format":)") + c.format + "}");
        EXPECT_EQ(doc.format.width, c.width) << c.format;
        EXPECT_EQ(doc.format.height, c.height) << c.format;
        EXPECT_EQ(doc.format.fps, c.fps) << c.format;
    }
    // A format read by its short keys still comes out under width and height, and the default fps
    // is filled in.
    EXPECT_EQ(EditDocument::parse(R"({"format":{"w":720,"h":1280}})").text(),
              withFormat(R"({"fps":30,"height":1280,"width":720})"));
}

TEST(EditDocument, WrongTypesFailTheWholeRead) {
    struct Case {
        const char* json;
        const char* path;
    };
    // The path leads to the value at fault, through map keys as in clips.a and list indexes as in
    // pieces[0]. A missing required key is reported under its own name, as in pieces[0].out.
    // Whole-number members refuse 1.5 or 29.97 instead of rounding them, and a null clip entry
    // fails although an empty object would be accepted.
    const Case cases[] = {
        {"[]", ""},
        {R"("edit")", ""},
        {R"({"version":"1"})", "version"},
        {R"({"version":1.5})", "version"},
        {R"({"format":{"width":"1080"}})", "format.width"},
        {R"({"format":{"w":"720"}})", "format.w"},
        {R"({"format":{"fps":29.97}})", "format.fps"},
        {R"({"format":{"height":true}})", "format.height"},
        {R"({"format":[1080,1920]})", "format"},
        {R"({"clips":[]})", "clips"},
        {R"({"clips":{"a":null}})", "clips.a"},
        {R"({"clips":{"a":{"rotate":"90"}}})", "clips.a.rotate"},
        {R"({"pieces":{}})", "pieces"},
        {R"({"pieces":[{"clip":"a","in":0}]})", "pieces[0].out"},
        {R"({"broll":[{"clip":"a","from":0,"to":1}]})", "broll[0].srcIn"},
        {R"({"freezes":[{"still":{},"from":0,"to":1,"highlights":[{"kind":"arrow"}]}]})",
         "freezes[0].highlights[0].kind"},
        {R"({"texts":[{"lines":["a"],"size":1,"from":0,"to":1}]})", "texts[0].top"},
        {R"({"audio":{"tracks":[{}]}})", "audio.tracks[0].clip"},
        {R"({"audio":-14})", "audio"},
        {R"({"graphics":{}})", "graphics.html"},
        {R"({"graphics":"<p>"})", "graphics"},
        {R"({"length":"4"})", "length"},
        {R"({"motionBlur":2.5})", "motionBlur"},
        {R"({"moves":[{"from":0}]})", "moves[0].to"},
        {R"({"transitions":[{"at":1}]})", "transitions[0].kind"},
        {R"({"grade":{"exposure":"1"}})", "grade.exposure"},
        {R"({"effects":[{"kind":"tint","from":0}]})", "effects[0].to"},
        {R"({"frames":[{"from":0,"to":1}]})", "frames[0].box"},
        {R"({"cutouts":[{"from":0,"to":1,"person":"yes"}]})", "cutouts[0].person"},
        {R"({"style":1})", "style"},
        {R"({"background":false})", "background"},
        // Keys are read in a fixed order and the first failing one is reported: pieces before texts,
        // graphics before length, and a bad motion is no excuse for a bad key after it.
        {R"({"texts":5,"pieces":5})", "pieces"},
        {R"({"length":"x","graphics":{}})", "graphics.html"},
        {R"({"motion":[1],"length":"x"})", "length"},
        {R"({"background":0,"version":"x"})", "version"},
    };
    for (const auto& c : cases) {
        // The error is caught by hand because its path has to be inspected; EXPECT_THROW would
        // only show that the type was right.
        try {
            EditDocument::parse(c.json);
            ADD_FAILURE() << "read: " << c.json;
        } catch (const DocumentError& e) {
            EXPECT_EQ(e.codingPath(), c.path) << c.json << ": " << e.what();
        }
    }
    // Text that is cut off or empty gives the same error type as well-formed JSON of the wrong
    // shape, so one catch covers both.
    EXPECT_THROW(EditDocument::parse("{"), DocumentError);
    EXPECT_THROW(EditDocument::parse(""), DocumentError);
}

TEST(EditDocument, ClipsKeepEmptyEntriesAndRotations) {
    // The entries are given out of order and come back sorted by name. An entry without settings
    // is kept as an empty object, because its name alone is information; a null rotate is unset
    // and the unknown x is dropped, so c is written as empty too.
    EditDocument doc = EditDocument::parse(R"({"clips":{"b":{"rotate":90},"a":{},"c":{"rotate":null,"x":1}}})");
    ASSERT_EQ(doc.clips.size(), 3u);
    EXPECT_FALSE(doc.clips.at("a").rotate);
    EXPECT_EQ(doc.clips.at("b").rotate, 90);
    EXPECT_FALSE(doc.clips.at("c").rotate);
    std::string text = doc.text();
    EXPECT_NE(text.find(R"("clips":{"a":{},"b":{"rotate":90},"c":{}})"), std::string::npos) << text;
}

TEST(EditDocument, GraphicsAndOptionalMembers) {
    EXPECT_FALSE(EditDocument::parse(R"({"graphics":null})").graphics);
    // css is not a member of graphics, so it is dropped while html is kept. The other keys are
    // optional members, each given a value here so that it has to appear in the written text.
    EditDocument doc = EditDocument::parse(
        R"({"graphics":{"html":"<p>hi</p>","css":"x"},"length":12.5,"motionBlur":3,"style":"s","background":"blur"})");
    ASSERT_TRUE(doc.graphics);
    EXPECT_EQ(doc.graphics->html, "<p>hi</p>");
    EXPECT_EQ(doc.length, 12.5);
    EXPECT_EQ(doc.motionBlur, 3);
    std::string text = doc.text();
    // Each part is searched for on its own, so their order is not tested here. The slash of a
    // closing tag is written as <\/, which JSON reads back as a plain slash.
    for (const char* part : {R"("background":"blur")", R"("graphics":{"html":"<p>hi<\/p>"})", R"("length":12.5)",
                             R"("motionBlur":3)", R"("style":"s")"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_EQ(text.find("css"), std::string::npos);
}

TEST(EditDocument, MotionThatIsNotAnObjectIsDropped) {
    // Motion is the exception to the rule that a wrong type fails the read: the value is dropped
    // and the member stays unset. The version and length that follow it must still be read, which
    // shows that the document is not abandoned halfway.
    for (const char* motion : {"[1,2]", R"("motion")", "3", "true", "null"}) {
        std::string json = std::string(R"({"motion":)") + motion + R"(,"version":2,"length":1})";
        EditDocument doc = EditDocument::parse(json);
        EXPECT_FALSE(doc.motion) << motion;
        EXPECT_EQ(doc.version, 2) << motion;
        EXPECT_EQ(doc.length, 1) << motion;
    }
}

TEST(EditDocument, MotionFigures) {
    struct Case {
        const char* motion;
        // A fraction is cut toward zero, so 2.7 gives 2 and -2.7 gives -2, and a number too large
        // for the type is held at its maximum. Missing, null and text values give 1, while false
        // gives 0.
        std::int64_t core;
        // Counts the entries of items, with or without a usable id. A single entry that is not an
        // object makes the whole list count as none, which is why the list holding a 5 gives 0 and
        // no ids.
        std::int64_t itemCount;
        // Holds the ids of items whose behind is true, the number 1 or any text, even an empty
        // one; 2, null and a list do not count. An item without a text id adds nothing, and a
        // repeated id appears once. In the long case nine items therefore leave only a, b and d.
        std::set<std::string> behind;
    };
    const Case cases[] = {
        {"{}", 1, 0, {}},
        {R"({"items":[{"id":"a","behind":true},{"id":"b","behind":"person"},{"id":"c","behind":false},{"behind":true}]})",
         1, 4, {"a", "b"}},
        {R"({"items":[{"id":"a","behind":true},5]})", 1, 0, {}},
        {R"({"items":{"id":"a","behind":true}})", 1, 0, {}},
        {R"({"items":[]})", 1, 0, {}},
        {R"({"items":[{"id":"a","behind":1},{"id":"b","behind":1.0},{"id":"c","behind":2},{"id":"d","behind":""},)"
         R"({"id":"e","behind":null},{"id":"f"},{"id":7,"behind":true},{"id":"g","behind":[true]},{"id":"a","behind":"x"}]})",
         1, 9, {"a", "b", "d"}},
        {R"({"core":2.7})", 2, 0, {}},
        {R"({"core":-2.7})", -2, 0, {}},
        {R"({"core":"2"})", 1, 0, {}},
        {R"({"core":true})", 1, 0, {}},
        {R"({"core":false})", 0, 0, {}},
        {R"({"core":null})", 1, 0, {}},
        {R"({"core":1e300})", std::numeric_limits<std::int64_t>::max(), 0, {}},
    };
    for (const auto& c : cases) {
        EditDocument doc = EditDocument::parse(std::string(R"({"motion":)") + c.motion + "}");
        // Even an empty object counts as a motion, so the member must be set. The assertion also
        // guards the dereferences below.
        ASSERT_TRUE(doc.motion) << c.motion;
        EXPECT_EQ(doc.motion->core, c.core) << c.motion;
        EXPECT_EQ(doc.motion->itemCount, c.itemCount) << c.motion;
        EXPECT_EQ(doc.motion->behind, c.behind) << c.motion;
        // Parsing the held text gives the same figures.
        EXPECT_EQ(EditDocument::MotionDoc::parse(doc.motion->json), *doc.motion) << c.motion;
    }
}

TEST(EditDocument, MotionTextIsCompactEscapedAndWrittenAsAnObject) {
    EditDocument doc = EditDocument::parse(
        R"({"motion":{"core":2.0,"items":[{"id":"t","html":"<b>x</b></script>","behind":false}],"n":[1.0,2.5]}})");
    ASSERT_TRUE(doc.motion);
    EXPECT_EQ(doc.motion->core, 2);
    // The held text is normalised, not copied from the input: keys are sorted at each level and
    // whole numbers lose their fraction, so 2.0 becomes 2 and 1.0 becomes 1, while 2.5 stays.
    EXPECT_EQ(doc.motion->json, R"({"core":2,"items":[{"behind":false,"html":"<b>x<\/b><\/script>","id":"t"}],"n":[1,2.5]})");
    // In an HTML page, </script> ends a script even inside a string literal, so the held text must
    // contain no unescaped closing tag.
    EXPECT_EQ(doc.motion->json.find("</"), std::string::npos);
    std::string text = doc.text();
    // The motion goes into the document as a nested object, not as a quoted string. The comma is
    // part of the searched text because moves sorts right after motion and is written even when
    // empty.
    EXPECT_NE(text.find(R"("motion":{"core":2,"items":[{"behind":false,"html":"<b>x<\/b><\/script>","id":"t"}],"n":[1,2.5]},)"),
              std::string::npos)
        << text;
    // The second read meets text that is already normalised, so it must give the same held text
    // and the same figures.
    EXPECT_EQ(EditDocument::parse(text), doc);
}

TEST(EditDocument, MotionParse) {
    // Parsed directly, the text is kept with its outer spaces; the normalising seen in the test
    // before belongs to reading a whole document.
    auto doc = EditDocument::MotionDoc::parse(R"( {"items":[{"id":"a","behind":true}]} )");
    EXPECT_EQ(doc.json, R"( {"items":[{"id":"a","behind":true}]} )");  // the text as given
    EXPECT_EQ(doc.itemCount, 1);
    EXPECT_EQ(doc.behind, std::set<std::string>{"a"});
    // Here a value that is not an object is an error, whereas under the motion key of a document
    // it is quietly dropped. The path is empty because the motion itself is the top of the text.
    for (const char* text : {"[]", "\"x\"", "1", "null"}) {
        try {
            EditDocument::MotionDoc::parse(text);
            ADD_FAILURE() << text;
        } catch (const DocumentError& e) {
            EXPECT_EQ(e.codingPath(), "") << text;
            EXPECT_EQ(e.description(), "motion isn't an object") << text;
        }
    }
    EXPECT_THROW(EditDocument::MotionDoc::parse("{"), DocumentError);

    // A motion document made in code with broken text cannot be written.
    EditDocument edit;
    // A motion made in code without any text counts as an empty object and can be written.
    edit.motion = EditDocument::MotionDoc();
    EXPECT_NE(edit.text().find(R"("motion":{},)"), std::string::npos);
    // Assigning the text does not check it. The check comes when the document is written, so
    // broken JSON throws there instead of ending up inside the output.
    edit.motion->json = "{oops";
    EXPECT_THROW(edit.text(), DocumentError);
}

TEST(EditDocument, TimelineQueries) {
    struct Case {
        const char* json;
        double duration;
        std::vector<double> starts;
    };
    // Without pieces the duration is the length, or 0 when that is negative or missing. With
    // pieces the length is ignored: 100 beside a piece from 1 to 3 gives 2. Each start is the sum
    // of the lengths before it, so lengths 2, 0.5 and 4 start at 0, 2 and 2.5 and end at 6.5. In
    // the backwards case 3 - 5 = -2 places the next piece at -2, and adding 1 gives -1.
    const Case cases[] = {
        {"{}", 0, {}},
        {R"({"length":12.5})", 12.5, {}},
        {R"({"length":-1})", 0, {}},
        {R"({"length":0})", 0, {}},
        {R"({"length":100,"pieces":[{"clip":"a","in":1,"out":3}]})", 2, {0}},
        {R"({"pieces":[{"clip":"a","in":1,"out":3},{"clip":"b","in":10,"out":10.5},{"clip":"c","in":0,"out":4}]})",
         6.5, {0, 2, 2.5}},
        // A backwards piece counts negatively; nothing clamps it.
        {R"({"pieces":[{"clip":"a","in":5,"out":3},{"clip":"b","in":0,"out":1}]})", -1, {0, -2}},
        // Items reaching past the last piece do not lengthen the video.
        {R"({"pieces":[{"clip":"a","in":0,"out":1}],"texts":[{"lines":[],"size":1,"top":0,"from":0,"to":9}]})", 1, {0}},
    };
    for (const auto& c : cases) {
        EditDocument doc = EditDocument::parse(c.json);
        // Plain equality is enough here because the numbers in these cases are exact in binary.
        EXPECT_EQ(doc.duration(), c.duration) << c.json;
        EXPECT_EQ(doc.pieceStarts(), c.starts) << c.json;
    }

    // The last start plus the last length is exactly the duration, in floating point too.
    EditDocument doc;
    // 0.1 and 0.37 are not exact in binary, so the lengths carry rounding errors and the order of
    // adding can change the last bit. The exact comparison below relies on duration and
    // pieceStarts adding the pieces in the same order, with out - in worked out first for each.
    for (int i = 0; i < 50; ++i) {
        EditDocument::Piece p;
        p.clip = "a";
        p.in = 0.1 * i;
        p.out = p.in + 0.37;
        doc.pieces.push_back(p);
    }
    auto starts = doc.pieceStarts();
    EXPECT_EQ(starts.back() + (doc.pieces.back().out - doc.pieces.back().in), doc.duration());
}

TEST(EditDocument, FullDocumentRoundTripsByteForByte) {
    // Every record and every optional key, in the writer's own form.
    const std::string text =
        R"({"audio":{"clipLevelLufs":-20,"fadeMs":12,"limiter":0.8,"sounds":[{"at":1,"dur":0.5,"fadeMs":20,"gainDb":-1,"sound":"whoosh"}],"targetLufs":-16,"tracks":[{"clip":"music","fadeMs":300,"from":0,"gainDb":-8,"srcIn":1,"to":3}]},)"
        R"("background":"blur",)"
        R"("broll":[{"backing":[{"color":"red","offset":[10],"tilt":4}],"border":{"color":"#fff","width":4},"box":{"h":400,"w":300,"x":10,"y":20},"clip":"b","crop":{"h":4,"w":3,"x":1,"y":2},"enter":{"delay":0.1,"dur":0.3,"kind":"pop"},"exit":{"dir":"left","kind":"slide"},"from":0.5,"glass":false,"grade":{"saturation":0},"layout":"pip","radius":24,"shadow":true,"shape":"blob","srcIn":0,"sticker":true,"tilt":-3,"to":2,"trail":2,"under":"dim","zoom":[1,1.2]}],)"
        R"("clips":{"0042":{"rotate":90},"b":{}},)"
        R"("cutouts":[{"from":1,"to":2},{"from":3,"person":false,"to":4}],)"
        R"("effects":[{"amount":0.5,"box":{"h":4,"w":3,"x":1,"y":2},"color":"red","count":3,"from":0,"kind":"glass","radius":36,"style":"film","to":1,"under":true}],)"
        R"("format":{"fps":25,"height":1280,"width":720},)"
        R"("frames":[{"background":"gradient:#f00,#00f@90","border":{"width":2},"box":{"h":1000,"w":1000,"x":40,"y":200},"cutout":false,"device":"phone","enter":{"dir":"up","kind":"slide"},"exit":{"kind":"fade"},"focus":[0.5,0.4],"from":0,"image":"p","opacity":0.9,"overBroll":false,"pattern":"dots","patternColor":"#0003","radius":10,"shadow":true,"shape":"arch","tilt":2,"to":2,"zoom":[1,1.1]}],)"
        R"("freezes":[{"cameraFrom":{"scale":1,"x":0,"y":0},"cameraTo":{"scale":1.1,"x":-10,"y":-20},"focusY":700,"from":2,"highlights":[{"at":2.2,"box":[1,2,3,4],"kind":"oval"},{"kind":"marker","near":[5,6],"words":"hello world"}],"photo":true,"pushIn":0.1,"still":{"clip":"0042","file":"still.png","t":2},"to":3}],)"
        R"("grade":{"bloom":0.2,"blur":1,"chroma":0.1,"contrast":1.1,"duotone":["#000","#fff"],"fade":0.1,"grain":0.1,"halation":0.2,"sharpen":0.5,"temperature":-0.2,"tint":0.1,"vignette":0.3},)"
        R"("graphics":{"html":"<p>hi<\/p>"},)"
        R"("length":4.5,)"
        R"("motion":{"core":2,"items":[{"behind":true,"id":"a","text":"<\/script>"},{"behind":"person","id":"b"}]},)"
        R"("motionBlur":4,)"
        R"("moves":[{"ease":"in","focus":[0.3],"from":0,"rot":[0,5],"to":2,"x":[0,0.1],"y":[0],"zoom":[1,2]}],)"
        R"("pieces":[{"clip":"0042","crop":{"h":1280,"w":720,"x":0,"y":0},"gainDb":-2,"grade":{"exposure":0.5,"tintAmount":0.25,"tintColor":"#ff2a2a"},"in":1,"out":3.5},{"clip":"p","in":0,"out":2}],)"
        R"("style":"clean",)"
        R"("texts":[{"delay":0.25,"from":0,"lines":["Hello","there"],"size":64,"to":2,"top":300}],)"
        R"("transitions":[{"at":2,"color":"white","dir":"up","dur":0.4,"kind":"flash","over":true}],)"
        R"("version":3})";
    EditDocument doc = EditDocument::parse(text);
    // The literal is already what the writer produces, so one misplaced key or differently printed
    // number fails the test. A new member has to be put into it at its alphabetical place.
    // Comparing bytes also shows that no key was lost in reading, which comparing two parsed
    // documents would not.
    EXPECT_EQ(doc.text(), text);
    EditDocument again = EditDocument::parse(doc.text());
    EXPECT_EQ(again, doc);
    EXPECT_EQ(again.text(), text);

    ASSERT_TRUE(doc.motion);
    EXPECT_EQ(doc.motion->core, 2);
    EXPECT_EQ(doc.motion->itemCount, 2);
    // Both ways of asking to be behind are present, true for a and a text for b.
    EXPECT_EQ(doc.motion->behind, (std::set<std::string>{"a", "b"}));
    // The pieces give 2.5 + 2 = 4.5. The length key holds the same number but plays no part while
    // there are pieces.
    EXPECT_EQ(doc.duration(), 4.5);

    // Copies are independent.
    EditDocument copy = doc;
    // One change goes into a list element and one into the motion, so the copy must own both its
    // pieces and its motion text. Either change alone makes the documents unequal.
    copy.pieces[0].clip = "other";
    copy.motion->json = "{}";
    EXPECT_EQ(doc.pieces[0].clip, "0042");
    EXPECT_NE(copy, doc);
}
