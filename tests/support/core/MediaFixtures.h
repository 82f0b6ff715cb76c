#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestrune::testing {

/// Tiny media files made at test time with the ffmpeg command's generated sources, in a temporary
/// folder that lives as long as the object. Each file is made on first use and then reused. A file
/// that cannot be made throws std::runtime_error with the end of ffmpeg's output.
class MediaFixtures {
public:
    MediaFixtures();
    ~MediaFixtures();
    MediaFixtures(const MediaFixtures&) = delete;
    MediaFixtures& operator=(const MediaFixtures&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    /// 320x180, 30 fps, 1 s of H.264 with 1 s of stereo AAC at 48 kHz: a 440 Hz sine at amplitude 0.5 on
    /// the left channel, silence on the right.
    std::filesystem::path clipWithStereoAudio();
    /// 160x120, 25 fps, 1 s of H.264 without audio.
    std::filesystem::path clipWithoutAudio();
    /// 320x180 H.264 whose display matrix turns it `clockwiseDegrees` (90 or 270) clockwise, as a
    /// phone does for a portrait recording.
    std::filesystem::path rotatedClip(int clockwiseDegrees);
    /// 320x180 10-bit HEVC ("hvc1") tagged with the PQ transfer (BT.2020).
    std::filesystem::path hdrPQClip();
    /// 320x180 10-bit H.264 tagged with the HLG transfer (BT.2020).
    std::filesystem::path hdrHLGClip();
    /// 160x90 H.264 at 30000/1001 fps, 1 s.
    std::filesystem::path ntscClip();
    /// 1 s of mono AAC at 44.1 kHz in an .m4a: a 1 kHz sine at amplitude 0.5.
    std::filesystem::path audioOnlyM4A();
    /// A .mov with two audio tracks: first mono 16-bit PCM (a sine at amplitude 0.1), then stereo AAC
    /// (a sine at amplitude 0.8 on both channels), 1 s each, no video.
    std::filesystem::path pcmThenAACMovie();
    /// 1 s of mono 16-bit PCM in a .wav file: a 440 Hz sine at amplitude 0.5, 16 kHz.
    std::filesystem::path pcmWAV();
    /// 4096 bytes of fixed pseudo-random noise named .mp4.
    std::filesystem::path randomBytes();
    /// The first half of clipWithStereoAudio(), whose index sits at the end: the index is lost.
    std::filesystem::path truncatedClip();
    /// clipWithStereoAudio() with its index moved to the front, cut to its first half: the index
    /// names samples that are missing.
    std::filesystem::path truncatedIndexedClip();
    /// An empty file named .mp4.
    std::filesystem::path emptyFile();

    /// 160x90 H.264 at 10 fps, 3 s, with B-frames and a key frame every second: frame n (0..29) is a
    /// flat grey of limited-range luma 16 + 7n, so a frame tells its own number.
    std::filesystem::path numberedFramesClip();
    /// 160x90 H.264, 10 fps, 1 s: the left half red, the right half blue; its display matrix turns it
    /// `clockwiseDegrees` (0, 90, 180 or 270) clockwise.
    std::filesystem::path halvesClip(int clockwiseDegrees);
    /// 160x90 H.264 whose pixels are twice as wide as high (sample aspect ratio 2:1): shown 320x90.
    std::filesystem::path widePixelsClip();
    /// 160x90 10-bit HEVC ("hvc1"), PQ transfer, BT.2020, 0.3 s: four grey bands from left to right at
    /// about 10, 100, 203 and 1000 nits (luma codes 334, 509, 573, 723).
    std::filesystem::path pqGreyBandsClip();
    /// 160x90 10-bit HEVC, HLG transfer, BT.2020, 0.3 s: four grey bands at signal levels 0.25, 0.5, 0.75
    /// and 0.9 (luma codes 283, 502, 721, 852).
    std::filesystem::path hlgGreyBandsClip();
    /// 320x180 H.264 with AAC stereo at 48 kHz, 30 fps, 2 s.
    std::filesystem::path twoSecondClip();

    /// Runs ffmpeg with `arguments` (after "-y -hide_banner -loglevel error") writing `name` in the
    /// folder, unless it exists; returns its path.
    std::filesystem::path make(const std::string& name, const std::vector<std::string>& arguments);

private:
    std::filesystem::path write(const std::string& name, const std::string& bytes);

    std::filesystem::path folder_;
};

/// Runs a program with its arguments (no shell), its input empty and its output thrown away; true when it
/// exits with status 0.
bool runQuietly(const std::vector<std::string>& argv);

}  // namespace kestrune::testing
