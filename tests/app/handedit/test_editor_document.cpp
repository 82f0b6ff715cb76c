/*
 * Builds the hand editor's document from small inline edits and checks the JSON that comes out,
 * along with the media addresses and content types used in it. An edit and a project go into
 * buildEditorDocument: the format becomes the canvas, pieces become slides with a clip layer, and
 * audio tracks become audio clips, with seconds turned into milliseconds. Clip lengths come from
 * the analysis records, so a test that needs them calls analyse before it builds. Each test makes
 * its own project and shares no state with the others.
 */
#include "HandEditFixture.h"

namespace kestrune::testing {
namespace {

TEST(EditorDocument, EmptyEditOffersEveryMediaFileAndNothingElse) {
    HandEditProject p = project({{"c1", "a.mov"}, {"c2", "b.JPG"}});
    const json doc = HandEdit::buildEditorDocument(json::object(), p);
    EXPECT_EQ(doc["version"], 1);
    // Without a format the canvas is upright, 1080 x 1920.
    EXPECT_EQ(doc["canvas"], json({{"version", 1}, {"width", 1080}, {"height", 1920}}));
    EXPECT_EQ(doc["slides"], json::array());
    EXPECT_EQ(doc["audioClips"], json::array());
    ASSERT_EQ(doc["uploadedAssets"].size(), 2u);
    // The asset's id is built from the clip's id, its time is the project's creation time, and the
    // type is found although the extension is in capitals.
    EXPECT_EQ(doc["uploadedAssets"][1], json({{"id", "kv-media-c2"},
                                               {"name", "b.JPG"},
                                               {"src", "kestrune-media://p1700000000/media/b.JPG"},
                                               {"mimeType", "image/jpeg"},
                                               {"createdAt", "2026-03-01T09:30:00Z"},
                                               {"source", "upload"}}));
    EXPECT_EQ(doc["designFormat"], json({{"kind", "video"}, {"label", "Video"}, {"categoryId", nullptr}}));
    EXPECT_FALSE(doc.contains("motionLibrary"));
    // Not an object at all reads as the empty edit.
    EXPECT_EQ(HandEdit::buildEditorDocument(json::array({1, 2}), p), doc);
}

TEST(EditorDocument, CanvasFromTheFormat) {
    HandEditProject p = project({});
    const struct {
        json format;
        int width, height;
    } cases[] = {
        {{{"w", 1920}, {"h", 1080}}, 1920, 1080},
        {{{"width", 720.9}}, 720, 1920},
        {{{"width", 640}, {"w", 1}, {"h", 360}}, 640, 360},
        {{{"width", "wide"}, {"height", true}}, 1080, 1920},
        {{{"width", 1e300}}, 1080, 1920},
    };
    // Each side is read on its own and keeps its default if it is missing, not a number or far out
    // of range. Fractions are cut, so 720.9 gives 720, and the long name wins over the short one,
    // so 640 beats 1.
    for (const auto& c : cases) {
        const json doc = HandEdit::buildEditorDocument({{"format", c.format}}, p);
        EXPECT_EQ(doc["canvas"]["width"], c.width) << c.format;
        EXPECT_EQ(doc["canvas"]["height"], c.height) << c.format;
    }
}

TEST(EditorDocument, SkippedPiecesKeepTheNumbersOfTheOthers) {
    HandEditProject p = project({{"c1", "a.mp4"}});
    // The second piece names a clip the project does not have, and the third is empty, from 4 to
    // 4; both are left out.
    const json edit = {{"pieces",
                        {{{"clip", "c1"}, {"in", 2}, {"out", 5}},
                         {{"clip", "c2"}, {"in", 0}, {"out", 1}},
                         {{"clip", "c1"}, {"in", 4}, {"out", 4}},
                         {{"clip", "c1"}, {"in", 7}, {"out", 7.5}}}}};
    const json doc = HandEdit::buildEditorDocument(edit, p);
    ASSERT_EQ(doc["slides"].size(), 2u);
    // Slide ids and labels count from 1 by the place in the edit, not among the slides kept, so
    // the second slide is number 4. That lets a slide be traced back to its piece.
    EXPECT_EQ(doc["slides"][0]["id"], "kv-piece-1");
    EXPECT_EQ(doc["slides"][0]["durationMs"], 3000);
    EXPECT_EQ(doc["slides"][0]["layers"][0]["id"], "kv-piece-1-clip");
    EXPECT_EQ(doc["slides"][1]["id"], "kv-piece-4");
    EXPECT_EQ(doc["slides"][1]["label"], "4");
    EXPECT_EQ(doc["slides"][1]["durationMs"], 500);
    // The pages follow the same selection. The second starts at 3 s, the length of the first piece
    // (5 - 2), as skipped pieces take no time.
    const auto pages = HandEdit::piecePages(edit, p.clipFiles());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].start, 0);
    EXPECT_EQ(pages[1].start, 3);
}

TEST(EditorDocument, ClipLayersOfVideosAndPictures) {
    HandEditProject p = project({{"v", "take.MOV"}, {"m", "clip.mkv"}, {"ph", "still.HEIC"}});
    // Only this clip gets an analysis, so the others show what is used without one.
    analyse(p, "v", 10);
    const json edit = {{"pieces",
                        {{{"clip", "v"}, {"in", 2.0004}, {"out", 12.5}},
                         {{"clip", "v"}, {"in", 1}, {"out", 2.0126}},
                         {{"clip", "m"}, {"in", 0}, {"out", 3}},
                         {{"clip", "ph"}, {"in", 0}, {"out", 2}}}}};
    const json slides = HandEdit::buildEditorDocument(edit, p)["slides"];
    const json& first = slides[0]["layers"][0];
    EXPECT_EQ(first["kind"], "image");
    EXPECT_EQ(first["mediaType"], "video");
    EXPECT_EQ(first["mediaMimeType"], "video/quicktime");
    // Times are rounded to the nearest millisecond: 2.0004 s gives 2000, and 2.0126 s further down
    // gives 2013.
    EXPECT_EQ(first["videoTrimStartMs"], 2000);
    // The larger of the analysed length and the piece's end is used: here 12.5 s beats 10 s, while
    // the second piece, ending at 2.0126 s, keeps 10000.
    EXPECT_EQ(first["videoDurationMs"], 12500);
    EXPECT_EQ(first["videoPlayheadMs"], 0);
    // This is the width of the default canvas, not the 1920 of the analysed picture.
    EXPECT_EQ(first["width"], 1080);
    EXPECT_EQ(first["fit"], "cover");
    EXPECT_EQ(first["kestruneLook"], json::object());
    EXPECT_EQ(slides[1]["layers"][0]["videoTrimEndMs"], 2013);
    EXPECT_EQ(slides[1]["layers"][0]["videoDurationMs"], 10000);
    EXPECT_EQ(slides[2]["layers"][0]["mediaMimeType"], "video/mp4");
    EXPECT_EQ(slides[2]["layers"][0]["videoDurationMs"], 3000);  // no analysis: the piece's out
    // A picture has no trim and no media type entry, although its piece has an in and an out.
    const json& still = slides[3]["layers"][0];
    EXPECT_EQ(still["mediaType"], "image");
    EXPECT_FALSE(still.contains("videoTrimStartMs"));
    EXPECT_FALSE(still.contains("mediaMimeType"));
}

TEST(EditorDocument, AudioClipsOfTheTracks) {
    HandEditProject p = project({{"v", "a.mp4"}, {"m", "music.m4a"}});
    analyse(p, "m", 30);
    const json edit = {
        {"pieces", {{{"clip", "v"}, {"in", 0}, {"out", 10}}}},
        {"audio",
         {{"tracks",
           {{{"clip", "m"}, {"auto", true}, {"from", 0}, {"to", 4}},
            {{"clip", "m"}, {"srcIn", 2}, {"from", 1}},
            {{"clip", "m"}, {"from", 0}, {"to", 2}, {"gainDb", 20}, {"fadeMs", 120}},
            {{"clip", "m"}, {"from", 0}, {"to", 2}, {"gainDb", -6}},
            {{"clip", "gone"}, {"from", 0}, {"to", 2}},
            {{"clip", "m"}, {"from", 3}, {"to", 3}}}}}}};
    const json clips = HandEdit::buildEditorDocument(edit, p)["audioClips"];
    // Of the six tracks, the automatic one, the one with an unknown clip and the one from 3 to 3
    // are left out. The rest keep their numbers, so the first clip is track 2.
    ASSERT_EQ(clips.size(), 3u);
    // The track has no end, so it runs to the end of the 10 s edit: from 1 s that is 9000 ms.
    // Starting 2000 ms into the music, it stops at 11000. Both fades are 300 ms when none is
    // given.
    EXPECT_EQ(clips[0], json({{"id", "kv-track-2"},
                              {"name", "music.m4a"},
                              {"src", "kestrune-media://p1700000000/media/music.m4a"},
                              {"startMs", 1000},
                              {"durationMs", 9000},
                              {"sourceDurationMs", 30000},
                              {"trimStartMs", 2000},
                              {"trimEndMs", 11000},
                              {"playbackRate", 1},
                              {"volume", 1},
                              {"fadeInMs", 300},
                              {"fadeOutMs", 300}}));
    // A gain of 20 dB would be a factor of 10, but the volume stops at 4.
    EXPECT_EQ(clips[1]["volume"], 4);
    EXPECT_EQ(clips[1]["fadeOutMs"], 120);
    // A gain of -6 dB is 10 to the power of -0.3, about 0.501.
    EXPECT_NEAR(clips[2]["volume"].get<double>(), 0.501, 0.001);
}

TEST(EditorDocument, MediaAddressesAndContentTypes) {
    // Only the last part of the path goes into the address, together with the project's name;
    // mediaFileName gets the file name back.
    const std::string address = HandEdit::mediaURL("p1700000000", "/x/media/my clip.mov");
    EXPECT_EQ(address, "kestrune-media://p1700000000/media/my%20clip.mov");
    const json value = address;
    EXPECT_EQ(HandEdit::mediaFileName(&value), "my clip.mov");
    // The characters #, ? and % would change how the address is read, so they are escaped, and é
    // becomes its two UTF-8 bytes, C3 and A9. The project's name is escaped too.
    const std::string odd = HandEdit::mediaURL("p 1", "/x/media/x#1?%é.mov");
    EXPECT_EQ(odd, "kestrune-media://p%201/media/x%231%3F%25%C3%A9.mov");
    const json oddValue = odd;
    EXPECT_EQ(HandEdit::mediaFileName(&oddValue), "x#1?%é.mov");
    // A broken escape such as %zz stays as written, and a query and a fragment are cut off. A
    // missing name, a bare space or a scheme in capitals gives no name at all.
    for (const auto& [text, name] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"kestrune-media://p/media/a%zz.mov", "a%zz.mov"},
             {"kestrune-media://p/media/a.mov?x=1#t", "a.mov"},
             {"kestrune-media://p", std::nullopt},
             {"kestrune-media://p/media/", std::nullopt},
             {"kestrune-media://p/media/a b.mov", std::nullopt},
             {"KESTRUNE-MEDIA://p/media/a.mov", std::nullopt}}) {
        const json v = text;
        EXPECT_EQ(HandEdit::mediaFileName(&v), name) << text;
    }
    const json other = "https://example.org/media/a.mov";
    EXPECT_EQ(HandEdit::mediaFileName(&other), std::nullopt);
    // The function takes a pointer, so a value that is no text and a member that is absent can
    // both be passed without a check beforehand, and both give no name.
    const json notString = 5;
    EXPECT_EQ(HandEdit::mediaFileName(&notString), std::nullopt);
    EXPECT_EQ(HandEdit::mediaFileName(nullptr), std::nullopt);
    // Capitals in the extension make no difference; an extension without a type of its own, or no
    // extension, gives the general binary type.
    const struct {
        const char* file;
        const char* type;
    } types[] = {{"a.JPG", "image/jpeg"}, {"a.heif", "application/octet-stream"}, {"a.m4v", "video/mp4"},
                 {"a.Mov", "video/quicktime"}, {"a.wav", "audio/wav"}, {"noext", "application/octet-stream"}};
    for (const auto& t : types) EXPECT_EQ(HandEdit::mimeType(t.file), t.type) << t.file;
}

}  // namespace
}  // namespace kestrune::testing
