// What the user did to graphics, texts and captions in the page, back in the edit's blocks, caption
// overrides and motion items.

#include "HandEditFixture.h"

#include <regex>

namespace kestrune::testing {
namespace {

using HandEditMotion::Page;

// Graphics and texts exist twice, as a block and as the item whose src names it. Captions have an
// override instead: the items k+1 and k+2 belong to copies[0] and copies[1] of k, so deleting or
// adding one shifts that numbering.
const json edit = json::parse(R"({
  "blocks":[{"id":"g1","type":"graphic","from":1,"to":3,"template":"lower-third",
             "fields":{"values":{"name":"Ada","role":"Chair"},"color":"red"}},
            {"id":"t1","type":"text","from":4,"to":5,"text":"Hello","font":"Sans"}],
  "captions":{"overrides":{"k":{"dStart":0.2,"copies":[{"style":"a"},{"style":"b"}]}}},
  "motion":{"items":[
     {"id":"g1","type":"graphic","start":1,"duration":2,"src":{"block":"g1"},
      "fields":{"template":"lower-third","values":{"name":"Ada","role":"Chair"},"color":"red"}},
     {"id":"t1","type":"text","start":4,"duration":1,"src":{"block":"t1"},"fields":{"text":"Hello","font":"Sans"}},
     {"id":"cap:k","type":"caption","start":4,"duration":1,"auto":true,"key":"k","src":{"caption":"k"},
      "fields":{"words":"so","style":"plain","size":60}},
     {"id":"cap:k+1","type":"caption","start":6,"duration":1,"auto":true,"key":"k+1","src":{"caption":"k"},
      "fields":{"words":"so","style":"a"}},
     {"id":"cap:k+2","type":"caption","start":7,"duration":1,"auto":true,"key":"k+2","src":{"caption":"k"},
      "fields":{"words":"so","style":"b"}}]}})");

// Two pages of 5 s. g1, t1 and cap:k start on the first, and the two caption copies, at 6 and 7 s,
// on the second. A layer's startTime counts from its page, so those two have 1 and 2.
std::vector<Page> opened() { return {{"p1", 0, 5, {}}, {"p2", 5, 5, {}}}; }

/// The pages as the page would hand them back unchanged.
std::vector<Page> asOpened() {
    // The layers come from the same function that fills the page, so whatever a test then alters
    // is the only difference the merge can find.
    std::vector<Page> pages = opened();
    const auto layers = HandEditMotion::layers(edit, pages);
    for (size_t i = 0; i < pages.size(); ++i) pages[i].layers = layers[i];
    return pages;
}

// The pointer refers into the page's layers and dangles once that page gains or loses one. It is
// null for an unknown id, which the tests don't check before using it.
json* find(std::vector<Page>& pages, const std::string& id) {
    for (Page& page : pages)
        for (json& layer : page.layers)
            if (layer["id"] == id) return &layer;
    return nullptr;
}
void drop(std::vector<Page>& pages, const std::string& id) {
    for (Page& page : pages)
        std::erase_if(page.layers, [&](const json& l) { return l["id"] == id; });
}
// Points into the edit passed in, so that edit has to outlive the pointer; the tests keep the
// merge result in a variable or use the pointer within one expression.
const json* item(const json& e, const std::string& id) {
    for (const json& i : e["motion"]["items"])
        if (i["id"] == id) return &i;
    return nullptr;
}

// Runs the merge against the pages as first opened, not against an earlier merge. An empty map
// means the cut has not changed and no time is converted.
HandEditMotion::MotionMerge merge(const std::vector<Page>& pages, const HandEditMotion::TimeMap& map = {}) {
    return HandEditMotion::mergeMotion(edit, opened(), pages, map);
}

TEST(MotionMerge, UntouchedPagesChangeNothing) {
    const auto result = merge(asOpened());
    EXPECT_FALSE(result.changed);
    EXPECT_TRUE(result.refusals.empty());
    EXPECT_TRUE(result.placedBlocks.empty());
    EXPECT_EQ(fileText(result.edit), fileText(edit));
    // Without motion there is nothing to take back.
    const json plain = {{"pieces", json::array()}};
    // The pages do carry layers here, but an edit without motion is returned as it is.
    EXPECT_EQ(HandEditMotion::mergeMotion(plain, opened(), asOpened(), {}).edit, plain);
}

TEST(MotionMerge, MovingAGraphic) {
    std::vector<Page> pages = asOpened();
    (*find(pages, "g1"))["x"] = 0.4;
    // A shift of 0.4 pixels is below the half pixel that counts as a move; 0.6 is above it.
    EXPECT_FALSE(merge(pages).changed);
    (*find(pages, "g1"))["x"] = 0.6;
    auto result = merge(pages);
    EXPECT_TRUE(result.changed);
    // The graphic had no box. Once moved it gets a complete one, with the unmoved sides taken from
    // the default band: (1920 - 480) / 2 = 720. Block and item must hold the same box.
    EXPECT_EQ(result.edit["blocks"][0]["box"], json({{"x", 0.6}, {"y", 720}, {"w", 1080}, {"h", 480}}));
    EXPECT_EQ((*item(result.edit, "g1"))["box"], result.edit["blocks"][0]["box"]);

    // Retiming by 0.4 ms changes nothing; moving it to the other slide always retimes it.
    pages = asOpened();
    (*find(pages, "g1"))["startTime"] = 1.0004;
    EXPECT_FALSE(merge(pages).changed);
    pages = asOpened();
    // Copied before the drop, which would leave the pointer from find dangling.
    json layer = *find(pages, "g1");
    drop(pages, "g1");
    layer["startTime"] = 0.5;
    pages[1].layers.push_back(layer);
    result = merge(pages);
    EXPECT_TRUE(result.changed);
    // placedBlocks names the blocks whose times this merge has set itself.
    EXPECT_EQ(result.placedBlocks, std::set<std::string>{"g1"});
    // 0.5 s into the page that starts at 5 s gives 5.5, and the length of 2 s puts the end at 7.5.
    EXPECT_EQ(result.edit["blocks"][0]["from"], 5.5);
    EXPECT_EQ(result.edit["blocks"][0]["to"], 7.5);
    EXPECT_EQ((*item(result.edit, "g1"))["start"], 5.5);
}

TEST(MotionMerge, DeletingOrHidingAGraphicRemovesItsBlock) {
    // A hidden layer and a missing one must have the same effect, on the block as well as on the
    // item.
    for (bool hide : {false, true}) {
        std::vector<Page> pages = asOpened();
        if (hide)
            (*find(pages, "t1"))["hidden"] = true;
        else
            drop(pages, "t1");
        const auto result = merge(pages);
        EXPECT_TRUE(result.changed);
        ASSERT_EQ(result.edit["blocks"].size(), 1u);
        EXPECT_EQ(result.edit["blocks"][0]["id"], "g1");
        EXPECT_EQ(item(result.edit, "t1"), nullptr);
    }
}

TEST(MotionMerge, ContentOfGraphicsAndTexts) {
    std::vector<Page> pages = asOpened();
    json& fields = (*find(pages, "g1"))["motion"]["fields"];
    fields["values"]["name"] = "Grace";
    // Keys missing from the layer must disappear from the block. Laying the new fields over the
    // old ones would keep role, color and font alive.
    fields["values"].erase("role");
    fields.erase("color");
    fields["size"] = 2;
    json& text = (*find(pages, "t1"))["motion"]["fields"];
    text["text"] = "Bye";
    text.erase("font");
    // A text block holds its fields next to its own id, from and to. A field called id must
    // therefore not reach the block, or it would lose its identity.
    text["id"] = "not this";
    const auto result = merge(pages);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.edit["blocks"][0]["fields"], json::parse(R"({"values":{"name":"Grace"},"size":2})"));
    EXPECT_EQ(result.edit["blocks"][1], json::parse(R"({"id":"t1","type":"text","from":4,"to":5,"text":"Bye"})"));
    // The item, unlike the block, takes the fields exactly as the page sent them, the stray id
    // included.
    EXPECT_EQ((*item(result.edit, "t1"))["fields"], text);
}

TEST(MotionMerge, StackingOrder) {
    std::vector<Page> pages = asOpened();
    // On one slide: tracks 3, 1 and a new layer without one become 3, 4 and 5.
    (*find(pages, "g1"))["motion"]["track"] = 3;
    (*find(pages, "t1"))["motion"]["track"] = 1;
    // Has no start, duration or box, so the merge must supply what the new block needs. Its id is
    // unknown to the edit, which marks it as added.
    json added = {{"kind", "motion"}, {"id", "new"}, {"motion", {{"type", "text"}, {"fields", {{"text", "N"}}}}}};
    pages[0].layers.push_back(added);
    // A new layer alone on a slide gets track 10.
    added["id"] = "alone";
    pages[1].layers.push_back(added);
    const auto result = merge(pages);
    // Each graphic must end up above the one before it: g1 keeps 3, t1 is raised from 1 to 3 + 1 =
    // 4, and the new text follows with 5.
    EXPECT_EQ(result.edit["blocks"][0]["track"], 3);
    EXPECT_EQ(result.edit["blocks"][1]["track"], 4);
    ASSERT_EQ(result.edit["blocks"].size(), 4u);
    EXPECT_EQ(result.edit["blocks"][2]["track"], 5);
    EXPECT_EQ(result.edit["blocks"][3]["track"], 10);
    // Without a startTime the new layer begins with its page, at 5 s.
    EXPECT_EQ(result.edit["blocks"][3]["from"], 5);
    EXPECT_EQ(result.edit["blocks"][3]["text"], "N");
    // The layer's own id is not used for the block. New blocks get b_ and six hex digits,
    // different for each one.
    const std::regex fresh("b_[0-9a-f]{6}");
    EXPECT_TRUE(std::regex_match(result.edit["blocks"][2]["id"].get<std::string>(), fresh));
    EXPECT_NE(result.edit["blocks"][2]["id"], result.edit["blocks"][3]["id"]);
    EXPECT_EQ(result.placedBlocks.size(), 2u);
    // An existing item without a track keeps having none.
    EXPECT_FALSE(item(merge(asOpened()).edit, "t1")->contains("track"));
}

TEST(MotionMerge, DuplicatingAGraphic) {
    std::vector<Page> pages = asOpened();
    json copy = *find(pages, "g1");
    // Only the id tells the copy from the original, as its src still names block g1. The merge
    // must go by the id, or it would overwrite g1.
    copy["id"] = "g1-copy";
    copy["motion"]["fields"]["values"]["name"] = "Lin";
    copy["startTime"] = 2.5;
    pages[1].layers.push_back(copy);
    const auto result = merge(pages);
    ASSERT_EQ(result.edit["blocks"].size(), 3u);
    json block = result.edit["blocks"][2];
    EXPECT_TRUE(std::regex_match(block["id"].get<std::string>(), std::regex("b_[0-9a-f]{6}")));
    // The template sits beside the fields in a block but among them in a layer, so it has to be
    // taken out here and stored on its own.
    EXPECT_EQ(block["fields"], json::parse(R"({"values":{"name":"Lin","role":"Chair"},"color":"red"})"));
    EXPECT_EQ(block["template"], "lower-third");
    // The copy starts 2.5 s into the page at 5 s and keeps the 2 s length of g1, so it runs from
    // 7.5 to 9.5 s.
    EXPECT_EQ(block["from"], 7.5);
    EXPECT_EQ(block["to"], 9.5);
    const json* added = item(result.edit, block["id"]);
    ASSERT_NE(added, nullptr);
    // The link must name the new block. Still pointing at g1, the next merge would mix up the two.
    EXPECT_EQ((*added)["src"], json({{"block", block["id"]}}));
    EXPECT_EQ((*added)["fields"], copy["motion"]["fields"]);
}

TEST(MotionMerge, CaptionTimingStyleAndSettings) {
    std::vector<Page> pages = asOpened();
    (*find(pages, "cap:k"))["startTime"] = 4.5;
    auto result = merge(pages);
    // Half a second later: dStart goes from 0.2 to 0.7, and dEnd from nothing to 0.5 because the
    // length stayed the same.
    EXPECT_EQ(result.edit["captions"]["overrides"]["k"]["dStart"], 0.7);
    EXPECT_EQ(result.edit["captions"]["overrides"]["k"]["dEnd"], 0.5);
    (*find(pages, "cap:k"))["startTime"] = 3.8;
    (*find(pages, "cap:k"))["duration"] = 1.2;
    result = merge(pages);
    // The caption now starts 0.2 s earlier than when opened, so 0.2 - 0.2 leaves no offset. It
    // ends at 3.8 + 1.2 = 5 s, as before. An offset of zero is removed, not written as 0.
    EXPECT_FALSE(result.edit["captions"]["overrides"]["k"].contains("dStart"));
    EXPECT_FALSE(result.edit["captions"]["overrides"]["k"].contains("dEnd"));

    pages = asOpened();
    json& fields = (*find(pages, "cap:k"))["motion"]["fields"];
    // Changes to words and cycle are passed over in silence: they neither count as a change nor
    // get reported.
    fields["words"] = "other words";
    fields["cycle"] = 3;
    EXPECT_FALSE(merge(pages).changed);
    EXPECT_TRUE(merge(pages).refusals.empty());
    fields["style"] = "bold";
    fields["font"] = "Serif";
    result = merge(pages);
    EXPECT_TRUE(result.changed);
    // One layer can be partly kept: the style goes into the edit while the font is reported and
    // left out of the item.
    EXPECT_EQ(result.refusals, std::set<std::string>{"caption settings other than the style and size"});
    EXPECT_EQ(result.edit["captions"]["overrides"]["k"]["style"], "bold");
    EXPECT_EQ((*item(result.edit, "cap:k"))["fields"]["style"], "bold");
    EXPECT_FALSE((*item(result.edit, "cap:k"))["fields"].contains("font"));

    // Hiding a caption's layer hides the caption.
    pages = asOpened();
    (*find(pages, "cap:k"))["hidden"] = true;
    result = merge(pages);
    EXPECT_EQ(result.edit["captions"]["overrides"]["k"]["hidden"], true);
    EXPECT_EQ(item(result.edit, "cap:k"), nullptr);
}

TEST(MotionMerge, CaptionCopiesAreRenumbered) {
    std::vector<Page> pages = asOpened();
    json copy = *find(pages, "cap:k+2");
    copy["id"] = "dup";
    copy["startTime"] = 4;
    // With k+1 gone and k+2 duplicated, two copies remain. They are numbered anew: the old k+2
    // becomes k+1 and the duplicate becomes k+2.
    drop(pages, "cap:k+1");
    pages[1].layers.push_back(copy);
    const auto result = merge(pages);
    EXPECT_TRUE(result.changed);
    const json& copies = result.edit["captions"]["overrides"]["k"]["copies"];
    ASSERT_EQ(copies.size(), 2u);
    // The settings must move with the number. The style "a" belonged to the deleted copy, so the
    // first entry is now "b".
    EXPECT_EQ(copies[0]["style"], "b");
    const json* renumbered = item(result.edit, "cap:k+1");
    ASSERT_NE(renumbered, nullptr);
    EXPECT_EQ((*renumbered)["key"], "k+1");
    // The old k+2 has a new key but must keep its time. The duplicate starts 4 s into the page at
    // 5 s, which makes 9.
    EXPECT_EQ((*renumbered)["start"], 7);
    const json* added = item(result.edit, "cap:k+2");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ((*added)["start"], 9);
    EXPECT_EQ((*added)["track"], 100);
    // The duplicate links to the caption k itself, not to the copy it was made from, and its page
    // id "dup" is not kept.
    EXPECT_EQ((*added)["src"], json({{"caption", "k"}}));
    EXPECT_EQ(item(result.edit, "dup"), nullptr);
}

TEST(MotionMerge, WhatCannotBeKept) {
    std::vector<Page> pages = asOpened();
    // Nothing ties this layer to a spoken caption, neither a key nor a src, so there is no
    // override to write it to.
    json caption = {{"kind", "motion"}, {"id", "c-new"}, {"motion", {{"type", "caption"}, {"fields", json::object()}}}};
    pages[0].layers.push_back(caption);
    // Two layers of one id: only the first counts.
    json twin = *find(pages, "t1");
    // If the twin counted, t1 would appear moved to x 500 on the second page.
    twin["x"] = 500;
    pages[1].layers.push_back(twin);
    json e = edit;
    // With the block missing, the new y of t1 has nowhere to go and must be reported. The merge is
    // called directly below because the helper would use the complete edit.
    e["blocks"].erase(1);  // t1's block is gone, but its item is still there
    (*find(pages, "t1"))["y"] = 3;
    const auto result = HandEditMotion::mergeMotion(e, opened(), pages, {});
    EXPECT_EQ(result.refusals, (std::set<std::string>{"captions added in the editor",
                                                       "changes to graphics that aren't in the edit any more"}));
}

TEST(MotionMerge, TheCutMovesUntouchedItems) {
    // The new cut drops the moment 1 s (and the graphic starting there); everything else moves 1 s earlier.
    const HandEditMotion::TimeMap map = [](double t) -> std::optional<double> {
        if (t < 2) return std::nullopt;
        return t - 1;
    };
    std::vector<Page> pages = asOpened();
    // The pages must describe the new cut as well: the first lasts 4 s now, so the second starts
    // at 4 s. The layers keep the times they were opened with, which shows they were not touched.
    pages[0].duration = 4;
    pages[1].start = 4;
    const auto result = merge(pages, map);
    // Items moved by the cut alone are not a change the user made to them, although the items in
    // the result do differ.
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(item(result.edit, "g1"), nullptr);
    EXPECT_EQ(result.edit["blocks"], edit["blocks"]);  // the block is left to the cut's retiming
    EXPECT_EQ((*item(result.edit, "t1"))["start"], 3);
    EXPECT_EQ((*item(result.edit, "cap:k"))["start"], 3);
    // The length of the new pages together, 4 + 5 s.
    EXPECT_EQ(result.edit["motion"]["duration"], 9);
}

TEST(MotionMerge, SharedRules) {
    // Values are rounded to hundredths, a value that is no number becomes 0, and a rotation of 0
    // is left out.
    EXPECT_EQ(HandEditMotion::geometry(json::parse(R"({"x":1.234,"y":"a","width":10.006,"height":5,"rotation":0})")),
              json::parse(R"({"x":1.23,"y":0,"w":10.01,"h":5})"));
    EXPECT_EQ(HandEditMotion::geometry(json::parse(R"({"rotation":12.346})"))["rotation"], 12.35);
    // A difference of exactly 0.5 is not yet a change, and missing values count as 0. The same
    // limit applies to the rotation, where 0.6 is enough.
    EXPECT_FALSE(HandEditMotion::geometryChanged(json::parse(R"({"x":1,"rotation":0.5})"), json::parse(R"({"x":1.5})")));
    EXPECT_TRUE(HandEditMotion::geometryChanged(json::parse(R"({"rotation":0.6})"), json::object()));
    const json blocks = json::parse(R"([{"id":"a","type":"text"},{"type":"graphic","template":"x","from":1},
        {"type":"graphic","template":"y","from":2.005}])");
    EXPECT_EQ(HandEditMotion::findBlock("a", json::object(), blocks), 0u);
    // When no block has the id, the type, template and start time are compared. The start at 2 s
    // is close enough to the block's 2.005 s.
    EXPECT_EQ(HandEditMotion::findBlock("z", json::parse(R"({"type":"graphic","start":2,"fields":{"template":"y"}})"), blocks),
              2u);
    // No template here, and the nearest start is 0.015 s away, so no block is found.
    EXPECT_EQ(HandEditMotion::findBlock("z", json::parse(R"({"type":"graphic","start":2.02})"), blocks), std::nullopt);
    std::set<std::string> used = {"b_000000"};
    // The new id is added to the set passed in, so that the next call with the same set cannot
    // return it again.
    const std::string id = HandEditMotion::newBlockId(used);
    EXPECT_TRUE(used.count(id));
    EXPECT_EQ(used.size(), 2u);
}

}  // namespace
}  // namespace kestrune::testing
