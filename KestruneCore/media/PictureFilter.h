#pragma once

// Private to the media library: the video track of a file as shown (size, turn) and the filter that
// makes decoded frames into pictures of a chosen size, turned upright and, for HDR footage, tone-mapped
// to standard range BT.709. Only the library's own sources and its tests include this header.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "KestruneCore/media/FFmpegHandles.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/pixfmt.h>
}

namespace kestrune::ffmpeg {

struct FilterGraphFree {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using FilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphFree>;

/// The first video track that is a picture (cover pictures do not count), or -1.
int pictureTrack(const AVFormatContext* context);

/// An opened decoder for a track, decoding on `threads` threads (0: as many as the library picks for the
/// processors; pictures up to 640 x 480 always on one). MediaError when the codec has no decoder or does
/// not start.
CodecContext openDecoder(const std::filesystem::path& file, const AVStream* stream, int threads = 0);

/// Whether a transfer function is one of high dynamic range (PQ or HLG).
bool isHDR(AVColorTransferCharacteristic transfer);

/// A track's picture as shown: its stored size, its width with the pixel aspect ratio applied, and the
/// clockwise turn (0, 90, 180 or 270) of its display matrix; a turn that is not a multiple of 90 counts
/// as none. `shownWidth`/`shownHeight` are the size after the turn. MediaError for a track without a
/// picture size or one beyond MediaLimits::maxPictureSide.
struct TrackPicture {
    int width = 0;
    int height = 0;
    double squareWidth = 0;  // width in square pixels
    int clockwise = 0;
    double shownWidth() const { return clockwise % 180 == 0 ? squareWidth : height; }
    double shownHeight() const { return clockwise % 180 == 0 ? height : squareWidth; }
};
TrackPicture trackPicture(const std::filesystem::path& file, const AVStream* stream);

/// A rotation in clockwise degrees normalised into 0..359; only 90, 180 and 270 turn a picture, every
/// other value leaves it as it is (0).
int quarterTurn(int degrees);

/// What a picture filter makes: pictures of `width` x `height` (the size after the turn) in `format`,
/// turned `clockwise` (0, 90, 180, 270) from the decoded frame. RGBA pictures are full range; YUV
/// pictures are limited range. Both are BT.709.
/// `crop`, when given, is the part of the stored frame (in its own pixels, before any turn) that is kept
/// and scaled to the target.
struct PictureCrop {
    int x = 0, y = 0, width = 0, height = 0;
};
struct PictureTarget {
    int width = 0;
    int height = 0;
    int clockwise = 0;
    AVPixelFormat format = AV_PIX_FMT_RGBA;
    std::optional<PictureCrop> crop;
};

/// The part of the stored frame that shows `x, y, w, h` of the shown picture: the picture as stored,
/// stretched to square pixels (`squareWidth` wide, `height` high) and turned `clockwise` (0, 90, 180,
/// 270). Clipped to the frame, at least one pixel each way; none when the rectangle misses the frame.
std::optional<PictureCrop> storedCrop(double x, double y, double w, double h, int width, double squareWidth,
                                      int height, int clockwise);

/// Converts decoded frames to the target, one in, one out. The filter graph is made for the first
/// frame and made again whenever the frames' size, pixel format or colour description change. Frames of
/// PQ or HLG transfer are taken to linear light (100 nits as the reference white), converted from their
/// primaries to BT.709, tone-mapped with Hable's filmic curve (no desaturation) and given the BT.709
/// transfer; other frames are only scaled and converted with their own YUV matrix. Timestamps pass
/// through unchanged.
class PictureFilter {
public:
    /// `track`, when given, names the colours that a frame leaves unspecified (a container's colour
    /// description the stream itself lacks). `threads`: the threads that share the work on one picture
    /// (0: as many as the library picks for the processors).
    PictureFilter(const std::filesystem::path& file, PictureTarget target, AVRational timeBase,
                  const AVCodecParameters* track = nullptr, int threads = 0);

    /// The converted picture of `frame` into `out` (unreferenced first). MediaError "frame render failed"
    /// when the frame cannot be converted.
    void convert(const AVFrame* frame, AVFrame* out);

    /// The converted picture of `frame` for an RGBA target, written as its rows `stride` bytes apart from
    /// `rgba` on (4 x the target's width bytes each). The same bytes as convert gives; a picture scaled to an
    /// odd width may be made through planar GBR, which the scaler makes quicker, once that proves to give the
    /// same bytes for the first frame (a proof kept for the process, for the same input and filters).
    /// MediaError as convert.
    void convertRgba(const AVFrame* frame, std::uint8_t* rgba, std::ptrdiff_t stride);

    /// Whether the target of `frame` is the frame itself: a standard-range 4:2:0 BT.709 picture of the
    /// target's size, neither cut nor turned, so that converting it to a YUV target would change nothing.
    bool passesThrough(const AVFrame* frame) const;

private:
    struct Input {
        int width = 0, height = 0, format = -1;
        AVRational aspect{0, 1};
        int transfer = -1, primaries = -1, matrix = -1, range = -1;
        bool operator==(const Input&) const;
    };
    struct Graph {
        FilterGraph graph;
        AVFilterContext* source = nullptr;
        AVFilterContext* sink = nullptr;
    };
    /// Makes the graph for `input`: to the target, or with `planar` to planar GBR (written out as RGBA).
    void configure(const Input& input, bool planar = false);
    Input inputOf(const AVFrame* frame) const;
    std::optional<PictureCrop> cropOf(const Input& input) const;
    /// The filters from the decoded frame to pictures in the pixel format `outputName`.
    std::string chain(const Input& input, const char* outputName) const;
    Graph makeGraph(const Input& input, const std::string& chain) const;
    /// `frame` through `graph` into `out`; a graph that fails is dropped.
    void filter(Graph& graph, const AVFrame* frame, AVFrame* out);
    bool planarCandidate(const Input& input) const;
    /// Makes the planar graph for `input` and keeps it if its picture of `frame` is the RGBA graph's, which
    /// is in picture_; what it proved is kept under `key`.
    void provePlanar(const Input& input, const AVFrame* frame, const std::string& key);
    bool samePicture(const AVFrame* rgbaPicture, const AVFrame* planar) const;

    const std::filesystem::path& file_;
    PictureTarget target_;
    AVRational timeBase_;
    int threads_ = 0;
    int trackTransfer_ = AVCOL_TRC_UNSPECIFIED;
    int trackPrimaries_ = AVCOL_PRI_UNSPECIFIED;
    int trackMatrix_ = AVCOL_SPC_UNSPECIFIED;
    int trackRange_ = AVCOL_RANGE_UNSPECIFIED;
    Input input_;
    Graph graph_;
    bool planar_ = false;  // graph_ makes planar GBR pictures, written out as RGBA
    Frame picture_, planarPicture_;  // a picture while it is being written out
};

/// The size that fits a picture of `width` x `height` into `maxSize` x `maxSize`: unchanged when its
/// longer side is not above `maxSize` (rounded to whole pixels), else scaled by maxSize / longer side,
/// each side rounded half away from zero and at least 2.
struct PictureSize {
    int width = 0;
    int height = 0;
};
PictureSize fitted(double width, double height, std::optional<int> maxSize);

}  // namespace kestrune::ffmpeg
