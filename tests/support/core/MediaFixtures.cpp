/*
 * Makes small media files on demand with the ffmpeg command and keeps them by name in a temporary
 * folder that is removed with the object. The clip methods pass a file name and arguments to a
 * common maker, which returns a file that is already there and otherwise starts the program, waits
 * for it and moves the finished result into place. Only the name is compared, so different
 * arguments need different names. Rotated and cut clips first ask for the clip they derive from,
 * while damaged and empty files are written directly and replaced on each call.
 */
#include "tests/support/core/MediaFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. It is handed to the child so that it runs with the
// same environment as the tests.
extern char** environ;

namespace kestrune::testing {

namespace {

// Binary mode keeps the bytes as they are, which the cut clips rely on. A file that can't be
// opened gives an empty string.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program with its arguments, no shell, its output into `log`; the exit status.
int run(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    // These pointers borrow the strings in `argv`, which must stay unchanged until the spawn
    // returns. The cast is there because posix_spawnp takes char* without writing through it, and
    // the null pointer marks the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they are added: descriptor 1 must be the log before 2 is made a
    // copy of it. Sharing one open file also keeps output and errors from overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns an error number instead of setting
    // errno, hence the comparison with 0.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child ended by a signal has no exit status; -1 makes it count as a failure for callers
    // that compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::vector<std::string> tinyH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// Taking `a` by value leaves the caller's list, such as the shared encoder options, unchanged.
// Order matters to ffmpeg: inputs go in front, options for the output after them.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

MediaFixtures::MediaFixtures() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-media-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("can't make a temporary folder for media fixtures");
    folder_ = pattern;
}

MediaFixtures::~MediaFixtures() {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::filesystem::remove_all(folder_, ec);
}

std::filesystem::path MediaFixtures::make(const std::string& name, const std::vector<std::string>& arguments) {
    const auto out = folder_ / name;
    if (std::filesystem::exists(out)) return out;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // ffmpeg writes under another name, and the rename at the end happens only after success. A
    // failed run therefore leaves nothing under `name`, and the next call tries again instead of
    // returning half a file.
    const auto partial = folder_ / ("part-" + name);
    argv.push_back("-f");
    // The ending of the name picks the container: .mov and .wav get their own, and other names,
    // .m4a among them, are written as mp4.
    argv.push_back(name.ends_with(".mov") ? "mov" : name.ends_with(".wav") ? "wav" : "mp4");
    argv.push_back(partial.string());
    const auto log = folder_ / (name + ".log");
    if (run(argv, log) != 0) {
        std::string text = readAll(log);
        // The end of the log is kept: from 5000 bytes, the last 2000 go into the message.
        if (text.size() > 2000) text = text.substr(text.size() - 2000);
        throw std::runtime_error("ffmpeg could not make " + name + ": " + text);
    }
    std::filesystem::rename(partial, out);
    return out;
}

std::filesystem::path MediaFixtures::write(const std::string& name, const std::string& bytes) {
    const auto out = folder_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned.
    std::ofstream(out, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out;
}

std::filesystem::path MediaFixtures::clipWithStereoAudio() {
    return make("stereo.mp4", joined({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-f", "lavfi",
                                      "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0:s=48000:d=1"},
                                     joined(tinyH264, {"-c:a", "aac", "-b:a", "96k", "-shortest"})));
}

std::filesystem::path MediaFixtures::clipWithoutAudio() {
    return make("silent.mp4", joined({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1"}, tinyH264));
}

std::filesystem::path MediaFixtures::rotatedClip(int clockwiseDegrees) {
    const auto plain = make("upright.mp4", joined({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1"}, tinyH264));
    // ffmpeg's "rotate" value turns counter-clockwise when it writes the display matrix.
    const int counterClockwise = (360 - clockwiseDegrees) % 360;
    // Stream copy changes the matrix but not the stored 320x180 picture. For 90 clockwise the
    // value is 270, for 270 it is 90; the angle in the name keeps the two files apart.
    return make("rotated" + std::to_string(clockwiseDegrees) + ".mp4",
                {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(counterClockwise)});
}

std::filesystem::path MediaFixtures::hdrPQClip() {
    // Without the explicit tag, ffmpeg would mark HEVC in mp4 as "hev1".
    return make("pq.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=0.5", "-c:v", "libx265", "-preset",
                           "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1", "-pix_fmt", "yuv420p10le",
                           "-color_trc", "smpte2084", "-color_primaries", "bt2020", "-colorspace", "bt2020nc"});
}

std::filesystem::path MediaFixtures::hdrHLGClip() {
    return make("hlg.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=0.5", "-c:v", "libx264", "-preset",
                            "ultrafast", "-pix_fmt", "yuv420p10le", "-color_trc", "arib-std-b67", "-color_primaries",
                            "bt2020", "-colorspace", "bt2020nc"});
}

std::filesystem::path MediaFixtures::ntscClip() {
    return make("ntsc.mp4", joined({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30000/1001:duration=1"}, tinyH264));
}

std::filesystem::path MediaFixtures::audioOnlyM4A() {
    return make("tone.m4a", {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*1000*t):s=44100:d=1", "-c:a", "aac", "-b:a", "64k"});
}

std::filesystem::path MediaFixtures::pcmThenAACMovie() {
    // The two -map options fix the track order and are needed at all because ffmpeg by default
    // picks a single audio stream. The numbers in -c:a:0 and -c:a:1 count the output's audio
    // tracks.
    return make("two-tracks.mov", {"-f", "lavfi", "-i", "aevalsrc=0.1*sin(2*PI*440*t):s=48000:d=1", "-f", "lavfi", "-i",
                                   "aevalsrc=0.8*sin(2*PI*440*t)|0.8*sin(2*PI*440*t):s=48000:d=1", "-map", "0:a",
                                   "-map", "1:a", "-c:a:0", "pcm_s16le", "-c:a:1", "aac", "-b:a:1", "128k"});
}

std::filesystem::path MediaFixtures::pcmWAV() {
    return make("tone.wav", {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t):s=16000:d=1", "-c:a", "pcm_s16le"});
}

std::filesystem::path MediaFixtures::randomBytes() {
    // The standard fixes the sequence mt19937 gives for a seed, so the noise is the same on each
    // run and platform.
    std::mt19937 random(20240601);
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return write("noise.mp4", bytes);
}

std::filesystem::path MediaFixtures::truncatedClip() {
    const std::string whole = readAll(clipWithStereoAudio());
    return write("truncated.mp4", whole.substr(0, whole.size() / 2));
}

std::filesystem::path MediaFixtures::truncatedIndexedClip() {
    // Copying the streams avoids a second encode; +faststart puts the index ahead of the samples,
    // so the cut takes samples away instead.
    const auto indexed = make("indexed.mp4", {"-i", clipWithStereoAudio().string(), "-c", "copy", "-movflags", "+faststart"});
    const std::string whole = readAll(indexed);
    return write("truncated-indexed.mp4", whole.substr(0, whole.size() / 2));
}

std::filesystem::path MediaFixtures::numberedFramesClip() {
    // N counts frames from 0, so the last one, 29, has luma 16 + 203 = 219, still below the
    // limited-range white of 235. At 10 fps, -g 10 places key frames at 0, 10 and 20, and the
    // scene threshold of 0 stops the encoder from adding others.
    return make("numbered.mp4", {"-f", "lavfi", "-i", "nullsrc=s=160x90:r=10:d=3,format=yuv420p,geq=lum='16+7*N':cb=128:cr=128",
                                 "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "10", "-sc_threshold", "0",
                                 "-pix_fmt", "yuv420p"});
}

std::filesystem::path MediaFixtures::halvesClip(int clockwiseDegrees) {
    // The picture is turned to RGB first so that geq can set r, g and b. With a width of 160,
    // columns 0 to 79 are red and 80 to 159 blue.
    const auto plain = make("halves.mp4",
                            joined({"-f", "lavfi", "-i",
                                    "color=c=black:s=160x90:r=10:d=1,format=rgb24,"
                                    "geq=r='if(lt(X,W/2),255,0)':g=0:b='if(lt(X,W/2),0,255)'"},
                                   tinyH264));
    if (clockwiseDegrees % 360 == 0) return plain;
    // The remainder keeps the value between 0 and 359: 90 gives 270 and 180 stays 180.
    const int counterClockwise = (360 - clockwiseDegrees % 360) % 360;
    return make("halves" + std::to_string(clockwiseDegrees) + ".mp4",
                {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(counterClockwise)});
}

std::filesystem::path MediaFixtures::widePixelsClip() {
    return make("wide-pixels.mp4",
                joined({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=0.5,setsar=2"}, tinyH264));
}

namespace {

// `codes` is a geq expression for the 10-bit luma. The single quotes around it keep its commas
// from splitting the filter chain, and 512 is the neutral chroma value at 10 bits.
std::vector<std::string> greyBandsHEVC(const std::string& codes, const std::string& transfer) {
    return {"-f", "lavfi", "-i",
            "nullsrc=s=160x90:r=10:d=0.3,format=yuv420p10le,geq=lum='" + codes + "':cb=512:cr=512", "-c:v", "libx265",
            "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1", "-pix_fmt", "yuv420p10le",
            "-color_trc", transfer, "-color_primaries", "bt2020", "-colorspace", "bt2020nc"};
}

}  // namespace

std::filesystem::path MediaFixtures::pqGreyBandsClip() {
    // At a width of 160 each band is 40 columns: 0 to 39 get 334, 40 to 79 get 509, 80 to 119 get
    // 573 and the rest 723.
    return make("pq-bands.mp4",
                greyBandsHEVC("if(lt(X,W/4),334,if(lt(X,W/2),509,if(lt(X,3*W/4),573,723)))", "smpte2084"));
}

std::filesystem::path MediaFixtures::hlgGreyBandsClip() {
    // The codes are limited-range 10-bit values, 64 + 876 times the signal level: 0.25 gives 283
    // and 0.9 gives 852.4, stored as 852.
    return make("hlg-bands.mp4",
                greyBandsHEVC("if(lt(X,W/4),283,if(lt(X,W/2),502,if(lt(X,3*W/4),721,852)))", "arib-std-b67"));
}

std::filesystem::path MediaFixtures::twoSecondClip() {
    // The sine source is mono; -ac 2 makes the track stereo.
    return make("two-seconds.mp4",
                joined({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2"},
                       joined(tinyH264, {"-c:a", "aac", "-b:a", "96k", "-shortest"})));
}

std::filesystem::path MediaFixtures::emptyFile() { return write("empty.mp4", ""); }

// The empty check comes first because the spawn needs a program name in the first place of the
// list.
bool runQuietly(const std::vector<std::string>& argv) { return !argv.empty() && run(argv, "/dev/null") == 0; }

}  // namespace kestrune::testing
