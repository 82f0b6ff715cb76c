// The renderer driven by the chunked render: a generated project becomes one movie of its chunks and its
// mix, and a second render reuses every unchanged chunk.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/render/ChunkedRender.h"
#include "KestruneCore/render/Loudness.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"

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
