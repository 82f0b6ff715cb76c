// Movies written by the render loop, probed with ffprobe and read back: codec by size, size, frame count,
// colour tags, sound; the report, progress and trace; picture and sound in step.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"
#include "tests/support/core/FileSizeLimit.h"

using kestrune::Bitmap;
using kestrune::EditDocument;
using kestrune::RenderOptions;
using kestrune::RenderReport;
using kestrune::Renderer;
using namespace kestrune::testing;

namespace {

// Short made-up edits go through the whole renderer into movie files, and the checks then work on
// what comes out: the file's streams, pictures and sound, the returned report, the progress values
// and the trace on stderr. A test builds an EditDocument and a map from clip names to files, hands
// both to a Renderer with the fixture's folder, and calls render. Several tests reuse one movie
// path for more than one render, so a movie has to be probed or decoded before the next render to
// that path. KV_TRACE and the capture of stderr belong to the whole process, so they are switched
// on just around the render they watch and undone before the results are judged.
class RendererMovie : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so movies and clips are made anew and
    // tests do not depend on each other's order.
    MediaFixtures fx;

    /// Two clips cut together (1.2 s of a red clip from 0.3 s in, then 0.8 s of a blue one) with a caption.
    std::pair<EditDocument, Renderer::Media> twoClips() {
        const fs::path a = toneClip(fx, "red.mp4", "red", 440, 10, 2);
        const fs::path b = toneClip(fx, "blue.mp4", "blue", 660, 10, 2);
        EditDocument doc;
        doc.format = {96, 160, 10};
        // The pieces last 1.5 - 0.3 = 1.2 s and 0.8 s, so the edit is 2.0 s long, has 20 frames at
        // 10 fps and cuts at 1.2 s. Tests that change pieces[1].out move the end but leave the cut
        // where it is.
        doc.pieces = {{.clip = "a", .in = 0.3, .out = 1.5}, {.clip = "b", .in = 0, .out = 0.8}};
        doc.texts = {{.lines = {"Hi"}, .size = 20, .top = 20, .from = 0.5, .to = 1.8}};
        return {doc, {{"a", a}, {"b", b}}};
    }
};

}  // namespace

TEST_F(RendererMovie, TwoClipEditBecomesAnH264MovieWithItsSound) {
    auto [doc, media] = twoClips();
    Renderer renderer(doc, media, fx.folder());
    const fs::path movie = fx.folder() / "edit.mp4";
    const RenderReport report = renderer.render(movie, RenderOptions{});
    EXPECT_EQ(report.frames, 20);
    EXPECT_DOUBLE_EQ(report.seconds, 2.0);
    for (const char* stage : {"voice", "encoderWait", "overlayWait", "composeRender"})
        EXPECT_TRUE(report.stageSeconds.contains(stage)) << stage;
    EXPECT_NEAR(report.lufs, -14, 0.6);
    EXPECT_TRUE(report.clipGainsDb.contains("a"));

    const auto streams = probeStreams(movie);
    const auto video = streamOf(streams, "video");
    // An ASSERT, because the checks below index into the stream's fields and mean nothing without
    // one.
    ASSERT_FALSE(video.is_null());
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_EQ(video["width"], 96);
    EXPECT_EQ(video["height"], 160);
    // ffprobe gives counts and rates such as nb_read_frames and sample_rate as strings but width,
    // height and channels as numbers, so the expected values differ in type.
    EXPECT_EQ(video["nb_read_frames"], "20");
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_transfer"], "bt709");
    EXPECT_EQ(video["color_space"], "bt709");
    // Without B-frames the pictures are stored in the order they are shown.
    EXPECT_EQ(video["has_b_frames"], 0);
    const auto audio = streamOf(streams, "audio");
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 2);

    // The cut: red before 1.2 s, blue after.
    EXPECT_TRUE(near(at(kestrune::Frames::frame(movie, 0.3, std::nullopt), 48, 150), {255, 0, 0}, 40));
    // 1.5 s is 0.3 s into the blue piece, while the caption is still up. Row 150 of 160 lies far
    // below the caption near the top, so its letters cannot colour the pixel. The tolerance of 40
    // leaves room for the loss in two encodings and the colour conversion.
    EXPECT_TRUE(near(at(kestrune::Frames::frame(movie, 1.5, std::nullopt), 48, 150), {0, 0, 255}, 40));
}

TEST_F(RendererMovie, CodecFollowsThePictureSize) {
    struct Case {
        std::int64_t width, height;
        const char* codec;
    };
    // Both sizes have a longest side of 1920, so that side alone cannot decide the codec: 1920 x
    // 1088 is 2,088,960 pixels and stays h264, 1440 x 1920 is 2,764,800 and becomes hevc.
    const Case cases[] = {{1920, 1088, "h264"}, {1440, 1920, "hevc"}};
    for (const Case& c : cases) {
        EditDocument doc;
        doc.format = {c.width, c.height, 10};
        // With no pieces and no media, the length alone sets the span: 0.2 s at 10 fps gives the 2
        // frames checked below.
        doc.length = 0.2;
        Renderer renderer(doc, {}, fx.folder());
        const fs::path movie = fx.folder() / "size.mp4";
        RenderOptions options;
        options.audio = false;
        options.bitrate = 2000000;
        renderer.render(movie, options);
        const auto video = streamOf(probeStreams(movie), "video");
        ASSERT_FALSE(video.is_null()) << c.codec;
        EXPECT_EQ(video["codec_name"], c.codec);
        EXPECT_EQ(video["width"], c.width);
        EXPECT_EQ(video["height"], c.height);
        EXPECT_EQ(video["nb_read_frames"], "2");
        EXPECT_EQ(video["color_primaries"], "bt709");
    }
}

TEST_F(RendererMovie, SpanAudioOffProgressAndTrace) {
    auto [doc, media] = twoClips();
    doc.texts.clear();
    doc.pieces[1].out = 1.9;  // 3.1 s: 31 frames
    Renderer renderer(doc, media, fx.folder());
    const fs::path movie = fx.folder() / "span.mp4";
    RenderOptions options;
    options.audio = false;
    std::vector<double> progress;
    ::setenv("KV_TRACE", "", 1);
    ::testing::internal::CaptureStderr();
    // The trace is written to stderr, so the render has to run between the start of the capture
    // and the call that collects it.
    const RenderReport report = renderer.render(movie, options, [&](double f) { progress.push_back(f); });
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ::unsetenv("KV_TRACE");
    EXPECT_EQ(report.frames, 31);
    // Progress comes at frames 0, 15 and 30 of 31 and once more as 1.0 at the end. The doubles are
    // compared exactly, so a change to the reporting interval or to the way the fraction is worked
    // out shows up here.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 15.0 / 31, 30.0 / 31, 1.0}));
    // With sound off nothing is measured, so the loudness, the limiter count and the clip gains
    // stay at their zero or empty values although the clips have sound.
    EXPECT_EQ(report.lufs, 0);
    EXPECT_EQ(report.limiterTouched, 0);
    EXPECT_TRUE(report.clipGainsDb.empty());
    // Searching for both lines as one string also checks that nothing is traced between the first
    // two frames.
    EXPECT_NE(trace.find("[render] f0\n[render] f1\n"), std::string::npos);
    EXPECT_NE(trace.find("[render] f30\n"), std::string::npos);
    EXPECT_TRUE(streamOf(probeStreams(movie), "audio").is_null());

    ::testing::internal::CaptureStderr();
    options.from = 2.5;
    options.to = 2.0;  // before from: nothing
    const RenderReport empty = renderer.render(movie, options);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no trace without KV_TRACE or -trace";
    EXPECT_EQ(empty.frames, 0);
    EXPECT_EQ(empty.seconds, 0);
    // A span without frames ends before any drawing stage is timed, and "voice" is the one entry
    // left, even with sound off.
    EXPECT_EQ(empty.stageSeconds.size(), 1u);
    EXPECT_TRUE(empty.stageSeconds.contains("voice"));
    // The first render left a movie at this path; an empty span must not leave the path without a
    // file.
    EXPECT_TRUE(fs::exists(movie));

    options.from = 1.0;
    options.to = 99;  // ends at the edit's end
    options.scale = 0.5;
    const RenderReport tail = renderer.render(movie, options);
    // The end is cut back from 99 to 3.1 s, so 3.1 - 1.0 = 2.1 s remain, which is 21 frames at 10
    // fps. The scale halves the picture from 96 x 160 to 48 x 80 and leaves the frame count alone.
    EXPECT_EQ(tail.frames, 21);
    const auto video = streamOf(probeStreams(movie), "video");
    EXPECT_EQ(video["width"], 48);
    EXPECT_EQ(video["height"], 80);
}

TEST(RendererTrace, TheTraceArgumentIsAWholeArgumentAfterTheProgram) {
    using namespace std::string_literals;
    // The arguments are joined by NUL characters. The s suffix keeps them in the string, where a
    // plain literal would be cut at the first one. In a new case, do not put a digit from 0 to 7
    // straight after \0, since the compiler would read both as one octal escape.
    const std::pair<std::string, bool> cases[] = {
        {"kestrune\0-trace\0"s, true},
        {"kestrune\0--project\0p1\0-trace\0"s, true},
        {"kestrune\0-trace"s, true},  // the last argument without its NUL
        {"kestrune\0--trace\0"s, false},
        {"kestrune\0-traces\0x-trace\0"s, false},
        {"-trace\0"s, false},  // the program's own name
        {""s, false},
    };
    // The near misses fix the comparison as one of whole arguments: "--trace" and "x-trace" end
    // with the flag and "-traces" begins with it, yet none of them counts.
    for (const auto& [line, expected] : cases) EXPECT_EQ(Renderer::hasTraceArgument(line), expected) << line;
}

TEST_F(RendererMovie, AFullDiskStopsTheRenderWithTheWritersReason) {
    auto [doc, media] = twoClips();
    doc.pieces[1].out = 2.0;  // 3.2 s
    Renderer renderer(doc, media, fx.folder());
    const fs::path movie = fx.folder() / "full.mp4";
    std::vector<double> progress;
    // Stays empty if the render does not throw, and the prefix check below then fails, so no
    // separate check for a missing exception is needed.
    std::string failure;
    {
        // A limit of 16,384 bytes on file size plays the part of the full disk. The inner block
        // confines it to the render, so the checks run after its lifetime has ended.
        const FileSizeLimit limit(16 * 1024);
        try {
            renderer.render(movie, RenderOptions{}, [&](double f) { progress.push_back(f); });
        } catch (const kestrune::RenderError& error) {
            failure = error.what();
        }
    }
    // rfind with position 0 can match only at the very start, so this tests that the message
    // begins with "writer failed" whatever reason follows.
    EXPECT_EQ(failure.rfind("writer failed", 0), 0u) << failure;
    // An ASSERT, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(progress.back(), 1.0) << "a failed render reported itself finished";
}

TEST_F(RendererMovie, FlashAndClickAtOneTimeArriveTogether) {
    // One clip at 30 fps: black with a white flash from 1.5 s, silent with a click at 1.5 s. Rendered from
    // 0.5 s, both must land at 1.0 s of the movie.
    const fs::path clip = fx.make(
        "flash.mp4",
        {"-f", "lavfi", "-i", "color=c=black:s=160x90:r=30:d=3,format=yuv420p,geq=lum='if(gte(T,1.5)*lt(T,1.6),235,16)':cb=128:cr=128",
         "-f", "lavfi", "-i", "aevalsrc='if(gte(t,1.5)*lt(t,1.505),0.9,0)':s=48000:d=3", "-ac", "2", "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-shortest"});
    EditDocument doc;
    doc.format = {96, 160, 30};
    doc.pieces = {{.clip = "f", .in = 0, .out = 3}};
    Renderer renderer(doc, {{"f", clip}}, fx.folder());
    const fs::path movie = fx.folder() / "step.mp4";
    RenderOptions options;
    // Starting at 0.5 s drops the first 15 frames, so the flash at clip frame 45 becomes movie
    // frame 30. Picture and sound must both be shifted by the same half second.
    options.from = 0.5;
    renderer.render(movie, options);

    int firstWhite = -1;
    // Looks at the first 60 frames, 2 s of the 2.5 s movie, and stops at the first bright one.
    // firstWhite stays -1 if there is none, which the ASSERT below catches.
    for (int i = 0; i < 60 && firstWhite < 0; ++i) {
        const Bitmap f = kestrune::Frames::frame(movie, i / 30.0, std::nullopt);
        if (at(f, 48, 80)[0] > 128) firstWhite = i;
    }
    ASSERT_GE(firstWhite, 0);
    EXPECT_EQ(firstWhite, 30);

    const kestrune::MonoAudio sound = kestrune::AudioDecoder::decode(movie, 48000);
    // The length serves as "not found": for silent or empty sound no sample exceeds the threshold,
    // onset keeps this value and the ASSERT_LT fails.
    std::size_t onset = sound.samples.size();
    float peak = 0;
    // The onset is sought relative to the loudest sample, so the test does not depend on the gain
    // the render applies, and faint sound that AAC may spread ahead of the click stays below the
    // 30 % threshold.
    for (float v : sound.samples) peak = std::max(peak, std::fabs(v));
    for (std::size_t i = 0; i < sound.samples.size(); ++i)
        if (std::fabs(sound.samples[i]) > 0.3f * peak) {
            onset = i;
            break;
        }
    ASSERT_LT(onset, sound.samples.size());
    // The sound is decoded at 48,000 samples a second, so index / 48000 is its time. With the
    // flash at frame 30, the click has to start within 480 samples of sample 48,000.
    EXPECT_NEAR(static_cast<double>(onset) / 48000, firstWhite / 30.0, 0.01) << "within 10 ms of the flash";
}

TEST_F(RendererMovie, FreezeInsideAPieceHoldsItsStillAndThePieceGoesOnAfterIt) {
    const fs::path thirds = thirdsClip(fx);
    // The freeze names this still by its file name alone, and it is found through the folder given
    // to the Renderer.
    solidPNG(fx.folder() / "magenta.png", 96, 160, 255, 0, 255);
    EditDocument doc;
    doc.format = {96, 160, 10};
    doc.pieces = {{.clip = "a", .in = 0, .out = 3, .crop = EditDocument::Rect{0, 0, 320, 180}}};
    EditDocument::Freeze freeze{.still = {.file = "magenta.png"}, .from = 1, .to = 2};
    // The same camera at the start and the end keeps the still from moving during the freeze.
    freeze.cameraFrom = freeze.cameraTo = EditDocument::Camera{0, 0, 1};
    doc.freezes = {freeze};
    Renderer renderer(doc, {{"a", thirds}}, fx.folder());
    const fs::path movie = fx.folder() / "freeze.mp4";
    RenderOptions options;
    options.audio = false;
    // The freeze lies over the piece and does not lengthen the edit: 3 s at 10 fps remain 30
    // frames.
    EXPECT_EQ(renderer.render(movie, options).frames, 30);
    struct Case {
        double t;
        int x;
        RGB want;
    };
    // The times probe both edges of the freeze: at 1.0 s the still already shows, at 2.0 s the
    // clip is back. Columns 5, 48 and 90 fall in the clip's red, green and blue thirds, while the
    // still is magenta wherever it is sampled.
    const Case cases[] = {{0.5, 48, {0, 255, 0}}, {0.5, 5, {255, 0, 0}}, {1.0, 48, {255, 0, 255}},
                          {1.9, 5, {255, 0, 255}}, {2.0, 48, {0, 255, 0}}, {2.9, 90, {0, 0, 255}}};
    for (const Case& c : cases)
        EXPECT_TRUE(near(at(kestrune::Frames::frame(movie, c.t, std::nullopt), c.x, 80), c.want, 45)) << c.t;
}

TEST_F(RendererMovie, AFreezeLaterInTheEditHoldsItsClipsFrameAndAnUnreadableOneStopsTheRender) {
    // The still of a freeze that starts a while into the edit is decoded beside the first frames: the
    // freeze still shows the clip's red frame from before the cut to blue, and a still the clip does not
    // have fails the render as it would before the first frame.
    const fs::path redThenBlue =
        fx.make("red-then-blue.mp4", {"-f", "lavfi", "-i",
                                      "color=c=black:s=96x160:r=10:d=4,format=rgb24,"
                                      "geq=r='if(lt(T,1),255,0)':g=0:b='if(lt(T,1),0,255)'",
                                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    EditDocument doc;
    doc.format = {96, 160, 10};
    doc.pieces = {{.clip = "a", .in = 0, .out = 4}};
    // The still is taken from 0.5 s of the clip, where it is red, and shown from 2.5 to 3.0 s,
    // where the clip itself is blue. Red inside the freeze therefore proves that the frame came
    // from the still's own time.
    EditDocument::Freeze freeze{.still = {.clip = "a", .t = 0.5}, .from = 2.5, .to = 3.0};
    freeze.cameraFrom = freeze.cameraTo = EditDocument::Camera{0, 0, 1};
    doc.freezes = {freeze};
    RenderOptions options;
    options.audio = false;
    {
        Renderer renderer(doc, {{"a", redThenBlue}}, fx.folder());
        const fs::path movie = fx.folder() / "late-freeze.mp4";
        EXPECT_EQ(renderer.render(movie, options).frames, 40);
        const std::pair<double, RGB> cases[] = {{0.5, {255, 0, 0}}, {2.2, {0, 0, 255}}, {2.5, {255, 0, 0}},
                                                {2.9, {255, 0, 0}}, {3.2, {0, 0, 255}}};
        for (const auto& [t, want] : cases)
            EXPECT_TRUE(near(at(kestrune::Frames::frame(movie, t, std::nullopt), 48, 80), want, 45)) << t;
    }
    // The clip is only 4 s long, so there is no frame at 30 s.
    doc.freezes[0].still.t = 30;
    Renderer renderer(doc, {{"a", redThenBlue}}, fx.folder());
    // Constructing the Renderer lies outside the EXPECT_THROW, so the error has to come from
    // render and not from the constructor.
    EXPECT_THROW(renderer.render(fx.folder() / "unreadable.mp4", options), kestrune::RenderError);
}

TEST_F(RendererMovie, PlainFramesPassedOnAsDecodedEqualTheComposedFrames) {
    // BT.709 clips: one of the movie's size, one lying on its side that the edit turns upright, one larger.
    const auto clip = [&](const std::string& name, const std::string& size) {
        return fx.make(name, {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=10:d=1", "-c:v", "libx264", "-preset",
                              "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                              "-color_trc", "bt709"});
    };
    const fs::path upright = clip("upright.mp4", "96x160");
    struct Case {
        const char* what;
        fs::path file;
        bool caption;
        int rotate;
        int passed;  // frames passed on as decoded
        // How far the movie's frames may lie from the composed ones: the mean difference of each colour and
        // the largest difference of brightness. A frame converted to RGB and back loses more than one
        // passed on; the caption's edges lose their colour to 4:2:0 either way.
        double mean;
        double luma;
    };
    // Pictures of the movie's own size are passed on even when a caption is drawn on them; turning
    // or resizing sends all ten frames through composition. The limits are looser for the
    // captioned cases and for those that are composed.
    const Case cases[] = {
        {"the movie's size", upright, false, 0, 10, 0.5, 6},
        // The caption rises over its first 0.3 s, then stands and fades out.
        {"with a caption", upright, true, 0, 10, 2.0, 24},
        {"turned upright", clip("sideways.mp4", "160x96"), true, 90, 0, 2.5, 24},
        {"larger", clip("larger.mp4", "192x320"), false, 0, 0, 3.5, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc;
        doc.format = {96, 160, 10};
        doc.pieces = {{.clip = "a", .in = 0, .out = 1}};
        if (c.caption) doc.texts = {{.lines = {"Hi there"}, .size = 20, .top = 100, .from = 0, .to = 1}};
        if (c.rotate) doc.clips["a"].rotate = c.rotate;
        Renderer renderer(doc, {{"a", c.file}}, fx.folder());
        const fs::path movie = fx.folder() / "passed.mp4";
        RenderOptions options;
        options.audio = false;
        ::setenv("KV_TRACE", "", 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(renderer.render(movie, options).frames, 10);
        const std::string trace = ::testing::internal::GetCapturedStderr();
        ::unsetenv("KV_TRACE");
        // The line is expected with a count of 0 as well, so the render has to write it even when
        // no frame was passed on.
        EXPECT_NE(trace.find("[render] " + std::to_string(c.passed) + " of 10 frames passed through as decoded\n"),
                  std::string::npos)
            << trace;
        // With the caption lasting from 0 to 1 s, 0.0, 0.1 and 0.2 s fall in its rise, 0.4 s where
        // it stands and 0.9 s near its end.
        for (const double t : {0.0, 0.1, 0.2, 0.4, 0.9}) {
            // Drawn directly by the same renderer without going through an encoder, this is the
            // reference for the decoded movie frame.
            const Bitmap composed = renderer.frame(t, 1.0);
            const Bitmap got = kestrune::Frames::frame(movie, t, std::nullopt);
            // The loops below take their bounds from one bitmap and read both, so a difference in
            // size must end the test first.
            ASSERT_EQ(got.width, composed.width);
            ASSERT_EQ(got.height, composed.height);
            // The movie is 4:2:0: colours spread over 2 x 2 pixels, so brightness is compared pixel by pixel
            // and each colour on the whole.
            double sum[3] = {0, 0, 0};
            double mostLuma = 0;
            for (int y = 0; y < got.height; ++y)
                for (int x = 0; x < got.width; ++x) {
                    const RGB a = at(got, x, y), b = at(composed, x, y);
                    for (int k = 0; k < 3; ++k) sum[k] += std::abs(a[k] - b[k]);
                    // These are the BT.709 brightness weights, which add up to 1. A pixel that is
                    // off by 10 in green alone counts as 7.152, one off by 10 in blue alone as
                    // 0.722.
                    const double luma = 0.2126 * (a[0] - b[0]) + 0.7152 * (a[1] - b[1]) + 0.0722 * (a[2] - b[2]);
                    mostLuma = std::max(mostLuma, std::fabs(luma));
                }
            const double n = static_cast<double>(got.width) * got.height;
            // Each colour is averaged over the 96 x 160 = 15,360 pixels on its own, so a tint in
            // one channel is not diluted by the other two.
            for (int k = 0; k < 3; ++k) EXPECT_LE(sum[k] / n, c.mean) << "colour " << k << " at " << t;
            EXPECT_LE(mostLuma, c.luma) << t;
        }
    }
}

TEST_F(RendererMovie, CaptionsDrawnOnDecodedPicturesLeaveTheFramesAfterThemAsTheClipShowsThem) {
    // Sixteen reference pictures: the decoder goes on predicting from pictures well after they are shown,
    // later than the render draws its caption on them, unless it draws only on pictures the decoder has
    // let go of.
    const fs::path clip =
        fx.make("references.mp4", {"-f", "lavfi", "-i", "testsrc2=s=96x160:r=10:d=2", "-c:v", "libx264", "-preset",
                                   "veryslow", "-bf", "0", "-refs", "16", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                   "-color_primaries", "bt709", "-color_trc", "bt709"});
    EditDocument doc;
    doc.format = {96, 160, 10};
    doc.pieces = {{.clip = "a", .in = 0, .out = 2}};
    // The caption covers frames 0 to 9 only. Marks left on pictures that the decoder still
    // predicts from would carry over into the later frames, which should show none.
    doc.texts = {{.lines = {"Hi there"}, .size = 20, .top = 60, .from = 0, .to = 1}};
    Renderer renderer(doc, {{"a", clip}}, fx.folder());
    const fs::path movie = fx.folder() / "captioned.mp4";
    RenderOptions options;
    options.audio = false;
    EXPECT_EQ(renderer.render(movie, options).frames, 20);

    // Begins at frame 10, shown at 1.0 s, the moment the caption ends, and runs to the last frame.
    for (int k = 10; k < 20; ++k) {
        const double t = k / 10.0;
        const Bitmap got = kestrune::Frames::frame(movie, t, std::nullopt);
        // The reference is the clip itself, read by the same decoder call as the movie, because
        // after the caption the edit shows the clip unchanged.
        const Bitmap want = kestrune::Frames::frame(clip, t, std::nullopt);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        double sum = 0, mostLuma = 0;
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x) {
                const RGB a = at(got, x, y), b = at(want, x, y);
                for (int c = 0; c < 3; ++c) sum += std::abs(a[c] - b[c]);
                const double luma = 0.2126 * (a[0] - b[0]) + 0.7152 * (a[1] - b[1]) + 0.0722 * (a[2] - b[2]);
                mostLuma = std::max(mostLuma, std::fabs(luma));
            }
        // One sum holds all three colours here, hence the division by 3 x 15,360 = 46,080.
        EXPECT_LE(sum / (3.0 * got.width * got.height), 1.0) << t;
        // Leftover letter strokes would touch few pixels and hardly move the mean, so the largest
        // single difference in brightness is limited as well.
        EXPECT_LE(mostLuma, 16) << t;
    }
}
