#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::Remuxer {

/// One piece of a joined movie: the first `frames` frames (frames / fps seconds) of `file`'s video.
struct Segment {
    std::int64_t frames = 0;
    std::filesystem::path file;

    bool operator==(const Segment&) const = default;
};

/// What must be the same in the video of every segment of one join, since the movie describes its video
/// track once: the codec, the picture size and the codec's stream headers (which also name the profile
/// and the pixel layout).
struct VideoKind {
    int codec = 0;
    int width = 0;
    int height = 0;
    std::string headers;

    bool operator==(const VideoKind&) const = default;
};

/// The kind of video of `file` when it can serve as a segment of `frames` frames at `fps`: a movie whose
/// first video track has a codec and a picture size and reads without error through at least `frames`
/// pictures within its first frames / fps seconds. Reads the packets, or, for pictures stored in the order
/// they are shown (as the chunks the program writes), only the file's index and its size; decodes nothing.
/// None for a missing, truncated or damaged file or one without video; never throws for the file's sake.
std::optional<VideoKind> segmentVideo(const std::filesystem::path& file, std::int64_t frames, std::int64_t fps);

/// Whether `file` can serve as such a segment: segmentVideo(...) has a value.
bool usable(const std::filesystem::path& file, std::int64_t frames, std::int64_t fps);

/// Writes the MP4 movie `output` from the segments' video, back to back in order, and the first audio track
/// of `voice` from time 0, cut to the video's length (a shorter one leaves the end silent, a file without
/// audio gives a movie without sound). Compressed samples are copied as they are: nothing is decoded or
/// encoded again, so every segment must hold the same kind of video (codec, picture size and stream
/// headers) as the first.
///
/// The movie is written to a new file beside `output` and moved over it only when complete, so a failure
/// leaves an earlier file at `output` as it was; a replaced file is moved aside and removed on a thread of
/// its own (freeing a large file written moments ago takes the file system a while). Its index comes
/// before its samples, written once into room kept for it. RenderError "chunk has no video: " and the file name for a
/// segment file without a video track, RenderError "chunk does not match the movie's video: " and the file
/// name for a segment whose video differs from the first's, RenderError "chunk ends early: " and the file
/// name for one with fewer pictures than its frames; MediaError for a file that cannot be read or
/// written; std::invalid_argument for a frame rate below 1 or a negative frame count.
void join(const std::vector<Segment>& segments, std::int64_t fps, const std::filesystem::path& voice,
          const std::filesystem::path& output);

/// A join begun while some of its segments are still being made: the segments that are there are written
/// at once, with the sound beside them, and the others by finish(). It writes the same movie as join(),
/// and fails as join() does (a segment still to come fails in finish()); the partial file goes with it.
class Joining {
public:
    /// The most bytes of later segments' pictures a join begun early holds in memory, unless told.
    static constexpr std::int64_t maxReadAhead = 256LL << 20;

    /// Starts the movie with the first `ready` segments, whose files are complete (at least the first when
    /// there are segments: std::invalid_argument otherwise, as for join()'s own refusals). `complete` names
    /// later segments (by index) whose files are complete too: their pictures are read now, up to
    /// `readAheadBytes` in all, so that finish() only has to write them. A file that fails to read here
    /// is read again by finish(), which reports what is wrong with it.
    Joining(std::vector<Segment> segments, std::int64_t fps, std::filesystem::path voice,
            std::filesystem::path output, std::size_t ready, const std::vector<std::size_t>& complete = {},
            std::int64_t readAheadBytes = maxReadAhead);
    /// Unless finished, removes the partial movie: `output` stays as it was.
    ~Joining();
    Joining(const Joining&) = delete;
    Joining& operator=(const Joining&) = delete;

    /// Writes the other segments, whose files are complete now, and moves the movie to `output`. Called
    /// once; std::logic_error after that.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::Remuxer
