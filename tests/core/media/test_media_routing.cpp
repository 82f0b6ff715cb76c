/*
 * Checks that probedKind() looks past the extension for files named like movies: sound stored in a
 * movie container comes back as audio, while moving pictures and files that give a probe nothing
 * to go by stay video. One MediaFixtures object serves the whole suite, and its folder receives
 * the files that the tests make with ffmpeg() or write(). Names that already mean photo or audio
 * must be answered from the name, which the last test shows with files that hold plain text or do
 * not exist.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KestruneCore/media/MediaRouting.h"
#include "tests/support/core/MediaFixtures.h"

extern char** environ;

using kestrune::MediaKind;

namespace {

class MediaRoutingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures = std::make_unique<kestrune::testing::MediaFixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }

    static std::filesystem::path in(const std::string& name) { return fixtures->folder() / name; }

    // Runs ffmpeg with `arguments` (inputs and outputs, output paths named with in()).
    static void ffmpeg(std::vector<std::string> arguments) {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The pointers lead into the strings of argv, so argv must not change or go away before
        // the spawn. The argument list has to end with a null pointer.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        // posix_spawnp reports failure through its return value, not errno. If it fails there is
        // no child to wait for, and pid means nothing.
        const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // -1 does not read as a normal exit, so a waitpid that fails for another reason than EINTR
        // also ends in the exception below.
        int status = -1;
        if (spawned == 0)
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("ffmpeg could not make the fixtures");
    }

    static std::filesystem::path write(const std::string& name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before its path is returned.
        std::ofstream(in(name), std::ios::binary) << bytes;
        return in(name);
    }

    static std::unique_ptr<kestrune::testing::MediaFixtures> fixtures;
};
std::unique_ptr<kestrune::testing::MediaFixtures> MediaRoutingTest::fixtures;

}  // namespace

TEST_F(MediaRoutingTest, SoundInAMovieContainerIsAudio) {
    // Half a second of tone (input 0) and a blue still (input 1) into files whose extension alone would
    // send them down the video path. Cover pictures are stored as a still-image track; they are not
    // moving pictures.
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-f", "lavfi", "-i",
            "color=blue:size=64x64:duration=1",
            "-map", "1", "-frames:v", "1", in("cover.jpg").string(),
            "-map", "0", "-c:a", "libvorbis", in("vorbis.ogg").string(),
            "-map", "0", "-c:a", "libopus", in("voice.opus").string(),
            "-map", "0", "-c:a", "flac", in("lossless.mka").string(),
            "-map", "0", "-c:a", "libopus", in("sound.webm").string(),
            "-map", "0", "-map", "1", "-frames:v", "1", "-c:a", "aac", "-c:v", "mjpeg", "-disposition:v:0",
            "attached_pic", in("song.mp4").string()});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a", "flac", "-attach",
            in("cover.jpg").string(), "-metadata:s:t", "mimetype=image/jpeg", "-metadata:s:t", "filename=cover.jpg",
            in("album.mka").string()});
    for (const std::string name : {"vorbis.ogg", "voice.opus", "lossless.mka", "sound.webm", "song.mp4", "album.mka"}) {
        SCOPED_TRACE(name);
        // An ASSERT, because the next check would prove nothing about probing if the name alone
        // already led to audio.
        ASSERT_EQ(kestrune::mediaKind(in(name)), MediaKind::video);  // what the name alone says
        EXPECT_EQ(kestrune::probedKind(in(name)), MediaKind::audio);
    }
    EXPECT_EQ(kestrune::probedKind(fixtures->pcmThenAACMovie()), MediaKind::audio);
}

TEST_F(MediaRoutingTest, MovingPicturesAndUnreadableFilesStayVideo) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5", "-c:v", "libvpx", "-deadline",
            "realtime", in("picture.webm").string()});
    const auto videoOnlyWebM = in("picture.webm");
    // The first three are movies; the rest are garbage, empty, absent, plain text or a directory,
    // so video is also the answer when a probe fails.
    for (const auto& file : {fixtures->clipWithStereoAudio(), fixtures->clipWithoutAudio(), videoOnlyWebM,
                             fixtures->randomBytes(), fixtures->emptyFile(),
                             in("missing.ogg"), write("subtitles.mkv", "1\n00:00:00,000 --> x\n"),
                             fixtures->folder()}) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(kestrune::probedKind(file), MediaKind::video);
    }
}

TEST_F(MediaRoutingTest, PictureAndSoundExtensionsAreKeptWithoutOpeningTheFile) {
    // Neither file is what its name says; the name decides, as it does for mediaKind().
    EXPECT_EQ(kestrune::probedKind(write("IMG_0001.JPG", "not a picture")), MediaKind::photo);
    EXPECT_EQ(kestrune::probedKind(write("Voice.M4A", "not a sound")), MediaKind::audio);
    // This file is never created, so the answer can come from the name alone.
    EXPECT_EQ(kestrune::probedKind(in("absent.flac")), MediaKind::audio);
}
