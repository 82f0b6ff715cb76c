/*
 * Encodes small movies with MovieWriter and reads them back by other routes: MediaProbe and
 * ffprobe for the stream facts, FrameGenerator and AudioDecoder for the pictures and the sound. A
 * writer is built from a path and Settings, takes pictures with growing indices and sound at
 * positions that follow on, and is read back only after finish(). Other tests feed it bad
 * settings, bad calls and a full file, and expect MediaError for the settings and RenderError for
 * the rest. The last one checks which settings enter the encoder tag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/MovieWriter.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/SequentialReader.h"
#include "tests/support/core/FileSizeLimit.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own. The process id and the test name are both part of its name,
// so test processes that run side by side do not remove each other's files.
class MovieWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kestrune-movie-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

// What ffprobe says of the first stream of a kind, as "key=value" lines.
std::string streamFacts(const fs::path& file, const std::string& selector) {
    // With -count_frames ffprobe decodes the stream, so nb_read_frames is a true count and not a
    // header's claim. The path stands in single quotes for the shell and so must not contain one
    // itself.
    const std::string command = "ffprobe -v error -select_streams " + selector +
                                " -count_frames -show_entries stream=codec_name,profile,has_b_frames,"
                                "color_primaries,color_transfer,color_space,color_range,nb_read_frames,"
                                "sample_rate,channels -of default=noprint_wrappers=1 '" +
                                file.string() + "'";
    // If popen fails the pointer is null: the loop is skipped, pclose is not called, and the empty
    // text makes the callers' searches fail with a readable message.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    std::array<char, 256> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) text += buffer.data();
    return text;
}

// Rows are packed without padding, so the stride to pass along with this buffer is w * 4. Alpha is
// opaque throughout.
std::vector<std::uint8_t> solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = b;
        bgra[i + 1] = g;
        bgra[i + 2] = r;
        bgra[i + 3] = 255;
    }
    return bgra;
}

TEST_F(MovieWriterTest, WritesH264WithBT709TagsNoBFramesAndStereoAAC) {
    const fs::path file = folder / "out.mp4";
    MovieWriter::Settings settings;
    settings.width = 160;
    settings.height = 90;
    settings.fps = 10;
    settings.videoBitRate = 500'000;
    MovieWriter writer(file, settings);
    EXPECT_EQ(writer.codec(), MovieWriter::Codec::h264);
    // Ten red frames, then ten blue; a second of a 440 Hz sine at 0.5 on both channels, fed in pieces.
    const auto red = solid(160, 90, 0, 0, 255);
    const auto blue = solid(160, 90, 255, 0, 0);
    // Interleaved stereo: one second at 48 kHz is 48,000 sample frames of two floats, left then
    // right.
    std::vector<float> sound(2 * 48'000);
    for (int i = 0; i < 48'000; ++i) sound[2 * i] = sound[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 440 * i / 48'000.0);
    for (int i = 0; i < 20; ++i) {
        writer.appendFrame((i < 10 ? red : blue).data(), 160 * 4, MovieWriter::PixelOrder::bgra, i);
        // Positions and counts are in sample frames, while the pointer moves by two floats for
        // each. Twelve pieces of 4000 make 48,000 frames, so the sound ends after one second and
        // the pictures run on to two.
        if (i < 12) writer.appendAudio(sound.data() + 2 * 4000 * i, 4000, 4000 * i);
    }
    writer.finish();

    const auto facts = MediaProbe::probe(file);
    EXPECT_EQ(facts.media.width, 160);
    EXPECT_EQ(facts.media.height, 90);
    EXPECT_DOUBLE_EQ(facts.media.fps, 10);
    EXPECT_EQ(facts.media.codec, "avc1");
    EXPECT_EQ(facts.media.audioChannels, 2);
    // The longer track sets the duration: 20 pictures at 10 fps are 2 seconds.
    EXPECT_NEAR(facts.duration, 2.0, 0.05);

    const std::string video = streamFacts(file, "v:0");
    for (const char* fact : {"codec_name=h264", "profile=High", "has_b_frames=0", "color_primaries=bt709",
                             "color_transfer=bt709", "color_space=bt709", "color_range=tv", "nb_read_frames=20"})
        EXPECT_NE(video.find(fact), std::string::npos) << fact << " in\n" << video;
    const std::string audio = streamFacts(file, "a:0");
    EXPECT_NE(audio.find("codec_name=aac"), std::string::npos) << audio;
    EXPECT_NE(audio.find("sample_rate=48000"), std::string::npos) << audio;

    // The colours come back as drawn, and the sound is as long and as loud as fed.
    FrameGenerator frames(file);
    // Each picture lasts 0.1 s, so 0.05 and 1.95 fall in the middle of the first and the last one,
    // clear of rounding at the borders.
    const Bitmap first = frames.frame(0.05);
    const Bitmap last = frames.frame(1.95);
    // Bitmap pixels are in RGBA order though the frames went in as BGRA. A writer that mixed up
    // the two orders would swap red and blue here.
    EXPECT_NEAR(first.pixel(80, 45)[0], 255, 6);
    EXPECT_NEAR(first.pixel(80, 45)[2], 0, 6);
    EXPECT_NEAR(last.pixel(80, 45)[2], 255, 6);
    EXPECT_NEAR(last.pixel(80, 45)[0], 0, 6);
    const MonoAudio decoded = AudioDecoder::decode(file, 48'000);
    EXPECT_NEAR(decoded.duration(), 1.0, 0.03);
    double energy = 0;
    // A tenth of a second is left out at each end, where the codec may fade or pad. Samples 4800
    // to 43,199 are the 38,400 that the mean divides by; a sine of amplitude 0.5 has an RMS of 0.5
    // / sqrt(2), about 0.354.
    for (std::size_t i = 4800; i < 43'200 && i < decoded.samples.size(); ++i) energy += decoded.samples[i] * decoded.samples[i];
    EXPECT_NEAR(std::sqrt(energy / 38'400), 0.5 / std::sqrt(2.0), 0.02);
}

TEST_F(MovieWriterTest, PicturesLargerThan1920By1088AreHEVC) {
    // The upright 1080x1920 has a height above 1088 and still gets H.264, so the limit does not
    // compare width with 1920 and height with 1088 one by one. 1440x1920 has 2,764,800 pixels
    // against 2,088,960 for 1920x1088.
    EXPECT_EQ(MovieWriter::codecFor(1080, 1920), MovieWriter::Codec::h264);
    EXPECT_EQ(MovieWriter::codecFor(1920, 1088), MovieWriter::Codec::h264);
    EXPECT_EQ(MovieWriter::codecFor(1440, 1920), MovieWriter::Codec::hevc);

    const fs::path file = folder / "big.mp4";
    MovieWriter::Settings settings;
    settings.width = 1440;
    settings.height = 1920;
    settings.audio = false;
    settings.preset = "ultrafast";
    MovieWriter writer(file, settings);
    const auto grey = solid(1440, 1920, 128, 128, 128);
    for (int i = 0; i < 3; ++i) writer.appendFrame(grey.data(), 1440 * 4, MovieWriter::PixelOrder::bgra, i);
    writer.finish();
    const auto facts = MediaProbe::probe(file);
    // The four-character code in the file is checked, not just the codec: HEVC in MP4 can also be
    // tagged hev1, which Apple's players do not accept.
    EXPECT_EQ(facts.media.codec, "hvc1");
    EXPECT_EQ(facts.media.audioChannels, 0);
    const std::string video = streamFacts(file, "v:0");
    EXPECT_NE(video.find("has_b_frames=0"), std::string::npos) << video;
    EXPECT_NE(video.find("color_primaries=bt709"), std::string::npos) << video;
}

TEST_F(MovieWriterTest, BadSettingsAndCallsFailClearly) {
    struct Case {
        int width, height, fps;
    };
    // In turn: odd width, odd height, no width, a side far too long, no frame rate, and one far
    // too high. The yuv420p pictures store colour at half size both ways, so the sides have to be
    // even.
    for (const Case& c : std::vector<Case>{{161, 90, 30}, {160, 91, 30}, {0, 90, 30}, {20000, 90, 30}, {160, 90, 0},
                                           {160, 90, 1000}}) {
        MovieWriter::Settings settings;
        settings.width = c.width;
        settings.height = c.height;
        settings.fps = c.fps;
        EXPECT_THROW(MovieWriter(folder / "bad.mp4", settings), MediaError) << c.width << "x" << c.height << "@" << c.fps;
    }
    // A refusal of the settings must leave nothing on disk.
    EXPECT_FALSE(fs::exists(folder / "bad.mp4"));

    MovieWriter::Settings settings;
    settings.width = 64;
    settings.height = 64;
    // Caught by hand and not with EXPECT_THROW, since the start of the message matters too: rfind
    // with position 0 finds the text only at the very beginning.
    try {
        MovieWriter(folder / "missing" / "out.mp4", settings);
        ADD_FAILURE() << "a file in a missing folder was started";
    } catch (const RenderError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("writer failed to start", 0), 0u) << error.what();
    }

    // This one writer takes good and refused calls in turn. A refused call must leave its state as
    // it was, which the frame count at the end confirms.
    MovieWriter writer(folder / "order.mp4", settings);
    const auto picture = solid(64, 64, 0, 0, 0);
    writer.appendFrame(picture.data(), 64 * 4, MovieWriter::PixelOrder::bgra, 0);
    EXPECT_THROW(writer.appendFrame(picture.data(), 64 * 4, MovieWriter::PixelOrder::bgra, 0), RenderError);
    // A row of 64 BGRA pixels takes 256 bytes, so a stride of 10 cannot be right. Index 1 is the
    // proper next one, which leaves the stride as the sole reason to refuse.
    EXPECT_THROW(writer.appendFrame(picture.data(), 10, MovieWriter::PixelOrder::bgra, 1), RenderError);
    // Buffers handed out by the writer are taken back whole; a buffer of the wrong size is refused.
    EXPECT_THROW(writer.appendFrame(std::vector<std::uint8_t>(10), MovieWriter::PixelOrder::bgra, 1), RenderError);
    for (int i = 1; i <= 6; ++i) {
        std::vector<std::uint8_t> buffer = writer.frameBuffer();
        ASSERT_EQ(buffer.size(), 64u * 64 * 4);
        // The copy has the same 16,384 bytes as the buffer handed out, so it passes the size check
        // when it is moved back in.
        buffer = picture;
        writer.appendFrame(std::move(buffer), MovieWriter::PixelOrder::bgra, i);
    }
    const std::vector<float> sound(200, 0.f);
    writer.appendAudio(sound.data(), 100, 0);
    EXPECT_THROW(writer.appendAudio(sound.data(), 100, 0), RenderError);  // the position must follow on
    EXPECT_EQ(writer.audioPosition(), 100);
    writer.finish();
    EXPECT_EQ(MediaProbe::probe(folder / "order.mp4").media.width, 64);
    // Picture 0 and pictures 1 to 6 make seven; none of the three refused ones was written.
    EXPECT_NE(streamFacts(folder / "order.mp4", "v:0").find("nb_read_frames=7"), std::string::npos);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(MovieWriterTest, AWriteFailingMidMovieReachesTheCallerAsARenderError) {
    const fs::path file = folder / "full.mp4";
    MovieWriter::Settings settings;
    settings.width = 160;
    settings.height = 96;
    settings.videoBitRate = 20'000'000;
    settings.preset = "ultrafast";
    settings.audio = false;  // with sound, the muxer would hold pictures back to interleave them
    std::string failure;
    int appended = 0;
    {
        // Declared before the writer, so the writer is destroyed while the limit still holds, and
        // both are gone before the checks. At yuv420p a raw 160x96 picture is 23,040 bytes, so two
        // of them almost fill the 49,152 allowed.
        const testing::FileSizeLimit limit(48 * 1024);
        try {
            MovieWriter writer(file, settings);
            // Noise does not compress: the file passes the limit within a few pictures.
            std::vector<std::uint8_t> noise(160 * 96 * 4);
            std::uint32_t state = 1;
            for (; appended < 300; ++appended) {
                // The state carries over from picture to picture, so no picture resembles the one
                // before and prediction between them saves nothing. The top byte is used because
                // the low bits of such a generator repeat after short periods.
                for (auto& byte : noise) byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
                writer.appendFrame(noise.data(), 160 * 4, MovieWriter::PixelOrder::rgba, appended);
            }
            writer.finish();
        } catch (const RenderError& error) {
            failure = error.what();
        }
    }
    EXPECT_NE(failure.find("failed"), std::string::npos) << "no failure reported after " << appended << " pictures";
    // If the error had come from finish(), all 300 pictures would have been counted. A smaller
    // number shows that it was raised while pictures were still being added.
    EXPECT_LT(appended, 300) << "the failure reached the caller only at the end";
}

TEST_F(MovieWriterTest, DecodedPicturesAreEncodedAsTheyAreWithTheWritersOwnFrameTypes) {
    // A source with key frames every 7 pictures and B-frames, whose decoded pictures go to the writer as
    // they are: the movie keeps the writer's key frames (every 20) and has no B-frames.
    const fs::path source = folder / "source.mp4";
    // Three seconds at 10 fps give the 30 pictures read below. Size and BT.709 tags match what the
    // writer is set up for, so no conversion stands between source and movie.
    ASSERT_EQ(std::system(("ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=s=96x64:r=10:d=3 -c:v libx264 "
                           "-preset ultrafast -bf 2 -g 7 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
                           "-color_trc bt709 '" + source.string() + "'").c_str()), 0);
    const fs::path file = folder / "out.mp4";
    MovieWriter::Settings settings;
    settings.width = 96;
    settings.height = 64;
    settings.fps = 10;
    settings.audio = false;
    MovieWriter writer(file, settings);
    auto reader = SequentialReader::open(source, SDRComposition::make(0, std::nullopt, 96, 64), 0, 3);
    std::vector<Bitmap> pictures;
    for (int i = 0; i < 30; ++i) {
        std::shared_ptr<const YuvFrame> picture = reader->yuvFrame(i / 10.0);
        ASSERT_TRUE(picture) << i;
        // Kept for the comparison at the end, and taken before the picture is moved into the
        // writer.
        pictures.push_back(picture->toBitmap());
        if (i % 2) {
            writer.appendFrame(std::move(picture), i);
            continue;
        }
        // Every other one copied into a buffer of the writer's, as a picture drawn on is.
        std::shared_ptr<YuvFrame> copy = writer.yuvFrameBuffer();
        copy->copyFrom(*picture);
        writer.appendFrame(std::shared_ptr<const YuvFrame>(std::move(copy)), i);
    }
    // Index 30 would be the right next one, so only the size can cause this refusal. The call
    // after it has the right size and an index already used.
    EXPECT_THROW(writer.appendFrame(YuvFrame::allocate(48, 64), 30), RenderError) << "another size";
    EXPECT_THROW(writer.appendFrame(reader->yuvFrame(2.9), 29), RenderError) << "an index that does not grow";
    writer.finish();

    const std::string video = streamFacts(file, "v:0");
    EXPECT_NE(video.find("nb_read_frames=30"), std::string::npos) << video;
    EXPECT_NE(video.find("has_b_frames=0"), std::string::npos) << video;
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,pict_type "
                                "-of csv=p=0 '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string types;
    std::array<char, 64> line{};
    while (pipe && std::fgets(line.data(), line.size(), pipe.get()))
        if (line[1] == ',') types += line[0] == '1' && line[2] == 'I' ? 'K' : line[2];  // key frame, else its type
    // At 10 fps the key frames fall on pictures 0 and 20: one K and 19 P, then one K and 9 P, 30
    // in all. The source's groups of 7 must not show through.
    EXPECT_EQ(types, "K" + std::string(19, 'P') + "K" + std::string(9, 'P'));

    FrameGenerator frames(file);
    // Picture 0 went in as a copy, and 7, 13 and 29 as decoded frames, so both ways are compared.
    // The extra 0.01 s lands inside the picture and not on its border.
    for (int i : {0, 7, 13, 29}) {
        const Bitmap got = frames.frame(i / 10.0 + 0.01);
        int most = 0;
        // Finds the largest difference of a single byte in the picture, so one badly wrong spot is
        // not averaged away.
        for (std::size_t k = 0; k < got.rgba.size(); ++k)
            most = std::max(most, std::abs(got.rgba[k] - pictures[static_cast<std::size_t>(i)].rgba[k]));
        EXPECT_LE(most, 24) << i;
    }
}

}  // namespace
}  // namespace kestrune

TEST(MovieWriterTag, NamesWhatDecidesTheBytesAndNothingElse) {
    // Chunks are joined only when their writers' tags agree, so a changed encoder option must change it; the
    // picture size and the bit rate enter the chunk keys on their own.
    using Settings = kestrune::MovieWriter::Settings;
    const Settings plain;
    const std::string tag = kestrune::MovieWriter::encoderTag(plain);
    for (const char* part : {"libx264 yuv420p bf=0 g=60 bt709/bt709/bt709/tv", "preset=veryfast", "profile=high",
                             "libx265", "x265-params=bframes=0", "aac 192000 bit/s 48000 Hz 2 ch"})
        EXPECT_NE(tag.find(part), std::string::npos) << part << " in " << tag;
    Settings faster = plain;
    faster.preset = "ultrafast";
    Settings otherRate = plain;
    otherRate.fps = 25;
    Settings silent = plain;
    silent.audio = false;
    // Each of these differs from the default in one setting, so each setting has to change the tag
    // by itself.
    for (const Settings& other : {faster, otherRate, silent}) EXPECT_NE(kestrune::MovieWriter::encoderTag(other), tag);
    Settings sized = plain;
    // Pictures of this size are encoded as HEVC, yet the tag stays the same because it names the
    // options of both encoders, whichever one the size selects.
    sized.width = 3840, sized.height = 2160, sized.videoBitRate = 1'000'000, sized.lowerPriorityBy = 5;
    EXPECT_EQ(kestrune::MovieWriter::encoderTag(sized), tag);
}
