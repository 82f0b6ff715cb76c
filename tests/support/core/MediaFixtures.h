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

    /// Runs ffmpeg with `arguments` (after "-y -hide_banner -loglevel error") writing `name` in the
    /// folder, unless it exists; returns its path.
    std::filesystem::path make(const std::string& name, const std::vector<std::string>& arguments);

private:
    std::filesystem::path write(const std::string& name, const std::string& bytes);

    std::filesystem::path folder_;
};

}  // namespace kestrune::testing
