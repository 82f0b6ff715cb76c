// Opening an edit in the timeline page and saving it untouched gives the edit back byte for byte, whatever the
// edit holds.

#include "HandEditFixture.h"

namespace kestrune::testing {
namespace {

// The edits below refer to clips by these four ids. They also use nofile and gone, which are not
// in this project, so those pieces and tracks point at no clip. An id renamed here has to be
// renamed in edits() too.
HandEditProject richProject() {
    HandEditProject p = project({{"c1", "take one.mov"}, {"c2", "b.mp4"}, {"ph", "still.heic"}, {"m", "song.m4a"}});
    analyse(p, "c1", 20);
    analyse(p, "c2", 8, 1080, 1920);
    // The picture has 0 where the other clips have a length, while one edit below cuts it from 0.5
    // to 3, well past that value.
    analyse(p, "ph", 0, 4032, 3024);
    analyse(p, "m", 60);
    return p;
}

/// Edits that use every part of the edit document the page is shown, and parts it is not.
std::vector<std::pair<std::string, json>> edits() {
    // The name of an entry only labels a failure. The values sit where a conversion could lose
    // something: 1.00049 s is 1000.49 ms, so a trip through whole milliseconds would bring back
    // 1.0, and the integers 5 and 7 must not return as 5.0 and 7.0. Other entries hold a piece of
    // no length (in 3, out 3), a bare string among the pieces, a piece with no clip, a null grade
    // value and unknown keys, which must keep both their content and their place in the list.
    return {
        {"empty", json::object()},
        {"plain cut", json::parse(R"({"format":{"width":1080,"height":1920},
            "pieces":[{"clip":"c1","in":1,"out":4},{"clip":"c2","in":0.5,"out":3.25}]})")},
        {"sub-millisecond points and integers", json::parse(R"({"pieces":[{"clip":"c1","in":1.00049,"out":4.2},
            {"clip":"c1","in":5,"out":7}]})")},
        {"pieces the page cannot show", json::parse(R"({"pieces":[{"clip":"c1","in":1,"out":4},
            {"clip":"nofile","in":0,"out":2},{"clip":"c2","in":3,"out":3},"junk",{"clip":"c2","in":0,"out":2},
            {"in":0,"out":1}]})")},
        {"picture with an offset", json::parse(R"({"pieces":[{"clip":"ph","in":0.5,"out":3},
            {"clip":"c1","in":0,"out":2}]})")},
        {"look and extras", json::parse(R"({"format":{"w":1920,"h":1080,"fps":30},
            "grade":{"exposure":0.3,"contrast":1.1,"duotone":["#102030","#ffeedd"],"grain":0.2},
            "pieces":[{"clip":"c1","in":2,"out":6,"crop":{"x":100,"y":50,"w":960,"h":540},"gainDb":-3,
                       "grade":{"saturation":0.8,"exposure":null},"rotate":90,"note":{"any":[1,2,3]}}],
            "moves":[{"from":0,"to":2,"zoom":[1,1.4],"ease":"out","focus":[0.3,0.6]}],
            "transitions":[{"at":4,"kind":"fade"}],"effects":[{"from":1,"to":3,"kind":"glow"}],
            "broll":[{"id":"r1","clip":"c2","from":0.5,"to":2}],"freezes":[{"at":1}],"texts":[{"from":0,"to":1,"text":"hi"}],
            "frames":[{"from":0,"to":4}],"cutouts":[{"from":1,"to":2}],"clips":{"c1":{"rotate":90}},
            "unknownTopLevel":{"deep":[{"x":1.5}]}})")},
        {"audio plan", json::parse(R"({"pieces":[{"clip":"c1","in":0,"out":10}],
            "audio":{"voice":{"lufs":-14},"sounds":[{"id":"s1","at":2,"name":"whoosh"}],
              "tracks":[{"clip":"m","auto":true,"from":0,"to":10},
                        {"clip":"m","srcIn":2,"from":1,"gainDb":20,"duck":true},
                        {"clip":"m","from":0,"to":3.2004,"gainDb":-7.77,"fadeMs":125.5},
                        {"clip":"gone","from":0,"to":2},
                        {"clip":"m","from":4,"to":4}]}})")},
        {"graphics and captions", json::parse(R"({"pieces":[{"clip":"c1","in":0,"out":5},{"clip":"c2","in":0,"out":4}],
            "blocks":[{"id":"g1","type":"graphic","from":1,"to":3,"template":"lower-third","fields":{"values":{"name":"Ada"}}},
                      {"id":"t1","type":"text","from":6,"to":8,"text":"Hello","box":{"x":10,"y":20,"w":300,"h":100}}],
            "captions":{"style":"bold","overrides":{"k1":{"dStart":0.2,"copies":[{"box":{"x":0,"y":0,"w":100,"h":50}}]}}},
            "motion":{"width":1080,"height":1920,"duration":9,"library":{"lower-third":{"html":"<div/>"}},
              "items":[{"id":"g1","type":"graphic","start":1,"duration":2,"src":{"block":"g1"},"track":2,
                        "fields":{"template":"lower-third","values":{"name":"Ada"}}},
                       {"id":"t1","type":"text","start":6,"duration":2,"box":{"x":10,"y":20,"w":300,"h":100},
                        "src":{"block":"t1"},"fields":{"text":"Hello"},"opacity":0.5},
                       {"id":"cap:k1","type":"caption","start":0.2,"duration":1.5,"auto":true,"key":"k1",
                        "src":{"caption":"k1"},"fields":{"words":"hi there","size":60,"style":"bold"},"v":2},
                       {"id":"cap:k1+1","type":"caption","start":4.5,"duration":1,"auto":true,"key":"k1+1",
                        "src":{"caption":"k1"},"fields":{"words":"hi there"}},
                       {"type":"caption","start":1}]}})")},
    };
}

/// What the page hands back when the user changed nothing: the document it was given, through JSON text.
json untouched(const json& document) { return json::parse(document.dump()); }

// Each edit goes through the same two steps as in use: a document is built from it, then merged
// back with the original edit at hand. The merge is given that original, so what the document does
// not carry can still be taken from there.
TEST(RoundTrip, UntouchedDocumentGivesTheEditBackByteForByte) {
    const HandEditProject p = richProject();
    for (const auto& [name, edit] : edits()) {
        // Names the edit in the output of a failed check, since the checks are shared by the whole
        // table.
        SCOPED_TRACE(name);
        const json document = HandEdit::buildEditorDocument(edit, p);
        // The edit and project must be the same ones the document was built from, otherwise
        // differences between them would count as changes by the user.
        const HandEdit::Merge merge = HandEdit::mergeEditorDocument(untouched(document), edit, p);
        // The flag is checked apart from the text, because a merge could report a change and still
        // produce an equal edit.
        EXPECT_FALSE(merge.changed);
        EXPECT_EQ(merge.problems, std::vector<std::string>{});
        // Text is compared instead of JSON values because the JSON library treats 1 and 1.0 as
        // equal, which would hide an integer that came back as a fraction.
        EXPECT_EQ(fileText(merge.edit), fileText(edit));
    }
}

}  // namespace
}  // namespace kestrune::testing
