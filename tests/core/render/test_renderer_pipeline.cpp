// Frames drawn on the processor several at once: the movie is the one a render drawing one frame at a time
// writes, frames reach the writer in their order, and a failure ends the render once the frames in flight
// have ended.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/MovieWriter.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/FramePipeline.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/LookTesting.h"
#include "tests/core/render/test_renderer_fixtures.h"

using kestrune::Bitmap;
using kestrune::EditDocument;
using kestrune::FramePipeline;
using kestrune::MovieWriter;
using kestrune::RenderOptions;
using kestrune::Renderer;
using namespace kestrune::testing;

namespace {

constexpr int width = 96, height = 160, fps = 10;

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A graphic that changes with t: a bar whose place and colour follow the frame, over the whole canvas but
/// from 3 s to 3.3 s, where it covers a quarter of it and puts the frames through the image engine.
Bitmap graphicAt(double t) {
    const int frame = static_cast<int>(std::lround(t * fps));
    const bool quarter = frame >= 30 && frame < 34;
    Bitmap b(quarter ? width / 2 : width, quarter ? height / 2 : height);
    const int top = (frame * 7) % (b.height - 12);
    for (int y = top; y < top + 12; ++y)
        for (int x = 8; x < b.width - 8; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(frame * 37), p[1] = 200, p[2] = static_cast<std::uint8_t>(255 - frame * 11);
            p[3] = static_cast<std::uint8_t>(x % 3 == 0 ? 128 : 255);
        }
    return b;
}

struct Clips {
    fs::path a, b;
};

Clips clips(MediaFixtures& fx) {
    const auto clip = [&](const char* name, const std::string& source) {
        return fx.make(name, {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                              "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
    };
    return {clip("a.mp4", "testsrc2=s=96x160:r=10:d=2"), clip("b.mp4", "smptebars=s=96x160:r=10:d=2")};
}

/// Four seconds over two clips: a caption moving in, a freeze of a clip's frame; with `look`, under the
/// document grade, with a windowed b-roll card, a transition at the cut and a camera move.
EditDocument mixedEdit(bool look) {
    EditDocument doc;
    doc.format = {width, height, fps};
    doc.length = 4;
    doc.pieces = {{.clip = "a", .in = 0, .out = 2}, {.clip = "b", .in = 0, .out = 2}};
    doc.texts = {{.lines = {"Look here"}, .size = 16, .top = 110, .from = 0.3, .to = 3.5}};
    doc.freezes = {{.still = {.clip = "a", .t = 0.4}, .from = 1.0, .to = 1.5}};
    if (look) {
        // Without vignette and grain, which leave the transition to the image engine.
        doc.grade = documentGrade();
        doc.grade->vignette = doc.grade->grain = 0;
        EditDocument::BRoll card{.clip = "b", .from = 0.2, .to = 0.8};
        card.box = EditDocument::Rect{12, 30, 70, 52};
        card.enter = EditDocument::LayerMotion{.kind = "fade", .dur = 0.3};
        doc.broll = {card};
        doc.transitions = {{.at = 2, .kind = "sdf-iris", .dur = 0.5}};
        doc.moves = {{.from = 2.6, .to = 3.4, .zoom = std::vector<double>{1, 1.2}}};
    }
    return doc;
}

/// The count a trace line of a render gives, e.g. "transition frames drawn on the processor".
long counted(const std::string& trace, const std::string& what) {
    const std::size_t at = trace.find(" " + what + "\n");
    if (at == std::string::npos) return -1;
    const std::size_t from = trace.rfind("[render] ", at);
    return std::stol(trace.substr(from + 9, at - from - 9));
}

}  // namespace

TEST(RendererPipeline, FramesInFlightWriteTheMovieOfOneFrameAtATime) {
    MediaFixtures fx;
    const Clips media = clips(fx);
    struct Case {
        const char* what;
        bool look;
        std::vector<const char*> paths;  // trace lines that must count frames
    };
    const Case cases[] = {
        {"under a look: graded, card, freeze, transition and engine frames", true,
         {"frames graded on the processor", "freeze frames drawn on the processor",
          "frames with cards drawn on the processor", "transition frames drawn on the processor"}},
        {"without a look: pictures passed through with the graphic, freeze and engine frames", false,
         {"frames passed through as decoded", "freeze frames drawn on the processor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EditDocument doc = mixedEdit(c.look);
        std::map<int, std::string> movies, traces;
        for (const int inFlight : {1, 3}) {
            Renderer renderer(doc, {{"a", media.a}, {"b", media.b}}, fx.folder());
            std::vector<double> asked;
            renderer.overlay = [&](double t) -> std::optional<Bitmap> {
                asked.push_back(t);
                return graphicAt(t);
            };
            RenderOptions options;
            options.audio = false;
            options.framesInFlight = inFlight;
            const fs::path movie = fx.folder() / ("inflight" + std::to_string(inFlight) + ".mp4");
            ::setenv("KV_TRACE", "", 1);
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(renderer.render(movie, options).frames, 40);
            traces[inFlight] = ::testing::internal::GetCapturedStderr();
            ::unsetenv("KV_TRACE");
            // The graphics are asked for once a frame, in frame order.
            ASSERT_EQ(asked.size(), 40u);
            for (std::size_t k = 1; k < asked.size(); ++k) EXPECT_LT(asked[k - 1], asked[k]);
            movies[inFlight] = bytesOf(movie);
        }
        const std::string& trace = traces[3];
        long processor = 0;
        for (const char* path : c.paths) {
            EXPECT_GT(counted(trace, path), 0) << path << "\n" << trace;
            EXPECT_EQ(counted(trace, path), counted(traces[1], path)) << path;
        }
        for (const char* path : {"freeze frames drawn on the processor", "frames with cards drawn on the processor",
                                 "transition frames drawn on the processor"})
            processor += std::max(counted(trace, path), 0L);
        processor += c.look ? counted(trace, "frames graded on the processor")
                            : counted(trace, "frames passed through as decoded");
        // Some frames are left to the image engine.
        EXPECT_LT(processor, 40) << trace;
        ASSERT_FALSE(movies[1].empty());
        if (movies[1] != movies[3]) {
            // Not the same bytes: then the same pictures but for the encoder's own noise.
            const auto one = allFrames(fx.folder() / "inflight1.mp4", 40, fps);
            const auto three = allFrames(fx.folder() / "inflight3.mp4", 40, fps);
            ASSERT_EQ(one.size(), 40u);
            ASSERT_EQ(three.size(), 40u);
            for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(sameUpToEncoder(one[i], three[i])) << "frame " << i;
        }
    }
}

TEST(RendererPipeline, AFailureMidRenderEndsTheRenderWithItsError) {
    MediaFixtures fx;
    const Clips media = clips(fx);
    for (const bool look : {false, true}) {
        SCOPED_TRACE(look ? "under a look" : "without a look");
        Renderer renderer(mixedEdit(look), {{"a", media.a}, {"b", media.b}}, fx.folder());
        // Frames before it are in flight when the graphic of 2.5 s fails.
        renderer.overlay = [](double t) -> std::optional<Bitmap> {
            if (t > 2.45) throw kestrune::RenderError("no graphic at 2.5 s");
            return graphicAt(t);
        };
        RenderOptions options;
        options.audio = false;
        options.framesInFlight = 3;
        try {
            renderer.render(fx.folder() / "failed.mp4", options);
            ADD_FAILURE() << "the render did not fail";
        } catch (const kestrune::RenderError& e) {
            EXPECT_STREQ(e.what(), "no graphic at 2.5 s");
        }
    }
}

namespace {

/// Frame k of the pipeline's tests: one grey, a step brighter for each frame.
std::vector<std::uint8_t> grey(int k) {
    std::vector<std::uint8_t> pixels(16 * 16 * 4, static_cast<std::uint8_t>(40 + 20 * k));
    return pixels;
}

}  // namespace

TEST(FramePipeline, FramesReachTheWriterInTheirOrderWhateverOrderTheyAreDrawnIn) {
    MediaFixtures fx;
    const fs::path movie = fx.folder() / "ordered.mp4";
    MovieWriter::Settings settings;
    settings.width = settings.height = 16;
    settings.fps = 10;
    settings.audio = false;
    {
        MovieWriter writer(movie, settings);
        FramePipeline pipeline(writer, 3);
        for (int k = 0; k < 8; ++k)
            pipeline.start(k, [k] {
                // Later frames of a group end first.
                std::this_thread::sleep_for(std::chrono::milliseconds(30 * (2 - k % 3)));
                return FramePipeline::Drawn{grey(k), nullptr};
            });
        pipeline.drain();
        EXPECT_TRUE(pipeline.empty());
        writer.finish();
    }
    for (int k = 0; k < 8; ++k) {
        const Bitmap got = kestrune::Frames::frame(movie, k / 10.0 + 0.01, std::nullopt);
        ASSERT_EQ(got.width, 16);
        EXPECT_TRUE(allNear(got, 4, 4, 12, 12, {40 + 20 * k, 40 + 20 * k, 40 + 20 * k}, 4)) << "frame " << k;
    }
}

TEST(FramePipeline, AFailedDrawingIsThrownOnceTheFramesInFlightHaveEnded) {
    MediaFixtures fx;
    MovieWriter::Settings settings;
    settings.width = settings.height = 16;
    settings.audio = false;
    for (const int inFlight : {1, 3}) {
        SCOPED_TRACE(inFlight);
        MovieWriter writer(fx.folder() / "failed.mp4", settings);
        std::atomic<int> begun{0}, ended{0};
        std::string error;
        {
            FramePipeline pipeline(writer, inFlight);
            try {
                for (int k = 0; k < 8; ++k)
                    pipeline.start(k, [k, &begun, &ended] {
                        ++begun;
                        std::this_thread::sleep_for(std::chrono::milliseconds(k == 2 ? 10 : 40));
                        ++ended;
                        if (k == 2) throw std::runtime_error("frame 2 failed");
                        return FramePipeline::Drawn{grey(k), nullptr};
                    });
                pipeline.drain();
            } catch (const std::runtime_error& e) {
                error = e.what();
                // Every drawing started has ended, and nothing is left in flight.
                EXPECT_EQ(ended.load(), begun.load());
                EXPECT_TRUE(pipeline.empty());
            }
        }
        EXPECT_EQ(error, "frame 2 failed");
        // The frames before it were handed over, none after it: the writer takes frame 2 next.
        EXPECT_THROW(writer.appendFrame(grey(0), MovieWriter::PixelOrder::rgba, 1), kestrune::RenderError);
        EXPECT_NO_THROW(writer.appendFrame(grey(0), MovieWriter::PixelOrder::rgba, 2));
    }
}
