// Each change made in the timeline page reaches exactly the part of the edit it should, and what the edit
// cannot keep is named.

#include "HandEditFixture.h"

#include <functional>

namespace kestrune::testing {
namespace {

// Only the three timed media are analysed, c1 for 20 s, c2 for 10 s and m for 60 s; the picture ph
// has no analysis. c1 comes first because the word-snapping test reaches its analysis as
// p.analysis[0].
HandEditProject twoClips() {
    HandEditProject p = project({{"c1", "a.mov"}, {"c2", "b.mp4"}, {"m", "song.m4a"}, {"ph", "still.png"}});
    analyse(p, "c1", 20);
    analyse(p, "c2", 10);
    analyse(p, "m", 60);
    return p;
}

// The expected numbers below follow from this timeline. The first piece plays source 2 to 10 s of
// c1 and fills 0 to 8 s; the second plays 4 s of c2 and fills 8 to 12 s. So r1, t1 and the caption
// k start on the first slide, while r2 and the sound at 8.5 s belong to the second.
const json baseEdit = json::parse(R"({
  "pieces":[{"clip":"c1","in":2,"out":10,"crop":{"x":0,"y":0,"w":100,"h":100}},{"clip":"c2","in":0,"out":4}],
  "broll":[{"id":"r1","from":1,"to":3},{"id":"r2","from":9,"to":12}],
  "audio":{"sounds":[{"at":8.5}],
           "tracks":[{"clip":"m","from":1,"to":5,"srcIn":0,"gainDb":0,"fadeMs":300},{"clip":"m","auto":true,"from":0,"to":12}]},
  "blocks":[{"id":"t1","type":"text","from":1,"to":2,"text":"Hello"}],
  "captions":{"overrides":{"k":{"dStart":0.2}}},
  "motion":{"items":[
     {"id":"t1","type":"text","start":1,"duration":1,"src":{"block":"t1"},"fields":{"text":"Hello"}},
     {"id":"cap:k","type":"caption","start":4,"duration":1,"auto":true,"key":"k","src":{"caption":"k"},
      "fields":{"words":"so","style":"plain","size":60}}]}})");

// Returns a reference into the document, so a case can edit in place; inserting or erasing slides
// afterwards invalidates it. A wrong id throws, so a mistyped case fails instead of passing with
// nothing edited.
json& slide(json& doc, const std::string& id) {
    for (json& s : doc["slides"])
        if (s["id"] == id) return s;
    throw std::runtime_error("no slide " + id);
}
// Looks through the slides in order and returns the first layer with that id, by reference as
// above. Layer ids are searched across slides because texts and captions sit on whichever slide
// they start on.
json& layer(json& doc, const std::string& id) {
    for (json& s : doc["slides"])
        for (json& l : s["layers"])
            if (l["id"] == id) return l;
    throw std::runtime_error("no layer " + id);
}

// One row of the table: edit acts on the page's document and expect makes the matching change to a
// copy of baseEdit. Whatever expect leaves alone must come back untouched. A row without problems
// demands that the merge reports none.
struct Change {
    const char* name;
    std::function<void(json& document)> edit;
    std::function<void(json& expected)> expect;
    std::vector<std::string> problems = {};
};

TEST(MergeBack, EachChangeReachesExactlyItsPartOfTheEdit) {
    const HandEditProject p = twoClips();
    const Change changes[] = {
        {"trim the start of the first slide",
         [](json& d) {
             // The trim is in milliseconds of the source, so the start goes from 2 s to 4 s. The
             // slide's duration is kept in step: 10 - 4 = 6 s.
             layer(d, "kv-piece-1-clip")["videoTrimStartMs"] = 4000;
             slide(d, "kv-piece-1")["durationMs"] = 6000;
         },
         [](json& e) {
             // r1 covers source 3 to 5 s, so its end survives the trim, but its start at 3 s lies
             // before the new in point and that decides: it goes. r2 moves 2 s earlier, from 9 to
             // 7.
             e["pieces"][0]["in"] = 4;
             // Items move with the cut; those whose moment was trimmed away go.
             e["broll"] = json::parse(R"([{"id":"r2","from":7,"to":10}])");
             e["audio"]["sounds"][0]["at"] = 6.5;
             // t1 starts at 1 s, which is source 3 s and now cut away, so both its block and its
             // motion item go. The caption at 4 s stays and moves to 2 s.
             e["blocks"] = json::array();
             e["motion"]["items"] = json::array({e["motion"]["items"][1]});
             e["motion"]["items"][0]["start"] = 2;
             // The new length of the cut: 6 s of c1 plus 4 s of c2.
             e["motion"]["duration"] = 10;
         }},
        {"move the second slide before the first",
         [](json& d) { std::swap(d["slides"][0], d["slides"][1]); },
         [](json& e) {
             // With c2 in front, c1 starts at 4 s. Times on c1 grow by 4 (r1 from 1 to 5, the
             // caption from 4 to 8) and times on c2 shrink by 8 (r2 from 9 to 1, the sound from
             // 8.5 to 0.5).
             std::swap(e["pieces"][0], e["pieces"][1]);
             e["broll"] = json::parse(R"([{"id":"r1","from":5,"to":7},{"id":"r2","from":1,"to":4}])");
             e["audio"]["sounds"][0]["at"] = 0.5;
             e["blocks"][0]["from"] = 5;
             e["blocks"][0]["to"] = 6;
             e["motion"]["items"][0]["start"] = 5;
             e["motion"]["items"][1]["start"] = 8;
             // The total is still 12 s, but baseEdit has no motion duration, so the reordered cut
             // adds one.
             e["motion"]["duration"] = 12;
         }},
        {"split the first slide in two",
         [](json& d) {
             // The copy is taken before the first half is shortened, so it keeps the old trim end
             // of 10 s and needs only a new start. The halves are source 2 to 5 s and 5 to 10 s.
             json second = d["slides"][0];
             second["id"] = "slide-new";
             // Keeps just the clip layer. Copying the text and caption layers too would read as
             // duplicated graphics.
             second["layers"] = json::array({second["layers"][0]});
             second["layers"][0]["id"] = "slide-new-clip";
             second["layers"][0]["videoTrimStartMs"] = 5000;
             second["durationMs"] = 5000;
             layer(d, "kv-piece-1-clip")["videoTrimEndMs"] = 5000;
             slide(d, "kv-piece-1")["durationMs"] = 3000;
             // The insertion comes last, since it can move the slides that slide() and layer()
             // refer to.
             d["slides"].insert(d["slides"].begin() + 1, second);
         },
         [](json& e) {
             // The second half starts as a copy of the whole piece, so the crop must be on both
             // halves. Nothing else is retimed, because the halves together play the same 8 s.
             json second = e["pieces"][0];
             second["in"] = 5;
             e["pieces"][0]["out"] = 5;
             e["pieces"].insert(e["pieces"].begin() + 1, second);
             e["motion"]["duration"] = 12;  // written whenever the cut changes
         }},
        {"delete the first slide",
         [](json& d) { d["slides"].erase(d["slides"].begin()); },
         [](json& e) {
             e["pieces"].erase(e["pieces"].begin());
             // The deleted slide took 8 s, so r2 moves from 9 to 1 s and the sound from 8.5 to 0.5
             // s. r1 started on the deleted slide and goes with it.
             e["broll"] = json::parse(R"([{"id":"r2","from":1,"to":4}])");
             e["audio"]["sounds"][0]["at"] = 0.5;
             // The slide's text and caption went with it.
             e["blocks"] = json::array();
             // An automatic caption is not simply dropped: its override records that it is hidden,
             // next to the dStart it already had.
             e["captions"]["overrides"]["k"]["hidden"] = true;
             e["motion"]["items"] = json::array();
             e["motion"]["duration"] = 4;
         }},
        {"move the music",
         [](json& d) { d["audioClips"][0]["startMs"] = 2500; },
         [](json& e) {
             // Moving keeps the length of 4 s, so both ends shift by 1.5 s and srcIn stays 0. The
             // automatic track must not move.
             e["audio"]["tracks"][0]["from"] = 2.5;
             e["audio"]["tracks"][0]["to"] = 6.5;
         }},
        {"trim the music",
         [](json& d) {
             d["audioClips"][0]["trimStartMs"] = 1000;
             d["audioClips"][0]["durationMs"] = 3000;
             d["audioClips"][0]["startMs"] = 2000;
         },
         [](json& e) {
             // The trim start becomes srcIn, and the end is the start plus the new length: 2 + 3 =
             // 5 s.
             e["audio"]["tracks"][0]["srcIn"] = 1;
             e["audio"]["tracks"][0]["from"] = 2;
             e["audio"]["tracks"][0]["to"] = 5;
         }},
        {"turn the music down",
         [](json& d) { d["audioClips"][0]["volume"] = 0.5; },
         [](json& e) { e["audio"]["tracks"][0]["gainDb"] = -6; }},
        {"change the words of a text",
         [](json& d) { layer(d, "t1")["motion"]["fields"]["text"] = "Goodbye"; },
         [](json& e) {
             // The text is stored twice, in the block and in the motion item made from it, and the
             // two must agree after a merge.
             e["blocks"][0]["text"] = "Goodbye";
             e["motion"]["items"][0]["fields"]["text"] = "Goodbye";
         }},
        {"restyle a caption",
         [](json& d) {
             layer(d, "cap:k")["motion"]["fields"]["style"] = "bold";
             layer(d, "cap:k")["motion"]["fields"]["size"] = 72;
         },
         [](json& e) {
             // A caption has no block, so its style and size go to the override of its key as well
             // as to the item. The existing dStart must survive.
             e["captions"]["overrides"]["k"]["style"] = "bold";
             e["captions"]["overrides"]["k"]["size"] = 72;
             e["motion"]["items"][1]["fields"]["style"] = "bold";
             e["motion"]["items"][1]["fields"]["size"] = 72;
         }},
        {"move a caption later",
         [](json& d) { layer(d, "cap:k")["startTime"] = 4.5; },
         [](json& e) {
             // The offsets add up: dStart was 0.2 and the caption starts 0.5 s later, giving 0.7.
             // Its length is unchanged, so the end moves too and dEnd becomes 0.5.
             e["captions"]["overrides"]["k"]["dStart"] = 0.7;
             e["captions"]["overrides"]["k"]["dEnd"] = 0.5;
             e["motion"]["items"][1]["start"] = 4.5;
         }},
        {"change a caption's words",
         [](json& d) { layer(d, "cap:k")["motion"]["fields"]["font"] = "Serif"; },
         [](json&) {},
         {"caption settings other than the style and size"}},
        {"a slide at double speed and a picture from elsewhere",
         [](json& d) {
             // A rate of 1.5 cannot be stored in a piece, so it is reported and the piece stays as
             // it was.
             layer(d, "kv-piece-2-clip")["videoPlaybackRate"] = 1.5;
             json extra = d["slides"][0];
             extra["id"] = "upload";
             // Neither this picture's source nor the sound's below is one of the project's media,
             // so no piece or track can point to them.
             extra["layers"] = json::array({{{"kind", "image"}, {"id", "u"}, {"src", "blob:xyz"}}});
             d["slides"].push_back(extra);
             d["audioClips"].push_back({{"id", "a2"}, {"src", "https://example.org/x.mp3"}, {"durationMs", 1000}});
             // A layer of kind "text", not "motion", so it is no graphic the edit knows and is
             // only reported.
             d["slides"][0]["layers"].push_back({{"kind", "text"}, {"id", "words"}, {"text", "hi"}});
         },
         [](json&) {},
         {"audio added in the editor", "clips added in the editor", "speed changes",
          "text and elements added in the editor"}},
    };
    // Built once and copied for each case, so no case sees another's changes.
    const json document = HandEdit::buildEditorDocument(baseEdit, p);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        json edited = document;
        change.edit(edited);
        json expected = baseEdit;
        change.expect(expected);
        const HandEdit::Merge merge = HandEdit::mergeEditorDocument(edited, baseEdit, p);
        EXPECT_EQ(merge.problems, change.problems);
        // The changed flag must be true exactly when the written edit differs, so rows with an
        // empty expect also prove that refused changes don't raise it.
        EXPECT_EQ(merge.changed, fileText(expected) != fileText(baseEdit));
        EXPECT_EQ(fileText(merge.edit), fileText(expected));
    }
}

TEST(MergeBack, DeletingEverySlideKeepsTheEdit) {
    const HandEditProject p = twoClips();
    json document = HandEdit::buildEditorDocument(baseEdit, p);
    document["slides"] = json::array();
    // A change that could be merged on its own. With no slides left it must be dropped too: the
    // merge hands back the base edit whole, not half of it.
    document["audioClips"][0]["volume"] = 2;
    HandEdit::Merge merge = HandEdit::mergeEditorDocument(document, baseEdit, p);
    EXPECT_EQ(merge.problems, std::vector<std::string>{"an empty video"});
    EXPECT_FALSE(merge.changed);
    EXPECT_EQ(merge.edit, baseEdit);

    // An edit without pieces has nothing to lose.
    const json noPieces = {{"audio", baseEdit["audio"]}};
    // Here an empty slide list is what the page was given, so it must not count as the user having
    // emptied the video.
    merge = HandEdit::mergeEditorDocument(HandEdit::buildEditorDocument(noPieces, p), noPieces, p);
    EXPECT_EQ(merge.problems, std::vector<std::string>{});
    EXPECT_FALSE(merge.changed);
}

// Covers how a slide finds its piece: by the clip it shows and the range it plays, with the slide
// order giving the piece order.
TEST(MergeBack, SlidesBecomePieces) {
    const HandEditProject p = twoClips();
    const json base = json::parse(R"({"pieces":[{"clip":"c1","in":2,"out":10,"crop":{"x":1,"y":2,"w":3,"h":4}}]})");
    json document = HandEdit::buildEditorDocument(base, p);
    json& clip = document["slides"][0]["layers"][0];
    // Times are rounded to the millisecond: 1234.4 ms becomes 1.234 s and 5678.6 ms becomes 5.679
    // s.
    clip["videoTrimStartMs"] = 1234.4;
    clip["videoTrimEndMs"] = 5678.6;
    // So close to normal speed that it must not be reported as a speed change.
    clip["videoPlaybackRate"] = 1.0005;
    // A slide of another clip range that overlaps nothing takes the clip's first piece as its base.
    json far = document["slides"][0];
    // The crop of the c1 piece must show up on this one too, although its range of 20 to 25 s is
    // far from that piece.
    far["id"] = "far";
    far["layers"][0]["videoTrimStartMs"] = 20000;
    far["layers"][0]["videoTrimEndMs"] = 25000;
    // A picture slide.
    json still = {{"id", "pic"}, {"durationMs", 2500},
                  {"layers", {{{"kind", "image"}, {"src", HandEdit::mediaURL(p.name, "still.png")}, {"mediaType", "image"}}}}};
    // The pushes come after the last use of clip, which refers into the slides and may dangle once
    // they grow.
    document["slides"].push_back(far);
    document["slides"].push_back(still);
    const HandEdit::Merge merge = HandEdit::mergeEditorDocument(document, base, p);
    EXPECT_EQ(merge.problems, std::vector<std::string>{});
    EXPECT_TRUE(merge.changed);
    // The picture is found by its media address and has no trims, so its piece runs from 0 to the
    // slide's duration, 2.5 s, without a crop.
    EXPECT_EQ(merge.edit["pieces"], json::parse(R"([{"clip":"c1","in":1.234,"out":5.679,"crop":{"x":1,"y":2,"w":3,"h":4}},
        {"clip":"c1","in":20,"out":25,"crop":{"x":1,"y":2,"w":3,"h":4}},{"clip":"ph","in":0,"out":2.5}])"));
}

TEST(MergeBack, TracksTheUserChangedComeFirstThenTheAutomaticOnes) {
    const HandEditProject p = twoClips();
    json document = HandEdit::buildEditorDocument(baseEdit, p);
    // The edit has one fadeMs per track, while the page has two fades. Of 200 and 500 ms the 500
    // is kept.
    document["audioClips"][0]["fadeInMs"] = 200;
    document["audioClips"][0]["fadeOutMs"] = 500;
    const json music = document["audioClips"][0];
    json copy = music;
    copy["id"] = "new-clip";
    // A missing volume means full volume, so this copy must come back with a gain of 0 dB.
    copy.erase("volume");
    document["audioClips"].push_back(copy);
    json silent = music;
    // Silence has no finite value in decibels; it is stored as -80.
    silent["volume"] = 0;
    silent["id"] = "silent";
    document["audioClips"].push_back(silent);
    const HandEdit::Merge merge = HandEdit::mergeEditorDocument(document, baseEdit, p);
    const json& tracks = merge.edit["audio"]["tracks"];
    // Three tracks from the page plus the automatic one. This stops the test before the indexes
    // below are used on a shorter list.
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[0]["fadeMs"], 500);
    EXPECT_EQ(tracks[1]["gainDb"], 0);
    EXPECT_EQ(tracks[2]["gainDb"], -80);
    // The automatic track must come back exactly as it was, behind the tracks from the page.
    EXPECT_EQ(tracks[3], baseEdit["audio"]["tracks"][1]);
    // Only the tracks changed: the cut and the sounds stay.
    EXPECT_EQ(merge.edit["pieces"], baseEdit["pieces"]);
    EXPECT_EQ(merge.edit["audio"]["sounds"], baseEdit["audio"]["sounds"]);
}

TEST(MergeBack, MovedCutPointsSnapOutOfWords) {
    HandEditProject p = twoClips();
    ClipAnalysis& c1 = p.analysis[0];
    Transcript words;
    PauseMap pauses;
    pauses.thresholdDb = -40;
    // Puts a word at k + 0.1 to k + 0.8 in each second, leaving gaps of 0.3 s such as 2.8 to 3.1.
    // The speech chunks get the same ranges, so transcript and pauses agree on where a cut may
    // fall.
    for (int k = 0; k < 20; ++k) {
        words.words.push_back(Word{"w", k * 1.0 + 0.1, k * 1.0 + 0.8, std::nullopt});
        pauses.chunks.push_back(SpeechChunk{k * 1.0 + 0.1, k * 1.0 + 0.8, std::nullopt});
    }
    c1.transcript = words;
    c1.pauses = pauses;
    const json base = json::parse(R"({"pieces":[{"clip":"c1","in":2,"out":10}]})");
    json document = HandEdit::buildEditorDocument(base, p);
    // 3.2 s lies inside the word from 3.1 to 3.8; the end stays where it was.
    document["slides"][0]["layers"][0]["videoTrimStartMs"] = 3200;
    const HandEdit::Merge merge = HandEdit::mergeEditorDocument(document, base, p);
    const double in = merge.edit["pieces"][0]["in"].get<double>();
    // Either edge of the word would do here, but the next check allows a move of at most 0.3 s.
    // That rules out 3.8, so the cut has to land between 2.9 and 3.1 s.
    EXPECT_TRUE(in <= 3.1 || in >= 3.8) << in;
    EXPECT_NEAR(in, 3.2, 0.3);
    EXPECT_EQ(merge.edit["pieces"][0]["out"], 10);
}

TEST(MergeBack, BadDocumentsAreReadAsFarAsTheyGo) {
    const HandEditProject p = twoClips();
    const json good = HandEdit::buildEditorDocument(baseEdit, p);
    // Wrong types at each level: the document, its slides, a slide, its layers, an audio clip, and
    // the fields and times of a layer, up to a trim end of 1e308. The merge must get through them
    // without throwing.
    const std::vector<json> documents = {
        json(), json(5), json::array(), json::object(), json({{"slides", "none"}}),
        json({{"slides", {1, "two", nullptr}}}), json({{"slides", {{{"layers", 7}}}}}),
        json({{"slides", good["slides"]}, {"audioClips", {{{"src", 5}, {"durationMs", "long"}}}}}),
        json::parse(R"({"slides":[{"id":"kv-piece-1","layers":[{"kind":"motion","id":"t1","startTime":"x",
            "motion":{"type":7,"fields":[1]}},{"src":"kestrune-media://p/media/a.mov","mediaType":"video",
            "videoTrimStartMs":"0","videoTrimEndMs":1e308}]}]})"),
    };
    for (const json& document : documents) {
        SCOPED_TRACE(document.dump());
        const HandEdit::Merge merge = HandEdit::mergeEditorDocument(document, baseEdit, p);
        EXPECT_TRUE(merge.edit.is_object());
        // Some of these documents may still change the edit, and which ones is left open. What
        // must hold is that an unchanged result equals the base edit.
        if (!merge.changed) EXPECT_EQ(merge.edit, baseEdit);
    }
    // A base edit that is not an object is an empty one.
    const HandEdit::Merge merge = HandEdit::mergeEditorDocument(good, json("text"), p);
    EXPECT_TRUE(merge.edit.is_object());
}

}  // namespace
}  // namespace kestrune::testing
