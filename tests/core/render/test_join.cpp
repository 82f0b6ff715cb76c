/*
 * Tests joining encoded video chunks and one voice file into an MP4 without encoding them again,
 * both in one call and as a join begun before all its segments exist. The fixture makes flat grey
 * chunks and sine voices as real files. Helpers then read the joined movie back at three levels:
 * its stored packets, its decoded pictures and sound, and its raw boxes or bytes. A distinct grey
 * for each chunk shows which one is on screen at a given time, and packet bytes show that nothing
 * was encoded again. Failed joins are checked by comparing an earlier movie's bytes before and
 * after, and by looking for partial files left beside it.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/Remuxer.h"
#include "KestruneCore/media/VoiceFile.h"
#include "KestruneCore/render/Loudness.h"
#include "tests/support/core/MediaFixtures.h"

namespace fs = std::filesystem;
using kestrune::RenderError;
using kestrune::Remuxer::Segment;
namespace Remuxer = kestrune::Remuxer;
namespace VoiceFile = kestrune::VoiceFile;
namespace Loudness = kestrune::Loudness;

namespace {

/// One track of a movie as stored: its codec parameters and its packets.
struct Track {
    // Stays false when the file opens but has no track of the wanted type; the other fields then
    // keep their defaults.
    bool present = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0, sampleRate = 0, channels = 0;
    // The codec's setup data, stored once for the track and not in the packets. Packets copied
    // from several files can only be decoded together if this fits them all.
    std::string extradata;
    std::vector<std::string> packets;  // the compressed bytes of each packet, in file order
    double end = 0;                    // seconds: the latest packet end
};

// Reads the whole file packet by packet without decoding, so two tracks can be compared byte for
// byte. A file that can't be opened throws, while a missing track is a normal result with
// `present` false. Tests that expect no sound therefore also prove that the file still opens.
Track track(const fs::path& file, AVMediaType type) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("can't open " + file.string());
    // Closes the input on every way out, including the early return for a missing track. The
    // deleter gets its own copy of the pointer because avformat_close_input wants an address it
    // can set to null.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    avformat_find_stream_info(raw, nullptr);
    Track t;
    const int index = av_find_best_stream(raw, type, -1, -1, nullptr, 0);
    if (index < 0) return t;
    const AVStream* stream = raw->streams[index];
    t.present = true;
    t.codec = stream->codecpar->codec_id;
    t.width = stream->codecpar->width;
    t.height = stream->codecpar->height;
    t.sampleRate = stream->codecpar->sample_rate;
    t.channels = stream->codecpar->ch_layout.nb_channels;
    t.extradata.assign(reinterpret_cast<const char*>(stream->codecpar->extradata),
                       static_cast<std::size_t>(stream->codecpar->extradata_size));
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(raw, packet) >= 0) {
        if (packet->stream_index == index) {
            t.packets.emplace_back(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
            // Packets come in decoding order, so with B-frames the last one read need not be the
            // last one shown; hence the maximum. With a time base of 1/15360, a picture at 30 fps
            // lasts 512 ticks, and the last of 210 ends at (107008 + 512) / 15360 = 7.0 s.
            t.end = std::max(t.end, static_cast<double>(packet->pts + packet->duration) * av_q2d(stream->time_base));
        }
        // Runs for packets of other streams too: each successful read hands over a reference that
        // has to be released before the packet is used again.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return t;
}

// Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string, not an
// error.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Mono samples at 48000 Hz, with `amplitude` as the peak: 1.5 s gives 72000 samples. The count is
// rounded, so a product just below a whole number doesn't lose a sample.
std::vector<float> sine(double seconds, double amplitude, double hz = 440) {
    std::vector<float> out(static_cast<std::size_t>(std::llround(seconds * 48000)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000));
    return out;
}

// Measures the samples as a single channel, so the source and the decoded mono mix are judged the
// same way.
double loudness(const std::vector<float>& mono) { return Loudness::integrated({mono}, 48000); }

/// Luma-like brightness of the centre pixel of the frame shown at time t.
int grey(const fs::path& file, double t) {
    // One channel is enough because the chunks are flat greys, with red, green and blue alike. The
    // callers allow 4 levels of difference for the colour conversion and the lossy encoding.
    const kestrune::Bitmap picture = kestrune::Frames::frame(file, t, std::nullopt, 0);
    return picture.pixel(picture.width / 2, picture.height / 2)[1];
}

// GoogleTest builds a new fixture for each test, so every test works with its own MediaFixtures
// object and makes its own chunks and voices.
class Join : public ::testing::Test {
protected:
    /// 160x90 H.264 at 30 fps without sound: `frames` flat frames of grey level `level` (0..255).
    fs::path chunk(const std::string& name, int frames, int level, const std::string& size = "160x90") {
        // Holds "0x", six hex digits and the terminating zero, 9 characters in all, as long as the
        // level stays within 0..255. Level 40 becomes 0x282828.
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%02x%02x%02x", level, level, level);
        return fx.make(name, {"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=" + size + ":r=30", "-frames:v",
                              std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                              "-an"});
    }
    // Empty `samples` are allowed and give a file without an audio track, which some tests use as
    // a silent voice.
    fs::path voice(const std::string& name, const std::vector<float>& samples) {
        const fs::path file = fx.folder() / name;
        VoiceFile::write(samples, file);
        return file;
    }
    fs::path out(const std::string& name) { return fx.folder() / name; }

    kestrune::testing::MediaFixtures fx;
};

}  // namespace

TEST_F(Join, VoiceFileIsStereoAACOfTheMonoMix) {
    const std::vector<float> samples = sine(1.5, 0.25);
    const fs::path file = voice("voice.m4a", samples);
    const Track t = track(file, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(t.present);
    EXPECT_EQ(t.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(t.sampleRate, 48000);
    EXPECT_EQ(t.channels, 2);
    const kestrune::MonoAudio decoded = kestrune::AudioDecoder::decode(file, 48000);
    // The tolerance is one AAC frame: 1024 samples at 48000 Hz, about 21 ms. Sound is stored in
    // whole frames, so its length can't be expected to match more closely.
    EXPECT_NEAR(decoded.duration(), 1.5, 1024.0 / 48000);
    // Compares the mono mix decoded from the stereo file with the samples that went in, so a
    // change of level while spreading mono over two channels would show here.
    EXPECT_NEAR(loudness(decoded.samples), loudness(samples), 0.2);

    // Written again over an earlier file; no samples give no track.
    VoiceFile::write({}, file);
    // track() throws on a file it can't open, so this also shows that writing no samples still
    // leaves a readable file.
    EXPECT_FALSE(track(file, AVMEDIA_TYPE_AUDIO).present);
    EXPECT_TRUE(kestrune::AudioDecoder::decode(file, 48000).samples.empty());
}

TEST_F(Join, ChunksBackToBackWithTheVoiceCutToThePicture) {
    // 90 + 90 + 30 frames at 30 fps make 210 pictures, or 7 s.
    const std::vector<Segment> segments = {{90, chunk("a.mp4", 90, 40)}, {90, chunk("b.mp4", 90, 130)},
                                           {30, chunk("c.mp4", 30, 220)}};
    const std::vector<float> samples = sine(10.0, 0.25);  // longer than the 7 s of picture
    const fs::path movie = out("movie.mp4");
    Remuxer::join(segments, 30, voice("long.m4a", samples), movie);

    const Track video = track(movie, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video.present);
    EXPECT_EQ(video.packets.size(), 210u);
    EXPECT_NEAR(video.end, 7.0, 1e-6);
    EXPECT_EQ(video.width, 160);
    EXPECT_EQ(video.height, 90);
    // Each chunk's pictures in their place.
    EXPECT_NEAR(grey(movie, 1.0), 40, 4);
    // 4.0 s is frame 120, inside the second chunk's frames 90 to 179; 6.5 s below is frame 195,
    // inside the third's 180 to 209.
    EXPECT_NEAR(grey(movie, 4.0), 130, 4);
    EXPECT_NEAR(grey(movie, 6.5), 220, 4);

    const Track sound = track(movie, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(sound.present);
    EXPECT_EQ(sound.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(sound.channels, 2);
    // The voice is cut at whole packets and none may run past the picture, so the sound may end up
    // to one AAC frame early but not late.
    EXPECT_LE(sound.end, 7.0 + 1e-6);
    const kestrune::MonoAudio decoded = kestrune::AudioDecoder::decode(movie, 48000);
    EXPECT_NEAR(decoded.duration(), 7.0, 1024.0 / 48000);
    EXPECT_NEAR(loudness(decoded.samples), loudness(samples), 0.2);
}

TEST_F(Join, CopiesCompressedSamplesWithoutEncodingAgain) {
    const fs::path a = chunk("a.mp4", 90, 40), b = chunk("b.mp4", 60, 200);
    const fs::path sound = voice("v.m4a", sine(5.0, 0.1));
    const fs::path movie = out("movie.mp4");
    Remuxer::join({{90, a}, {60, b}}, 30, sound, movie);

    const Track joined = track(movie, AVMEDIA_TYPE_VIDEO);
    const Track first = track(a, AVMEDIA_TYPE_VIDEO), second = track(b, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(joined.codec, first.codec);
    EXPECT_EQ(joined.extradata, first.extradata);
    // The movie's packets must be those of the first chunk followed by those of the second, byte
    // for byte and in file order. Any encoding or rewriting of a sample would break the equality.
    std::vector<std::string> expected = first.packets;
    expected.insert(expected.end(), second.packets.begin(), second.packets.end());
    EXPECT_EQ(joined.packets, expected);

    const Track joinedSound = track(movie, AVMEDIA_TYPE_AUDIO), voiceSound = track(sound, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(joinedSound.extradata, voiceSound.extradata);
    ASSERT_GT(joinedSound.packets.size(), 10u);
    // Has to stop the test on failure: the std::equal below takes no end for the voice's packets
    // and would read past them if there were fewer than in the movie.
    ASSERT_GE(voiceSound.packets.size(), joinedSound.packets.size());
    EXPECT_TRUE(std::equal(joinedSound.packets.begin(), joinedSound.packets.end(), voiceSound.packets.begin()));
}

/// The four-letter names of a file's top-level boxes, in file order.
std::vector<std::string> topBoxes(const fs::path& file) {
    const std::string bytes = bytesOf(file);
    std::vector<std::string> names;
    // Reads `n` bytes as a big-endian number, as MP4 stores them: 00 00 00 20 gives 32. The cast
    // to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher bits.
    const auto word = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    // Hops from box to box by their sizes, without looking inside them. The condition makes sure
    // that the 4-byte size and 4-byte name can both be read.
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::uint64_t size = word(at, 4);
        // A size of 1 means that the real size follows the name as a 64-bit number, the form used
        // for boxes too large for 32 bits.
        if (size == 1 && at + 16 <= bytes.size()) size = word(at + 8, 8);
        // A box can't be smaller than its own 8-byte header. Stopping here also keeps a size of 0
        // from holding the loop at the same place forever.
        if (size < 8) break;
        names.push_back(bytes.substr(at + 4, 4));
        at += size;
    }
    return names;
}

// With the index (moov) ahead of the samples (mdat), a player can start before it has the whole
// file. The cases cover whole segments, partial ones and a movie without sound.
TEST_F(Join, IndexComesBeforeTheSamples) {
    const fs::path a = chunk("a.mp4", 90, 40), b = chunk("b.mp4", 60, 200);
    const fs::path sound = voice("v.m4a", sine(5.0, 0.1));
    struct Case {
        std::vector<Segment> segments;
        fs::path voice;
        std::size_t pictures;
        bool sound;
        int greyAtOneSecond;
    };
    // In the second case 20 + 60 + 5 frames give 85 pictures, and 1 s is frame 30. That lies in
    // `b`, which fills frames 20 to 79, so the grey is 200 and not 40.
    const Case cases[] = {
        {{{90, a}, {60, b}}, sound, 150, true, 40},
        {{{20, a}, {60, b}, {5, a}}, sound, 85, true, 200},  // segments that take part of their files
        {{{90, a}}, a, 90, false, 40},                         // a voice file without sound
    };
    for (const Case& c : cases) {
        const fs::path movie = out("movie.mp4");
        Remuxer::join(c.segments, 30, c.voice, movie);
        const std::vector<std::string> boxes = topBoxes(movie);
        const auto index = std::find(boxes.begin(), boxes.end(), "moov");
        const auto samples = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_NE(index, boxes.end()) << c.pictures;
        ASSERT_NE(samples, boxes.end()) << c.pictures;
        EXPECT_LT(index, samples) << c.pictures;
        // The index must have one place only: a second copy behind the samples would pass the
        // order check above.
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1) << c.pictures;
        EXPECT_EQ(track(movie, AVMEDIA_TYPE_VIDEO).packets.size(), c.pictures);
        EXPECT_EQ(track(movie, AVMEDIA_TYPE_AUDIO).present, c.sound) << c.pictures;
        EXPECT_NEAR(grey(movie, 1.0), c.greyAtOneSecond, 4) << c.pictures;
    }
}

TEST_F(Join, BegunBeforeItsLastSegmentsAreThereItWritesTheSameMovie) {
    const fs::path a = chunk("a.mp4", 90, 40), b = chunk("b.mp4", 60, 130), c = chunk("c.mp4", 30, 220);
    const fs::path sound = voice("v.m4a", sine(7.0, 0.2));
    const fs::path whole = out("whole.mp4");
    Remuxer::join({{90, a}, {60, b}, {30, c}}, 30, sound, whole);
    const Track video = track(whole, AVMEDIA_TYPE_VIDEO), audio = track(whole, AVMEDIA_TYPE_AUDIO);

    // `ready` counts the segments, from the front, whose files exist when the join begins. At 3
    // nothing is left to come, and the result must still match the join made in one call.
    for (std::size_t ready = 1; ready <= 3; ++ready) {
        // The segments after the first `ready` are made once the join has begun.
        const fs::path later = fx.folder() / ("later" + std::to_string(ready));
        fs::create_directories(later);
        // Paths under `later` name files that don't exist yet. With `ready` 1 both the second and
        // third segments point there, with 2 only the third.
        const std::vector<Segment> segments = {{90, a},
                                               {60, ready > 1 ? b : later / "b.mp4"},
                                               {30, ready > 2 ? c : later / "c.mp4"}};
        const fs::path movie = out("movie" + std::to_string(ready) + ".mp4");
        Remuxer::Joining joining(segments, 30, sound, movie, ready);
        // The movie must not appear under its final name before finish(), so nobody can mistake a
        // half-written file for a finished one.
        EXPECT_FALSE(fs::exists(movie)) << ready;
        // The missing files must be in place before finish(), which needs every segment.
        if (ready < 2) fs::copy_file(b, later / "b.mp4");
        if (ready < 3) fs::copy_file(c, later / "c.mp4");
        joining.finish();
        EXPECT_EQ(track(movie, AVMEDIA_TYPE_VIDEO).packets, video.packets) << ready;
        EXPECT_EQ(track(movie, AVMEDIA_TYPE_AUDIO).packets, audio.packets) << ready;
        EXPECT_NEAR(grey(movie, 4.0), 130, 4) << ready;
        // A join can be finished once; a second call is refused and does not write the movie
        // again.
        EXPECT_THROW(joining.finish(), std::logic_error);
    }
}

TEST_F(Join, LaterSegmentsReadAheadGiveTheSameMovie) {
    // A join begun with its first segment, the second still to come, and later complete segments read
    // ahead whole, in part (the bytes allowed run out inside one) or not at all.
    const fs::path a = chunk("a.mp4", 30, 40), b = chunk("b.mp4", 60, 130), c = chunk("c.mp4", 45, 220),
                   d = chunk("d.mp4", 30, 90);
    const fs::path sound = voice("v.m4a", sine(6.0, 0.2));
    const fs::path whole = out("whole.mp4");
    Remuxer::join({{30, a}, {60, b}, {45, c}, {30, d}}, 30, sound, whole);
    const Track video = track(whole, AVMEDIA_TYPE_VIDEO), audio = track(whole, AVMEDIA_TYPE_AUDIO);
    struct Case {
        std::vector<std::size_t> complete;
        std::int64_t bytes;
    };
    // `complete` holds segment indexes from 0, so 2 is `c` and 3 is `d`. Limits of 1 and 400 bytes
    // make the read-ahead stop early. The last case mixes in 0, which is ready anyway, 1, whose
    // file doesn't exist yet, and 7, which is past the end; none of them may change the movie.
    const Case cases[] = {{{2, 3}, Remuxer::Joining::maxReadAhead},
                          {{3}, Remuxer::Joining::maxReadAhead},
                          {{2, 3}, 1},
                          {{2, 3}, 400},
                          {{0, 1, 7, 2}, Remuxer::Joining::maxReadAhead}};
    int n = 0;
    for (const Case& k : cases) {
        const fs::path later = fx.folder() / ("later" + std::to_string(++n));
        fs::create_directories(later);
        const fs::path movie = out("movie" + std::to_string(n) + ".mp4");
        Remuxer::Joining joining({{30, a}, {60, later / "b.mp4"}, {45, c}, {30, d}}, 30, sound, movie, 1, k.complete,
                                 k.bytes);
        fs::copy_file(b, later / "b.mp4");
        joining.finish();
        EXPECT_EQ(track(movie, AVMEDIA_TYPE_VIDEO).packets, video.packets) << n;
        EXPECT_EQ(track(movie, AVMEDIA_TYPE_AUDIO).packets, audio.packets) << n;
        // 3.5 s is frame 105, inside `c`, which fills frames 90 to 134 after the 30 of `a` and 60
        // of `b`.
        EXPECT_NEAR(grey(movie, 3.5), 220, 4) << n;
    }

    // A later segment that fails to read ahead fails the join as it fails a whole join, the earlier movie
    // kept.
    const fs::path cut = out("cut.mp4");
    const std::string bytes = bytesOf(c);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    const std::vector<Segment> damaged = {{30, a}, {60, b}, {45, cut}, {30, d}};
    std::string wholeError, joiningError;
    try {
        Remuxer::join(damaged, 30, sound, out("damaged.mp4"));
    } catch (const std::exception& e) {
        wholeError = e.what();
    }
    const fs::path movie = out("movie.mp4");
    std::ofstream(movie) << "earlier";
    // Construction and finish() share one try block, so the test accepts the failure from either;
    // only the message and the untouched movie count.
    try {
        Remuxer::Joining joining(damaged, 30, sound, movie, 1, {2, 3});
        joining.finish();
    } catch (const std::exception& e) {
        joiningError = e.what();
    }
    // Without this check, two joins that both succeeded would compare as equal empty messages.
    EXPECT_FALSE(wholeError.empty());
    EXPECT_EQ(joiningError, wholeError);
    EXPECT_EQ(bytesOf(movie), "earlier");
}

TEST_F(Join, BegunJoinThatFailsOrIsLeftLeavesTheEarlierMovie) {
    const fs::path a = chunk("a.mp4", 30, 40), other = chunk("other.mp4", 30, 90, "320x180");
    const fs::path sound = voice("v.m4a", sine(2.0, 0.2));
    const fs::path movie = out("movie.mp4");
    std::ofstream(movie) << "earlier";
    const fs::path later = fx.folder() / "later.mp4";
    {
        // A segment still to come whose video differs from the first's.
        Remuxer::Joining joining({{30, a}, {30, later}}, 30, sound, movie, 1);
        fs::copy_file(other, later);
        EXPECT_THROW(joining.finish(), RenderError);
    }
    EXPECT_EQ(bytesOf(movie), "earlier");
    {
        // A join left unfinished.
        Remuxer::Joining joining({{30, a}, {30, a}}, 30, sound, movie, 1);
    }
    // Leaving the scope destroyed the join without finish(), which must drop its work and not put
    // it in the movie's place.
    EXPECT_EQ(bytesOf(movie), "earlier");
    // At least one segment has to be there when a join begins, so a ready count of 0 is refused at
    // construction.
    EXPECT_THROW(Remuxer::Joining({{30, a}}, 30, sound, movie, 0), std::invalid_argument);
    // The folder also holds the chunks and the voice, so the search is for the partial file's name
    // and not for an otherwise empty folder.
    for (const auto& entry : fs::directory_iterator(fx.folder()))
        EXPECT_EQ(entry.path().filename().string().find("movie.mp4.part"), std::string::npos) << entry.path();
}

TEST_F(Join, ReplacesAnEarlierMovieAndLeavesNothingBeside) {
    const fs::path a = chunk("a.mp4", 30, 40), b = chunk("b.mp4", 30, 200);
    const fs::path sound = voice("v.m4a", sine(1.0, 0.1));
    // A folder of its own for the movie, so that any other entry in it must be something the join
    // left behind.
    const fs::path folder = fx.folder() / "out";
    fs::create_directories(folder);
    const fs::path movie = folder / "movie.mp4";
    Remuxer::join({{30, a}}, 30, sound, movie);
    Remuxer::join({{30, b}}, 30, sound, movie);
    EXPECT_NEAR(grey(movie, 0.5), 200, 4);
    // The earlier movie is removed on a thread of its own.
    const auto started = std::chrono::steady_clock::now();
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
        return out;
    };
    // Polls every 10 ms because the removal may still be running when join() returns. After 10 s
    // it gives up, and the comparison below then reports the leftover names instead of the test
    // hanging.
    while (names().size() > 1 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(names(), std::vector<std::string>{"movie.mp4"});
}

TEST_F(Join, SegmentTakesOnlyItsFramesAndShortVoiceLeavesSilence) {
    // A 45-frame file serves a 30-frame segment; 1 s of sound under 2 s of picture.
    const fs::path movie = out("movie.mp4");
    Remuxer::join({{30, chunk("long.mp4", 45, 40)}, {30, chunk("b.mp4", 30, 200)}}, 30,
                  voice("short.m4a", sine(1.0, 0.25)), movie);
    const Track video = track(movie, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video.packets.size(), 60u);
    EXPECT_NEAR(video.end, 2.0, 1e-6);
    // 1.2 s is frame 36, the seventh of the second segment. Had all 45 frames of the first file
    // been taken, the grey here would still be 40.
    EXPECT_NEAR(grey(movie, 1.2), 200, 4);
    const Track sound = track(movie, AVMEDIA_TYPE_AUDIO);
    // The sound track simply ends after its 1 s, to within one AAC frame; it is not padded to the
    // 2 s of picture.
    EXPECT_NEAR(sound.end, 1.0, 1024.0 / 48000 + 1e-6);
}

TEST_F(Join, VoiceWithoutSoundGivesAMovieWithoutSound) {
    const fs::path picture = chunk("a.mp4", 30, 90);
    const fs::path movie = out("movie.mp4");
    // The picture file doubles as the voice: it is a valid movie, but has no audio track.
    Remuxer::join({{30, picture}}, 30, picture, movie);
    EXPECT_TRUE(track(movie, AVMEDIA_TYPE_VIDEO).present);
    EXPECT_FALSE(track(movie, AVMEDIA_TYPE_AUDIO).present);
}

TEST_F(Join, NoSegmentsStillWritesAMovie) {
    const fs::path movie = out("empty.mp4");
    // The voice has 1 s of sound, but it is cut to the picture's length, which is zero here, so no
    // audio track remains.
    Remuxer::join({}, 30, voice("v.m4a", sine(1.0, 0.25)), movie);
    ASSERT_TRUE(fs::exists(movie));
    EXPECT_FALSE(track(movie, AVMEDIA_TYPE_VIDEO).present);
    EXPECT_FALSE(track(movie, AVMEDIA_TYPE_AUDIO).present);
    // Nor any sound.
    Remuxer::join({}, 30, voice("none.m4a", {}), movie);
    EXPECT_FALSE(track(movie, AVMEDIA_TYPE_AUDIO).present);
}

TEST_F(Join, RefusedSegmentsLeaveAnEarlierMovieAsItWas) {
    const fs::path good = chunk("good.mp4", 30, 90);
    const fs::path sound = voice("v.m4a", sine(2.0, 0.25));
    const fs::path audioOnly = fx.make("sound.mp4", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
    const fs::path otherSize = chunk("wide.mp4", 30, 90, "320x90");
    struct Case {
        std::vector<Segment> segments;
        std::string error;
    };
    // Each case breaks one rule: a segment must have video, its video must match the first
    // segment's, and its file must hold at least the frames asked for (31 from a file of 30
    // fails). The messages are compared whole, and name the file without its folder.
    const Case cases[] = {
        {{{30, good}, {30, audioOnly}}, "chunk has no video: sound.mp4"},
        {{{30, good}, {30, otherSize}}, "chunk does not match the movie's video: wide.mp4"},
        {{{31, good}, {30, good}}, "chunk ends early: good.mp4"},
    };
    const fs::path movie = out("movie.mp4");
    Remuxer::join({{30, good}}, 30, sound, movie);
    const std::string before = bytesOf(movie);
    for (const Case& c : cases) {
        try {
            Remuxer::join(c.segments, 30, sound, movie);
            // Reached only if the join wrongly succeeds; without it, a join that threw nothing
            // could go unnoticed.
            ADD_FAILURE() << "joined for " << c.error;
        } catch (const RenderError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(bytesOf(movie), before) << c.error;
    }
    // A file that can't be opened is reported as a MediaError, unlike the refusals above, and must
    // leave the earlier movie alone just the same.
    EXPECT_THROW(Remuxer::join({{30, good}, {30, fx.folder() / "missing.mp4"}}, 30, sound, movie), kestrune::MediaError);
    EXPECT_EQ(bytesOf(movie), before);
    // Nothing is left beside the movie.
    for (const auto& entry : fs::directory_iterator(fx.folder()))
        EXPECT_EQ(entry.path().filename().string().find("movie.mp4.part"), std::string::npos) << entry.path();
}

TEST_F(Join, UsableChunks) {
    const fs::path good = chunk("good.mp4", 30, 90);
    const std::string bytes = bytesOf(good);
    const fs::path truncated = fx.folder() / "truncated.mp4";
    // Keeps the first half of the bytes, so the chunk is cut off as if its writing had been
    // interrupted.
    std::ofstream(truncated, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    const fs::path audioOnly = fx.make("sound.mp4", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
    // With the index at the front, a file cut short still opens: its last pictures' bytes are missing.
    // Pictures stored out of the order they are shown (B-frames) are checked by reading them.
    const auto shortened = [&](const std::string& name, const std::vector<std::string>& codec) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30", "-frames:v", "30"};
        args.insert(args.end(), codec.begin(), codec.end());
        // faststart moves the index to the front, so it survives the cut and still lists every
        // picture, including those whose bytes are gone.
        args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart", "-an"});
        const fs::path whole = fx.make(name + ".mp4", args);
        const std::string all = bytesOf(whole);
        const fs::path cut = fx.folder() / (name + "-cut.mp4");
        // Drops the last eighth of the file: 80000 bytes become 70000. The early pictures stay
        // whole, so the cut file still serves a segment of 10 frames but not one of 30.
        std::ofstream(cut, std::ios::binary).write(all.data(), static_cast<std::streamsize>(all.size() - all.size() / 8));
        return std::pair{whole, cut};
    };
    const auto [inOrder, inOrderCut] = shortened("in-order", {"-c:v", "libx264", "-preset", "ultrafast"});
    const auto [reordered, reorderedCut] =
        shortened("reordered", {"-c:v", "libx264", "-preset", "fast", "-bf", "2"});
    struct Case {
        fs::path file;
        std::int64_t frames;
        bool usable;
    };
    const Case cases[] = {
        {good, 30, true},
        {good, 20, true},    // the segment takes the first 20 frames
        {good, 31, false},   // a chunk that ends early
        {truncated, 30, false},
        {inOrder, 30, true},
        {inOrderCut, 30, false},
        {inOrderCut, 10, true},
        {reordered, 30, true},
        {reordered, 31, false},
        {reorderedCut, 30, false},
        {reorderedCut, 10, true},
        {audioOnly, 30, false},
        {fx.randomBytes(), 30, false},
        {fx.emptyFile(), 30, false},
        {fx.folder() / "missing.mp4", 30, false},
        {fx.folder(), 30, false},
    };
    // usable() must answer false for random bytes, an empty file, a missing one and even a folder;
    // an exception from it would fail the test.
    for (const Case& c : cases) EXPECT_EQ(Remuxer::usable(c.file, c.frames, 30), c.usable) << c.file << " " << c.frames;
    // At 60 fps the first 30 frames last 0.5 s, and the file shows only 15 pictures in that time.
    EXPECT_FALSE(Remuxer::usable(good, 30, 60));
}
