/*
 * Checks how withPhotoFreezes turns the photos of an edit into freezes on the timeline. In the
 * first two tests a table row holds JSON that is parsed into a document and rewritten against
 * kMedia, and expectAdded then compares the result with the untouched original. Pieces get their
 * window from the lengths of the pieces before them, while b-roll brings its own. The last test
 * covers which files count as photos and that a second rewrite adds nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "KestruneCore/document/EditDocument.h"

using namespace kestrune;

namespace {

using Media = std::map<std::string, std::filesystem::path>;

// V is a video, P and Q are photos, S is a sound.
const Media kMedia = {
    {"V", "/p/media/V.mov"}, {"P", "/p/media/P.jpg"}, {"Q", "/p/media/IMG_Q.HEIC"}, {"S", "/p/media/S.m4a"}};

// Wraps a JSON array of pieces into a whole edit, for rows that need no other key. The list is
// pasted in as it stands, so it must already be valid JSON.
std::string pieces(const std::string& list) {
    return R"({"pieces":)" + list + "}";
}

// A freeze the rewrite should add: the photo's key in the media map and its window on the
// timeline, not in the piece's source time.
struct Expected {
    std::string clip;
    double from, to;
};

// The freezes the rewrite added after the document's own, checked as photo freezes of `expected`.
void expectAdded(const EditDocument& before, const EditDocument& after, const std::vector<Expected>& expected,
                 const std::string& label) {
    // A wrong count has to stop here, since the loops below index after.freezes by these sizes.
    // The assertion leaves only this helper, so the caller still runs its next case.
    ASSERT_EQ(after.freezes.size(), before.freezes.size() + expected.size()) << label;
    for (std::size_t i = 0; i < before.freezes.size(); ++i) EXPECT_EQ(after.freezes[i], before.freezes[i]) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Fields not set below keep their defaults, so an added freeze is expected to carry
        // nothing but clip, window and photo flag.
        EditDocument::Freeze want;
        want.still.clip = expected[i].clip;
        want.from = expected[i].from;
        want.to = expected[i].to;
        want.photo = true;
        EXPECT_EQ(after.freezes[before.freezes.size() + i], want) << label << " freeze " << i;
    }
    // Nothing else changes.
    EditDocument rest = after;
    // With the old freezes put back the copy must equal the original, so the check needs no list
    // of the other fields.
    rest.freezes = before.freezes;
    EXPECT_EQ(rest, before) << label;
}

}  // namespace

TEST(PhotoFreezes, PhotoPiecesBecomeFreezesAtTheirTimelineWindows) {
    struct Case {
        const char* label;
        std::string json;
        std::vector<Expected> added;
    };
    // Its still names a file and not a clip, so it covers no piece. It must stay first, with the
    // added freezes behind it.
    const std::string ownFreeze = R"({"still":{"file":"x.png"},"from":0,"to":1})";
    // Windows follow a running total of piece lengths: V takes 0 to 2, P with in 10 and out 13
    // takes 2 to 5, Q takes 5 to 6. A length of zero or less gives no freeze but still counts:
    // after 3 to 3 and 4 to 3 the total is -1, where the last P starts. A freeze at 2.0000005 is
    // 5e-7 off the piece's start and covers it; one at 2.00001 is 1e-5 off and does not.
    const Case cases[] = {
        {"video, photo, photo",
         R"({"freezes":[)" + ownFreeze +
             R"(],"pieces":[{"clip":"V","in":0,"out":2},{"clip":"P","in":10,"out":13},{"clip":"Q","in":0,"out":1}]})",
         {{"P", 2, 5}, {"Q", 5, 6}}},
        {"a photo piece of no length, or backwards",
         pieces(R"([{"clip":"P","in":3,"out":3},{"clip":"Q","in":4,"out":3},{"clip":"P","in":0,"out":1}])"),
         {{"P", -1, 0}}},
        {"clips that are not photos or not in the media map",
         pieces(R"([{"clip":"V","in":0,"out":2},{"clip":"S","in":0,"out":2},{"clip":"X","in":0,"out":2}])"), {}},
        // Covering freezes: photo true, the same still clip, from within 1e-6 of the piece's start.
        {"covered within a microsecond",
         R"({"pieces":[{"clip":"V","in":0,"out":2},{"clip":"P","in":0,"out":1}],)"
         R"("freezes":[{"still":{"clip":"P"},"from":2.0000005,"to":3,"photo":true}]})",
         {}},
        {"a covering freeze further off",
         R"({"pieces":[{"clip":"V","in":0,"out":2},{"clip":"P","in":0,"out":1}],)"
         R"("freezes":[{"still":{"clip":"P"},"from":2.00001,"to":3,"photo":true}]})",
         {{"P", 2, 3}}},
        {"a freeze without photo",
         R"({"pieces":[{"clip":"V","in":0,"out":2},{"clip":"P","in":0,"out":1}],)"
         R"("freezes":[{"still":{"clip":"P"},"from":2,"to":3}]})",
         {{"P", 2, 3}}},
        {"a freeze with photo false",
         R"({"pieces":[{"clip":"V","in":0,"out":2},{"clip":"P","in":0,"out":1}],)"
         R"("freezes":[{"still":{"clip":"P"},"from":2,"to":3,"photo":false}]})",
         {{"P", 2, 3}}},
        {"a photo freeze of a file only",
         R"({"pieces":[{"clip":"V","in":0,"out":2},{"clip":"P","in":0,"out":1}],)"
         R"("freezes":[{"still":{"file":"P"},"from":2,"to":3,"photo":true}]})",
         {{"P", 2, 3}}},
        {"a photo freeze of another clip",
         R"({"pieces":[{"clip":"P","in":0,"out":1}],"freezes":[{"still":{"clip":"Q"},"from":0,"to":1,"photo":true}]})",
         {{"P", 0, 1}}},
        // Only the freezes held on entry cover: the same photo twice in a row gets two freezes.
        {"the same photo twice", pieces(R"([{"clip":"P","in":0,"out":1},{"clip":"P","in":0,"out":1}])"),
         {{"P", 0, 1}, {"P", 1, 2}}},
    };
    for (const auto& c : cases) {
        EditDocument doc = EditDocument::parse(c.json);
        expectAdded(doc, doc.withPhotoFreezes(kMedia), c.added, c.label);
    }
}

TEST(PhotoFreezes, OnlyFullScreenPhotoBRollBecomesFreezes) {
    struct Case {
        const char* label;
        const char* broll;
        std::vector<Expected> added;
    };
    // A missing layout counts as full, while a box rules the freeze out even with layout full. The
    // window is taken as given: Q with srcIn 3 still freezes from 0.5 to 1.
    const Case cases[] = {
        {"layout full", R"([{"clip":"P","srcIn":0,"from":1,"to":2.5,"layout":"full"}])", {{"P", 1, 2.5}}},
        {"no layout", R"([{"clip":"Q","srcIn":3,"from":0.5,"to":1}])", {{"Q", 0.5, 1}}},
        {"pip", R"([{"clip":"P","srcIn":0,"from":1,"to":2,"layout":"pip"}])", {}},
        {"unknown layout", R"([{"clip":"P","srcIn":0,"from":1,"to":2,"layout":"huge"}])", {}},
        {"full with a box", R"([{"clip":"P","srcIn":0,"from":1,"to":2,"layout":"full","box":{"x":0,"y":0,"w":10,"h":10}}])",
         {}},
        {"empty window", R"([{"clip":"P","srcIn":0,"from":2,"to":2}])", {}},
        {"video", R"([{"clip":"V","srcIn":0,"from":1,"to":2}])", {}},
        {"not in media", R"([{"clip":"X","srcIn":0,"from":1,"to":2}])", {}},
        {"same clip and start twice",
         R"([{"clip":"P","srcIn":0,"from":1,"to":2},{"clip":"P","srcIn":0,"from":1,"to":3}])", {{"P", 1, 2}, {"P", 1, 3}}},
    };
    for (const auto& c : cases) {
        EditDocument doc = EditDocument::parse(std::string(R"({"broll":)") + c.broll + "}");
        expectAdded(doc, doc.withPhotoFreezes(kMedia), c.added, c.label);
    }

    // A b-roll is covered by a photo freeze at its own start; piece freezes come before b-roll freezes.
    EditDocument doc = EditDocument::parse(
        R"({"pieces":[{"clip":"V","in":0,"out":4},{"clip":"P","in":0,"out":2}],)"
        R"("broll":[{"clip":"Q","srcIn":0,"from":1,"to":2},{"clip":"P","srcIn":0,"from":3,"to":3.5}],)"
        R"("freezes":[{"still":{"clip":"P"},"from":3.0000001,"to":3.5,"photo":true}]})");
    // P as a piece starts at 4, after V, so the freeze near 3 covers only the b-roll P. Q comes
    // last although it starts at 1, because the order is by source and not by time.
    expectAdded(doc, doc.withPhotoFreezes(kMedia), {{"P", 4, 6}, {"Q", 1, 2}}, "mixed");
}

TEST(PhotoFreezes, MediaRulesAndIdempotence) {
    const std::string json =
        R"({"pieces":[{"clip":"V","in":0,"out":2},{"clip":"P","in":0,"out":3}],)"
        R"("broll":[{"clip":"Q","srcIn":0,"from":0.25,"to":1}]})";
    EditDocument doc = EditDocument::parse(json);

    // Without a media entry no clip is known to be a photo, so the document comes back unchanged.
    EXPECT_EQ(doc.withPhotoFreezes({}), doc);

    // Extensions count whatever their case; the name before it plays no part.
    for (const char* file : {"P.JPG", "P.Jpeg", "P.png", "P.tiff", "P.webp", "P.DNG", "P.gif", "P.heif"}) {
        // Q is left out of this map, so its b-roll adds nothing and the one freeze counted is P's.
        Media media = {{"P", std::filesystem::path("/m") / file}};
        EXPECT_EQ(doc.withPhotoFreezes(media).freezes.size(), 1u) << file;
    }
    for (const char* file : {"P.mov", "P.mp4", "P", "P.wav", "jpg"}) {
        // A file named just "jpg" has no extension, so it is no photo either.
        Media media = {{"P", std::filesystem::path("/m") / file}};
        EXPECT_TRUE(doc.withPhotoFreezes(media).freezes.empty()) << file;
    }

    EditDocument once = doc.withPhotoFreezes(kMedia);
    ASSERT_EQ(once.freezes.size(), 2u);
    // The freezes of the first run start exactly where the photos do, so they cover them in the
    // second.
    EXPECT_EQ(once.withPhotoFreezes(kMedia), once);
    EXPECT_EQ(once.withPhotoFreezes(kMedia).text(), once.text());

    // The new freezes are written as plain photo freezes.
    EXPECT_NE(once.text().find(R"("freezes":[{"from":2,"highlights":[],"photo":true,"still":{"clip":"P"},"to":5},)"
                               R"({"from":0.25,"highlights":[],"photo":true,"still":{"clip":"Q"},"to":1}])"),
              std::string::npos)
        << once.text();
}
