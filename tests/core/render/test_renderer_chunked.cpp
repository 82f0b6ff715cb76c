// The renderer driven by the chunked render: a generated project becomes one movie of its chunks and its
// mix, and a second render reuses every unchanged chunk.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <atomic>

#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/KeyFrameIndex.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/ChunkedRender.h"
#include "KestruneCore/render/Loudness.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"

using kestrune::Bitmap;
using kestrune::ChunkedReport;
using kestrune::EditDocument;
using kestrune::Renderer;
namespace ChunkedRender = kestrune::ChunkedRender;
using namespace kestrune::testing;

TEST(RendererChunked, ProjectRendersThroughChunksAndReusesThem) {
    MediaFixtures fx;
    const fs::path a = toneClip(fx, "red.mp4", "red", 440, 10, 3);
    const fs::path b = toneClip(fx, "blue.mp4", "blue", 660, 10, 3);
    EditDocument doc;
    doc.format = {96, 160, 10};
    doc.pieces = {{.clip = "a", .in = 0, .out = 2.5}, {.clip = "b", .in = 0.5, .out = 3}};
    doc.texts = {{.lines = {"One"}, .size = 20, .top = 30, .from = 0, .to = 2.5},
                 {.lines = {"Two"}, .size = 20, .top = 30, .from = 2.5, .to = 5}};
    const Renderer::Media media{{"a", a}, {"b", b}};
    const fs::path movie = fx.folder() / "chunked.mp4";
    const fs::path chunks = fx.folder() / "chunks";
    const ChunkedRender::Engines engines{.renderer = Renderer::factory(fx.folder())};

    const ChunkedReport first = ChunkedRender::render(engines, doc, media, movie, chunks, 1.0, 1000000, 2);
    EXPECT_GE(first.chunks, 2);
    EXPECT_EQ(first.rendered, first.chunks);
    const auto streams = probeStreams(movie);
    const auto video = streamOf(streams, "video");
    ASSERT_FALSE(video.is_null());
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 96);
    EXPECT_EQ(video["height"], 160);
    EXPECT_EQ(video["nb_read_frames"], "50");
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_transfer"], "bt709");
    EXPECT_EQ(video["color_space"], "bt709");
    const auto audio = streamOf(streams, "audio");
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 2);
    const kestrune::MonoAudio sound = kestrune::AudioDecoder::decode(movie, 48000);
    EXPECT_NEAR(kestrune::Loudness::integrated({sound.samples, sound.samples}, 48000), -14, 0.5);
    EXPECT_TRUE(near(at(kestrune::Frames::frame(movie, 1.0, std::nullopt), 48, 150), {255, 0, 0}, 40));
    EXPECT_TRUE(near(at(kestrune::Frames::frame(movie, 4.0, std::nullopt), 48, 150), {0, 0, 255}, 40));

    const ChunkedReport again = ChunkedRender::render(engines, doc, media, movie, chunks, 1.0, 1000000, 2);
    EXPECT_EQ(again.rendered, 0);
    EXPECT_EQ(again.reused, again.chunks);

    doc.texts[1].lines = {"Three"};
    const ChunkedReport edited = ChunkedRender::render(engines, doc, media, movie, chunks, 1.0, 1000000, 2);
    EXPECT_GE(edited.rendered, 1);
    EXPECT_LT(edited.rendered, edited.chunks) << "only the chunks under the changed caption";
}

namespace {
/// A lane's edit: a moving clip with key frames far apart and B-frames, cut into pieces out of order and
/// back again, a second clip between, and a caption over most of it.
struct LaneEdit {
    EditDocument doc;
    Renderer::Media media;
    fs::path other;  // the second clip
};

LaneEdit laneEdit(MediaFixtures& fx) {
    LaneEdit e;
    const fs::path moving = fx.make("moving.mp4", {"-f", "lavfi", "-i", "testsrc2=s=96x160:r=10:d=6", "-c:v",
                                                   "libx264", "-preset", "veryfast", "-g", "100", "-bf", "3",
                                                   "-pix_fmt", "yuv420p"});
    e.other = toneClip(fx, "blue.mp4", "blue", 660, 10, 6);
    e.doc.format = {96, 160, 10};
    e.doc.pieces = {{.clip = "m", .in = 0, .out = 1.5},
                    {.clip = "b", .in = 0, .out = 1},
                    {.clip = "m", .in = 1.5, .out = 3},
                    {.clip = "m", .in = 4, .out = 5}};
    e.doc.texts = {{.lines = {"Kept"}, .size = 20, .top = 30, .from = 0, .to = 4.5}};
    e.media = {{"m", moving}, {"b", e.other}};
    return e;
}
}  // namespace

TEST(RendererChunked, SpansRenderedOneAfterAnotherEqualFreshRenders) {
    // One renderer draws the spans of a chunked render's lane in turn and keeps its readers from one span to
    // the next (and from a piece to a later piece of the same clip); each span's movie must equal, frame for
    // frame, the movie of a renderer that draws that span alone.
    MediaFixtures fx;
    const LaneEdit edit = laneEdit(fx);
    const EditDocument& doc = edit.doc;
    const Renderer::Media& media = edit.media;
    const std::pair<double, double> spans[] = {{0, 1}, {1, 2.2}, {2.2, 3.5}, {3.5, 5}};
    Renderer lane(doc, media, fx.folder());
    for (const auto& [from, to] : spans) {
        kestrune::RenderOptions options;
        options.from = from;
        options.to = to;
        options.audio = false;
        const fs::path kept = fx.folder() / ("kept-" + std::to_string(from) + ".mp4");
        const fs::path fresh = fx.folder() / ("fresh-" + std::to_string(from) + ".mp4");
        lane.render(kept, options);
        Renderer(doc, media, fx.folder()).render(fresh, options);
        const int count = static_cast<int>(std::lround((to - from) * 10));
        const std::vector<Bitmap> a = allFrames(kept, count, 10), b = allFrames(fresh, count, 10);
        ASSERT_EQ(a.size(), static_cast<std::size_t>(count)) << from;
        ASSERT_EQ(b.size(), a.size()) << from;
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(sameUpToEncoder(a[i], b[i])) << "span " << from << " frame " << i;
    }
}

TEST(RendererChunked, ReadingAheadLeavesTheFramesAsTheyWere) {
    // A lane asks its renderer to read ahead before the render of its first span. Whatever was read ahead
    // (the span itself, a later time, another scale, nothing at all), the render draws what a renderer that
    // read nothing ahead draws; a source that cannot be opened fails the render with the same error.
    MediaFixtures fx;
    const LaneEdit edit = laneEdit(fx);
    const EditDocument& doc = edit.doc;
    const Renderer::Media& media = edit.media;
    struct Case {
        const char* what;
        double aheadFrom, aheadScale, from, to, scale;
    };
    const Case cases[] = {
        {"the span, inside a group of pictures", 2.2, 1.0, 2.2, 3.5, 1.0},
        {"the span at half scale", 2.6, 0.5, 2.6, 4.2, 0.5},
        {"a time after the span's start", 4.4, 1.0, 3.5, 5, 1.0},
        {"another scale", 1.0, 0.5, 1.0, 2.2, 1.0},
        {"after the edit's end", 9.0, 1.0, 0, 1.2, 1.0},
    };
    for (const Case& c : cases) {
        kestrune::RenderOptions ahead;
        ahead.from = c.aheadFrom;
        ahead.scale = c.aheadScale;
        kestrune::RenderOptions options;
        options.from = c.from;
        options.to = c.to;
        options.scale = c.scale;
        options.audio = false;
        const fs::path read = fx.folder() / "read-ahead.mp4";
        const fs::path fresh = fx.folder() / "fresh.mp4";
        Renderer lane(doc, media, fx.folder());
        lane.readAhead(ahead);
        lane.render(read, options);
        Renderer(doc, media, fx.folder()).render(fresh, options);
        const int count = static_cast<int>(std::lround((c.to - c.from) * 10));
        const std::vector<Bitmap> a = allFrames(read, count, 10), b = allFrames(fresh, count, 10);
        ASSERT_EQ(a.size(), static_cast<std::size_t>(count)) << c.what;
        ASSERT_EQ(b.size(), a.size()) << c.what;
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(sameUpToEncoder(a[i], b[i])) << c.what << ", frame " << i;
    }

    const Renderer::Media gone{{"m", fx.folder() / "gone.mp4"}, {"b", edit.other}};
    kestrune::RenderOptions options;
    options.from = 2.2;
    options.to = 3;
    options.audio = false;
    const auto failure = [&](bool readFirst) {
        Renderer lane(doc, gone, fx.folder());
        if (readFirst) lane.readAhead(options);
        try {
            lane.render(fx.folder() / "gone-out.mp4", options);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::string without = failure(false);
    EXPECT_NE(without, "no error");
    EXPECT_EQ(failure(true), without);
}

TEST(RendererChunked, AChangedPictureSourceRendersItsChunkAgain) {
    // Three chunks of one second at 10 fps: a windowed b-roll card of the halves clip over piece 0; a
    // full-screen b-roll with a layer frame over it that shows piece 1 (red for a second, then blue); a
    // freeze of the halves clip's frame. Each change below alters one chunk's pictures, and the movie made
    // from the chunk folder must show what a fresh renderer draws.
    MediaFixtures fx;
    const fs::path halves = fx.halvesClip(0);
    const fs::path redThenBlue =
        fx.make("red-then-blue.mp4", {"-f", "lavfi", "-i",
                                      "color=c=black:s=160x90:r=10:d=3,format=rgb24,"
                                      "geq=r='if(lt(T,1),255,0)':g=0:b='if(lt(T,1),0,255)'",
                                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const fs::path grey = fx.make("grey.mp4", {"-f", "lavfi", "-i", "color=c=gray:s=160x90:r=10:d=3", "-c:v",
                                               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const Renderer::Media media{{"card", halves}, {"still", halves}, {"speaker", redThenBlue}, {"main", grey}};
    EditDocument base;
    base.format = {96, 160, 10};
    base.pieces = {{.clip = "main", .in = 0, .out = 1}, {.clip = "speaker", .in = 0, .out = 1},
                   {.clip = "main", .in = 0, .out = 1}};
    base.broll = {{.clip = "card", .from = 0, .to = 1, .box = EditDocument::Rect{8, 20, 80, 45}},
                  {.clip = "main", .from = 1, .to = 2}};
    base.frames = {{.from = 1, .to = 2, .box = {16, 40, 64, 80}, .overBroll = true}};
    base.freezes = {{.still = {.clip = "still", .t = 0.5}, .from = 2, .to = 3,
                     .cameraFrom = EditDocument::Camera{8, 60, 0.5}, .cameraTo = EditDocument::Camera{8, 60, 0.5}}};
    // Where each chunk shows its picture: the card's and the still's left and right, the layer frame's middle.
    struct Probe {
        double t;
        int x, y;
    };
    const Probe probes[] = {{0.5, 20, 42}, {0.5, 76, 42}, {1.5, 48, 80}, {2.5, 20, 82}, {2.5, 76, 82}};

    struct Case {
        const char* change;
        std::function<void(EditDocument&)> apply;
        double t;  // the chunk whose pictures change
    };
    const Case cases[] = {
        {"the card's clip turned round", [](EditDocument& d) { d.clips["card"].rotate = 180; }, 0.5},
        {"the piece inside the layer frame slipped", [](EditDocument& d) { d.pieces[1].in = 1, d.pieces[1].out = 2; }, 1.5},
        {"the freeze's clip turned round", [](EditDocument& d) { d.clips["still"].rotate = 180; }, 2.5},
    };
    const fs::path chunks = fx.folder() / "chunks";
    const fs::path movie = fx.folder() / "movie.mp4";
    const ChunkedRender::Engines engines{
        .renderer = Renderer::factory(fx.folder()),
        .voice = [](const EditDocument& doc, const Renderer::Media&) {
            return ChunkedRender::Voice{std::vector<float>(static_cast<std::size_t>(doc.duration() * 48000)), -70};
        }};
    ChunkedRender::render(engines, base, media, movie, chunks, 1.0, 1000000, 1);
    const fs::path baseChunks = fx.folder() / "base-chunks";
    fs::copy(chunks, baseChunks);
    for (const Case& c : cases) {
        fs::remove_all(chunks);
        fs::copy(baseChunks, chunks);
        EditDocument doc = base;
        c.apply(doc);
        const ChunkedReport report = ChunkedRender::render(engines, doc, media, movie, chunks, 1.0, 1000000, 1);
        EXPECT_EQ(report.rendered, 1) << c.change;
        Renderer fresh(doc, media, fx.folder());
        Renderer before(base, media, fx.folder());
        const Bitmap earlier = before.frame(c.t, 1.0);
        std::map<double, std::pair<Bitmap, Bitmap>> frames;  // by time: the fresh renderer's and the movie's
        for (const double t : {0.5, 1.5, 2.5})
            frames.emplace(t, std::pair{fresh.frame(t, 1.0), kestrune::Frames::frame(movie, t, std::nullopt)});
        bool changed = false;
        for (const Probe& p : probes) {
            const auto& [want, got] = frames.at(p.t);
            if (p.t == c.t) changed |= !near(at(want, p.x, p.y), at(earlier, p.x, p.y), 60);
            EXPECT_TRUE(near(at(got, p.x, p.y), at(want, p.x, p.y), 40))
                << c.change << " at " << p.t << " s, " << p.x << ", " << p.y;
        }
        EXPECT_TRUE(changed) << c.change << " shows no other picture";
    }
}

TEST(RendererChunked, ReusedVoiceTrackSoundsAsAFullRender) {
    // A caption change reuses the voice track, a piece's new time mixes it again; either way the movie's
    // sound is, sample for sample, what a render into an empty chunk folder gives.
    MediaFixtures fx;
    const fs::path a = toneClip(fx, "red.mp4", "red", 440, 10, 3);
    const fs::path b = toneClip(fx, "blue.mp4", "blue", 660, 10, 3);
    EditDocument doc;
    doc.format = {96, 160, 10};
    doc.pieces = {{.clip = "a", .in = 0, .out = 2.5}, {.clip = "b", .in = 0.5, .out = 3}};
    doc.texts = {{.lines = {"One"}, .size = 20, .top = 30, .from = 0, .to = 2.5}};
    doc.audio.sounds = {{.sound = "pop", .at = 1.0}};
    const Renderer::Media media{{"a", a}, {"b", b}};
    int mixes = 0;
    const ChunkedRender::Engines engines{
        .renderer = Renderer::factory(fx.folder()),
        .voice = [&mixes](const EditDocument& d, const Renderer::Media& m) {
            ++mixes;
            return ChunkedRender::builtVoice(d, m);
        }};
    const fs::path chunks = fx.folder() / "chunks";
    const auto sound = [&](const EditDocument& d, const fs::path& folder, const std::string& name) {
        const fs::path movie = fx.folder() / name;
        ChunkedRender::render(engines, d, media, movie, folder, 1.0, 1000000, 2);
        return kestrune::AudioDecoder::decode(movie, 48000).samples;
    };
    const std::vector<float> first = sound(doc, chunks, "first.mp4");
    ASSERT_EQ(mixes, 1);

    EditDocument captioned = doc;
    captioned.texts[0].lines = {"Two"};
    const std::vector<float> reused = sound(captioned, chunks, "reused.mp4");
    EXPECT_EQ(mixes, 1) << "a caption is not heard";
    const std::vector<float> full = sound(captioned, fx.folder() / "empty-1", "full.mp4");
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(reused, full);
    EXPECT_EQ(reused, first);

    EditDocument moved = captioned;
    moved.pieces[1].in = 0;
    const std::vector<float> remixed = sound(moved, chunks, "remixed.mp4");
    EXPECT_EQ(mixes, 3);
    EXPECT_EQ(remixed, sound(moved, fx.folder() / "empty-2", "moved-full.mp4"));
    EXPECT_NE(remixed, first);
}

TEST(RendererChunked, AChunkThatStartsAtAKeyFrameShowsEveryPictureInItsPlace) {
    // Source picture n is a flat grey of limited-range luma 16 + 7 (n mod 30), with B-frames and a key frame
    // every 25 pictures. The piece shows picture f + 3 at output frame f: the cut between its runs moves from
    // frame 90 to frame 97, where picture 100 (a key frame) is shown, and every picture must still be the
    // one of its time, on both sides of the cut and after a caption changed the second chunk alone.
    MediaFixtures fx;
    const fs::path numbered =
        fx.make("numbered-long.mp4",
                {"-f", "lavfi", "-i",
                 "nullsrc=s=96x160:r=10:d=12,format=yuv420p,geq=lum='16+7*mod(N,30)':cb=128:cr=128", "-c:v",
                 "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-sc_threshold", "0", "-pix_fmt",
                 "yuv420p"});
    EditDocument doc;
    doc.format = {96, 160, 10};
    doc.pieces = {{.clip = "n", .in = 0.3, .out = 11.3}};
    const Renderer::Media media{{"n", numbered}};
    const fs::path chunks = fx.folder() / "chunks";
    const ChunkedRender::Engines engines{.renderer = Renderer::factory(fx.folder())};
    const auto expectPictures = [&](const fs::path& movie, const char* what) {
        const std::vector<Bitmap> frames = allFrames(movie, 110, 10);
        ASSERT_EQ(frames.size(), 110u) << what;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const int luma = 16 + 7 * static_cast<int>((f + 3) % 30);
            const std::uint8_t* p = frames[f].pixel(10, 10);  // above where the caption lies
            EXPECT_NEAR(p[1], (luma - 16) * 255.0 / 219.0, 4) << what << " frame " << f;
        }
    };

    EXPECT_EQ(ChunkedRender::plan(doc, {{"n", kestrune::KeyFrameIndex::times(numbered)}}),
              (std::vector<ChunkedRender::Chunk>{{0, 97}, {97, 110}}));
    const fs::path first = fx.folder() / "first.mp4";
    const ChunkedReport full = ChunkedRender::render(engines, doc, media, first, chunks, 1.0, 1000000, 2);
    EXPECT_EQ(full.chunks, 2);
    expectPictures(first, "first render");

    doc.texts = {{.lines = {"Late"}, .size = 20, .top = 120, .from = 10.0, .to = 11.0}};
    const fs::path again = fx.folder() / "again.mp4";
    const ChunkedReport edited = ChunkedRender::render(engines, doc, media, again, chunks, 1.0, 1000000, 2);
    EXPECT_EQ(edited.rendered, 1);
    expectPictures(again, "after the caption");
}

TEST(RendererChunked, AnAbandonedRenderEndsWithinAFrameAndKeepsNothingItWasWriting) {
    // A program that quits mid-render abandons it: the chunks being drawn end at the next frame rather than
    // being finished, and no chunk, half-written file or movie is left; the next render makes every chunk.
    MediaFixtures fx;
    const LaneEdit edit = laneEdit(fx);
    const fs::path movie = fx.folder() / "abandoned.mp4";
    const fs::path chunks = fx.folder() / "chunks";
    std::atomic<int> asked{0};
    ChunkedRender::Engines engines{.renderer = Renderer::factory(fx.folder()),
                                   .abandoned = [&asked] { return ++asked > 4; }};
    try {
        ChunkedRender::render(engines, edit.doc, edit.media, movie, chunks, 1.0, 1000000, 2);
        FAIL() << "the abandoned render ended as if whole";
    } catch (const kestrune::RenderError& e) {
        EXPECT_STREQ(e.what(), "the render was stopped");
    }
    // Every lane asks once more, at most, after the answer turned.
    EXPECT_LE(asked.load(), 4 + 2 * 2);
    EXPECT_FALSE(fs::exists(movie));
    std::vector<std::string> left;
    if (fs::exists(chunks))
        for (const auto& entry : fs::recursive_directory_iterator(chunks))
            if (const std::string name = entry.path().filename(); name.find(".mp4") != std::string::npos ||
                                                                  name.find(".part") != std::string::npos)
                left.push_back(name);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);

    engines.abandoned = {};
    const ChunkedReport whole = ChunkedRender::render(engines, edit.doc, edit.media, movie, chunks, 1.0, 1000000, 2);
    EXPECT_EQ(whole.rendered, whole.chunks);
    EXPECT_EQ(streamOf(probeStreams(movie), "video")["nb_read_frames"], "50");
}
