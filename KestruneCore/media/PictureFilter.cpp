/*
 * Converts decoded video frames into upright pictures of a target size and pixel format by way of
 * libavfilter graphs. The free functions come first in use: they pick the track, open its decoder
 * and work out its shown size, turn and crop, from which a caller can build the filter's target.
 * For each frame the filter gathers size, format and colours into an Input, and builds a new graph
 * only when that differs from the last one or no graph is left. The graph's text comes from
 * chain(), and filter() pushes one frame in and pulls one out. RGBA output may switch to a planar
 * graph after its first picture matched byte for byte, and that result is shared by all filters in
 * the process under a mutex.
 */
#include "KestruneCore/media/PictureFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KestruneCore/media/FrameMemory.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaLimits.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/YuvToRgba.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

namespace kestrune::ffmpeg {

namespace {

// avfilter_inout_free frees the whole linked list and wants the address of the pointer, which the
// by-value parameter provides.
struct FilterInOutFree {
    void operator()(AVFilterInOut* p) const { avfilter_inout_free(&p); }
};
using FilterInOut = std::unique_ptr<AVFilterInOut, FilterInOutFree>;

// The YUVJ formats carry full range in the pixel format itself, so they count as full whatever the
// range field says. An unspecified range in another format counts as limited.
bool fullRange(int range, int format) {
    if (range == AVCOL_RANGE_JPEG) return true;
    const auto f = static_cast<AVPixelFormat>(format);
    return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
           f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

// The YUV matrix of a frame for the scaler. A frame that names none is taken as BT.709 when it is of HD
// size and as BT.601 otherwise, as players do.
const char* scalerMatrix(int matrix, int width, int height) {
    switch (matrix) {
        case AVCOL_SPC_BT709: return "bt709";
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return "bt601";
        case AVCOL_SPC_FCC: return "fcc";
        case AVCOL_SPC_SMPTE240M: return "smpte240m";
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return "bt2020";
        // Either side is enough: 1280x536 gives bt709 by its width alone, 720x576 gives bt601. A
        // matrix that is named but has no case above is also decided by size.
        default: return width >= 1280 || height >= 720 ? "bt709" : "bt601";
    }
}

// The colour description of an HDR frame for zscale; what a frame leaves unnamed is taken as BT.2020.
const char* zimgPrimaries(int primaries) {
    switch (primaries) {
        case AVCOL_PRI_BT709: return "709";
        case AVCOL_PRI_SMPTE170M: return "170m";
        case AVCOL_PRI_SMPTE240M: return "240m";
        case AVCOL_PRI_SMPTE432: return "smpte432";
        case AVCOL_PRI_SMPTE431: return "smpte431";
        default: return "2020";
    }
}

// These are zscale's names, not the scaler's: BT.470BG and SMPTE 170M stay apart here, while
// scalerMatrix gives both as bt601.
const char* zimgMatrix(int matrix) {
    switch (matrix) {
        case AVCOL_SPC_BT709: return "709";
        case AVCOL_SPC_BT470BG: return "470bg";
        case AVCOL_SPC_SMPTE170M: return "170m";
        case AVCOL_SPC_BT2020_CL: return "2020_cl";
        default: return "2020_ncl";
    }
}

// Row `y` of a planar GBR picture as RGBA into `out`.
void interleavedRow(const AVFrame* planar, int y, std::uint8_t* out) {
    // A row may be padded, so rows are linesize bytes apart and not width. The cast comes before
    // the multiplication so that the offset is not computed in int.
    const auto row = [&](int plane) {
        return planar->data[plane] + static_cast<std::ptrdiff_t>(y) * planar->linesize[plane];
    };
    // Planar GBR stores its planes in the order green, blue, red, which is the order of the
    // arguments here.
    gbrToRgba(row(0), row(1), row(2), planar->width, out);
}

// What first frames proved of planar graphs, by their input and filters (the scaler's steps depend on those
// alone), so that a reader opened again, such as a sample that loops, is not checked again.
struct PlanarProofs {
    // Guards the map, since filters on different threads share it.
    std::mutex lock;
    // Holds failed comparisons as well as successful ones, so that a graph known to differ is not
    // built and compared again.
    std::map<std::string, bool> same;
};
// The static is made on the first call, which C++ guarantees to happen once even when several
// threads arrive together.
PlanarProofs& planarProofs() {
    static PlanarProofs proofs;
    return proofs;
}

// Three answers matter to convertRgba: none means never compared, true allows the planar graph at
// once, and false keeps to RGBA without another trial.
std::optional<bool> planarProof(const std::string& key) {
    PlanarProofs& proofs = planarProofs();
    const std::lock_guard guard(proofs.lock);
    const auto found = proofs.same.find(key);
    if (found == proofs.same.end()) return std::nullopt;
    return found->second;
}

// The lock is not held between looking up a key and recording it, so two filters may prove the
// same key at once. The later result then replaces the earlier one instead of being refused.
void recordPlanarProof(const std::string& key, bool same) {
    PlanarProofs& proofs = planarProofs();
    const std::lock_guard guard(proofs.lock);
    proofs.same.insert_or_assign(key, same);
}

// Each result starts with its own comma, so it can be appended straight to a chain and adds
// nothing when there is no turn. The transposes swap width and height; the two flips for 180 keep
// them.
std::string turnFilters(int clockwise) {
    switch (clockwise) {
        case 90: return ",transpose=clock";
        case 180: return ",hflip,vflip";
        case 270: return ",transpose=cclock";
        default: return "";
    }
}

}  // namespace

int pictureTrack(const AVFormatContext* context) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        // Cover art and timed thumbnails are also stored as video streams, so the codec type alone
        // would let a still image be taken for the movie.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & (AV_DISPOSITION_ATTACHED_PIC | AV_DISPOSITION_TIMED_THUMBNAILS)))
            return static_cast<int>(i);
    }
    return -1;
}

// Failures of the copying and opening steps both end in the one status check at the end. The
// decoder is owned by its handle from the start, so a throw releases it.
CodecContext openDecoder(const std::filesystem::path& file, const AVStream* stream, int threads) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) throw MediaError(file, std::string("no decoder for the codec ") + avcodec_get_name(stream->codecpar->codec_id));
    CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw MediaError(file, "out of memory");
    int status = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (status >= 0) {
        decoder->pkt_timebase = stream->time_base;
        // Threads pay off only for larger pictures; small ones decode faster on one.
        const auto pixels = static_cast<std::int64_t>(stream->codecpar->width) * stream->codecpar->height;
        // The limit is on the area, 307200 pixels, so 480x640 also gets one thread. Above it, 0
        // leaves the number to libavcodec, and a negative request is treated as 0.
        decoder->thread_count = pixels <= 640 * 480 ? 1 : std::max(threads, 0);
        // Pictures in memory shared by all decoders (see FrameMemory), where the codec lets its pictures be
        // placed.
        if (codec->capabilities & AV_CODEC_CAP_DR1) decoder->get_buffer2 = FrameMemory::decoderBuffer;
        // The thread count and the buffer callback have to be in place before this call, because
        // opening is what sets up the decoder's threads.
        status = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (status < 0) throw MediaError(file, "can't start decoding the video (" + errorText(status) + ")");
    return decoder;
}

bool isHDR(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

// The remainder of a negative number is negative in C++, hence the added turn: -90 stays -90,
// becomes 270 and is returned as 270. 450 gives 90, and 45 gives 0.
int quarterTurn(int degrees) {
    const int d = ((degrees % 360) + 360) % 360;
    return d == 90 || d == 180 || d == 270 ? d : 0;
}

TrackPicture trackPicture(const std::filesystem::path& file, const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    if (par->width <= 0 || par->height <= 0) throw MediaError(file, "the video track has no picture size");
    if (par->width > MediaLimits::maxPictureSide || par->height > MediaLimits::maxPictureSide)
        throw MediaError(file, "the video's picture is larger than accepted");
    TrackPicture picture;
    picture.width = par->width;
    picture.height = par->height;
    picture.squareWidth = par->width;
    // The container's pixel aspect wins over the codec's when it is set; a numerator of 0 means
    // unknown.
    const AVRational aspect = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio : par->sample_aspect_ratio;
    // Only the width is stretched, the height stays as stored: 720 pixels at 16:15 become 768
    // square ones.
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) picture.squareWidth *= av_q2d(aspect);
    // Written as a negated range so that a NaN would be refused too. The check is needed again
    // here because a wide pixel aspect can push an accepted stored width past the limit.
    if (!(picture.squareWidth >= 1 && picture.squareWidth <= MediaLimits::maxPictureSide))
        throw MediaError(file, "the video's picture is larger than accepted");
    std::size_t size = 0;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    // The display matrix is nine 32-bit integers; shorter side data is ignored and the picture
    // counts as unturned.
    if (matrix && size >= 9 * sizeof(std::int32_t))
        picture.clockwise = quarterTurn(static_cast<int>(MediaProbe::clockwiseRotation(matrix)));
    return picture;
}

// With a maximum of 1000, 4000x3000 has the scale 0.25 and becomes 1000x750. With a maximum of
// 100, 1000x1 would become 100x0.1, and the lower bound makes that 100x2. A picture that already
// fits has a lower bound of 1 instead.
PictureSize fitted(double width, double height, std::optional<int> maxSize) {
    const double longer = std::max(width, height);
    if (!maxSize || longer <= *maxSize)
        return {static_cast<int>(std::max(1L, std::lround(width))), static_cast<int>(std::max(1L, std::lround(height)))};
    const double scale = *maxSize / longer;
    return {static_cast<int>(std::max(2L, std::lround(width * scale))),
            static_cast<int>(std::max(2L, std::lround(height * scale)))};
}

std::optional<PictureCrop> storedCrop(double x, double y, double w, double h, int width, double squareWidth,
                                      int height, int clockwise) {
    // Infinite and NaN values must go first, as rounding them to an integer later has no defined
    // result.
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h)) || w <= 0 || h <= 0)
        return std::nullopt;
    // The rectangle in the unturned picture of square pixels.
    double sx = x, sy = y, sw = w, sh = h;
    // Undoes the turn. For a stored picture of 100x50 turned by 90, the shown rectangle 0,0 of
    // 10x20 gives sx 0, sy 50 - 0 - 10 = 40, sw 20 and sh 10: the stored bottom left corner, which
    // the turn brings to the top left.
    switch (clockwise) {
    case 90: sx = y; sy = height - x - w; sw = h; sh = w; break;
    case 180: sx = squareWidth - x - w; sy = height - y - h; break;
    case 270: sx = squareWidth - y - h; sy = x; sw = h; sh = w; break;
    default: break;
    }
    // Then in stored pixels, which may be narrower than square ones.
    const double across = squareWidth > 0 ? width / squareWidth : 1.0;
    // Edges are clamped, not the size, so a rectangle that starts outside loses the part it has
    // there: from -10 with a width of 30, columns 0 to 20 remain.
    const double left = std::clamp(sx * across, 0.0, double(width));
    const double right = std::clamp((sx + sw) * across, 0.0, double(width));
    const double top = std::clamp(sy, 0.0, double(height));
    const double bottom = std::clamp(sy + sh, 0.0, double(height));
    if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
    PictureCrop crop;
    // Rounding can land on the far edge: in a width of 100, a left edge of 99.6 rounds to 100 and
    // is held at 99. The width is then taken from the rounded left edge, and comes out as 1.
    crop.x = static_cast<int>(std::min(std::lround(left), long(width - 1)));
    crop.y = static_cast<int>(std::min(std::lround(top), long(height - 1)));
    crop.width = static_cast<int>(std::clamp(std::lround(right) - crop.x, 1L, long(width - crop.x)));
    crop.height = static_cast<int>(std::clamp(std::lround(bottom) - crop.y, 1L, long(height - crop.y)));
    return crop;
}

// Aspects are compared by value, so 1:1 and 2:2 do not cause a new graph.
bool PictureFilter::Input::operator==(const Input& o) const {
    return width == o.width && height == o.height && format == o.format && av_cmp_q(aspect, o.aspect) == 0 &&
           transfer == o.transfer && primaries == o.primaries && matrix == o.matrix && range == o.range;
}

PictureFilter::PictureFilter(const std::filesystem::path& file, PictureTarget target, AVRational timeBase,
                             const AVCodecParameters* track, int threads)
    : file_(file), target_(target), timeBase_(timeBase), threads_(std::max(threads, 0)), picture_(newFrame(file)),
      planarPicture_(newFrame(file)) {
    // The buffer source needs a valid time base even when the caller has none to give.
    if (timeBase_.num <= 0 || timeBase_.den <= 0) timeBase_ = {1, 90000};
    // The colours are copied out, so the track is not needed after construction.
    if (track) {
        trackTransfer_ = track->color_trc;
        trackPrimaries_ = track->color_primaries;
        trackMatrix_ = track->color_space;
        trackRange_ = track->color_range;
    }
}

// Builds the filter text in a fixed order: crop, scale with colour conversion, turn, square
// pixels. The text is also part of the key for planar proofs, so whatever changes the pixels has
// to show up in it.
std::string PictureFilter::chain(const Input& input, const char* outputName) const {
    // The scaler works before the turn, on the picture as stored.
    const bool turned = target_.clockwise % 180 != 0;
    // A quarter turn swaps the sides afterwards, so they are swapped here first: for a target of
    // 1080x1920 the scaler makes 1920x1080, and the transpose gives 1080x1920.
    const std::string width = std::to_string(turned ? target_.height : target_.width);
    const std::string height = std::to_string(turned ? target_.width : target_.height);
    const bool rgbOut = target_.format == AV_PIX_FMT_RGBA;
    const bool full = fullRange(input.range, input.format);
    std::string chain;
    // With exact=1 the crop filter does not round the position and size to the chroma grid of
    // subsampled formats.
    if (const std::optional<PictureCrop> c = cropOf(input)) {
        // A crop is taken from the stored frame before anything else.
        chain = "crop=w=" + std::to_string(c->width) + ":h=" + std::to_string(c->height) + ":x=" +
                std::to_string(c->x) + ":y=" + std::to_string(c->y) + ":exact=1,";
    }
    if (isHDR(static_cast<AVColorTransferCharacteristic>(input.transfer))) {
        const char* transfer = input.transfer == AVCOL_TRC_SMPTE2084 ? "smpte2084" : "arib-std-b67";
        // Scaling and the step to linear light come first, in float, because converting primaries
        // and tone mapping work on linear values that may exceed 1. For RGBA the last zscale makes
        // planar GBR, which is then packed.
        chain += "zscale=w=" + width + ":h=" + height + ":f=bicubic:tin=" + transfer +
                ":pin=" + zimgPrimaries(input.primaries) + ":min=" + zimgMatrix(input.matrix) +
                ":rin=" + (full ? "pc" : "tv") +
                ":t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=tonemap=hable:desat=0,"
                "zscale=t=709:m=709:r=" + (rgbOut ? "pc,format=gbrp,format=rgba" : std::string("tv,format=") + outputName);
    } else {
        // The output range follows the target's format and not outputName, so the RGBA and planar
        // GBR chains for one target differ only in the final format.
        chain += "scale=w=" + width + ":h=" + height + ":flags=bicubic:in_color_matrix=" +
                scalerMatrix(input.matrix, input.width, input.height) + ":in_range=" + (full ? "pc" : "tv") +
                ":out_color_matrix=bt709:out_range=" + (rgbOut ? "pc" : "tv") + ",format=" + outputName;
    }
    return chain + turnFilters(target_.clockwise) + ",setsar=1";
}

std::optional<PictureCrop> PictureFilter::cropOf(const Input& input) const {
    if (!target_.crop) return std::nullopt;
    // Clipped to this frame's size.
    const PictureCrop c = *target_.crop;
    // The corner is clamped first and the size then fitted to what remains: in a frame 100 wide, x
    // 90 with width 20 keeps 10 columns.
    const int x = std::clamp(c.x, 0, input.width - 1);
    const int y = std::clamp(c.y, 0, input.height - 1);
    return PictureCrop{x, y, std::clamp(c.width, 1, input.width - x), std::clamp(c.height, 1, input.height - y)};
}

bool PictureFilter::planarCandidate(const Input& input) const {
    // The scaler interpolates the chroma of every column for RGBA pictures of an odd width, as it always does
    // for planar GBR ones: both then take the same steps, and the planar one has a vector loop. Only a picture
    // that is scaled both ways takes them, and only one without alpha gives the same pixels.
    if (target_.format != AV_PIX_FMT_RGBA || input.format != AV_PIX_FMT_YUV420P ||
        isHDR(static_cast<AVColorTransferCharacteristic>(input.transfer)))
        return false;
    // Sizes are compared as the scaler sees them, before the turn and after the crop. After a
    // quarter turn it is therefore the target's height that must be odd.
    const bool turned = target_.clockwise % 180 != 0;
    const int width = turned ? target_.height : target_.width;
    const int height = turned ? target_.width : target_.height;
    const std::optional<PictureCrop> c = cropOf(input);
    const int fromWidth = c ? c->width : input.width;
    const int fromHeight = c ? c->height : input.height;
    // 1920x1080 to 853x480 qualifies; to 854x480 it does not, as the width is even.
    return width % 2 == 1 && width != fromWidth && height != fromHeight;
}

PictureFilter::Graph PictureFilter::makeGraph(const Input& input, const std::string& chain) const {
    const char* formatName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(input.format));
    if (!formatName) throw MediaError(file_, "frame render failed");
    Graph made;
    made.graph.reset(avfilter_graph_alloc());
    if (!made.graph) throw MediaError(file_, "out of memory");
    // libavfilter wants the thread count set before any filter is added to the graph.
    made.graph->nb_threads = threads_;

    const AVRational aspect = input.aspect.num > 0 && input.aspect.den > 0 ? input.aspect : AVRational{1, 1};
    // Colours are not among the source's arguments; chain() gives them to the scaling filters as
    // options.
    const std::string sourceArgs = "video_size=" + std::to_string(input.width) + "x" + std::to_string(input.height) +
                                   ":pix_fmt=" + formatName + ":time_base=" + std::to_string(timeBase_.num) + "/" +
                                   std::to_string(timeBase_.den) + ":pixel_aspect=" + std::to_string(aspect.num) +
                                   "/" + std::to_string(aspect.den);
    int status = avfilter_graph_create_filter(&made.source, avfilter_get_by_name("buffer"), "in", sourceArgs.c_str(),
                                              nullptr, made.graph.get());
    if (status >= 0)
        status = avfilter_graph_create_filter(&made.sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                              made.graph.get());
    if (status < 0) throw MediaError(file_, "frame render failed (" + errorText(status) + ")");

    // The names look crossed because they are seen from the chain's ends: the source's open output
    // feeds the chain's input, and the sink's open input takes its output.
    FilterInOut outputs(avfilter_inout_alloc());
    FilterInOut inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) throw MediaError(file_, "out of memory");
    // The name must be allocated by libavutil, since freeing the list frees it too.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = made.source;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = made.sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // The parser rewrites both pointers to whatever stayed unconnected, so the handles give up
    // ownership and the lists are freed by hand, on success and on failure.
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    status = avfilter_graph_parse_ptr(made.graph.get(), chain.c_str(), &in, &out, nullptr);
    avfilter_inout_free(&in);
    avfilter_inout_free(&out);
    if (status >= 0) status = avfilter_graph_config(made.graph.get(), nullptr);
    if (status < 0) throw MediaError(file_, "frame render failed (" + errorText(status) + ")");
    return made;
}

void PictureFilter::configure(const Input& input, bool planar) {
    if (input.width <= 0 || input.height <= 0) throw MediaError(file_, "frame render failed");
    if (input.width > MediaLimits::maxPictureSide || input.height > MediaLimits::maxPictureSide)
        throw MediaError(file_, "the video's picture is larger than accepted");
    const char* targetName = av_get_pix_fmt_name(target_.format);
    if (!targetName) throw MediaError(file_, "frame render failed");
    // The old graph goes first and input_ is set last. If building throws, graph_ stays empty, and
    // the next frame configures again.
    graph_ = {};
    planar_ = false;
    graph_ = makeGraph(input, chain(input, planar ? "gbrp" : targetName));
    planar_ = planar;
    input_ = input;
}

void PictureFilter::filter(Graph& graph, const AVFrame* frame, AVFrame* out) {
    av_frame_unref(out);
    // KEEP_REF makes the graph take its own reference and leave the caller's frame alone, which is
    // what permits the const_cast.
    int status = av_buffersrc_add_frame_flags(graph.source, const_cast<AVFrame*>(frame), AV_BUFFERSRC_FLAG_KEEP_REF);
    // Each frame must yield its picture at once; a sink that asks for more input counts as a
    // failure.
    if (status >= 0) status = av_buffersink_get_frame(graph.sink, out);
    if (status < 0) {
        // A graph left holding a frame is made again for the next one.
        graph = {};
        throw MediaError(file_, "frame render failed (" + errorText(status) + ")");
    }
}

// The frame's own colours win, and the track fills only the unspecified ones. What both leave open
// reaches the defaults of fullRange, scalerMatrix and the zimg functions.
PictureFilter::Input PictureFilter::inputOf(const AVFrame* frame) const {
    Input input;
    input.width = frame->width;
    input.height = frame->height;
    input.format = frame->format;
    input.aspect = frame->sample_aspect_ratio;
    input.transfer = frame->color_trc != AVCOL_TRC_UNSPECIFIED ? frame->color_trc : trackTransfer_;
    input.primaries = frame->color_primaries != AVCOL_PRI_UNSPECIFIED ? frame->color_primaries : trackPrimaries_;
    input.matrix = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : trackMatrix_;
    input.range = frame->color_range != AVCOL_RANGE_UNSPECIFIED ? frame->color_range : trackRange_;
    return input;
}

bool PictureFilter::passesThrough(const AVFrame* frame) const {
    const Input input = inputOf(frame);
    // A crop that covers the whole frame counts as no crop.
    const bool whole = !target_.crop || (target_.crop->x == 0 && target_.crop->y == 0 &&
                                         target_.crop->width == input.width && target_.crop->height == input.height);
    // The matrix goes through scalerMatrix, so an unlabelled 1280x720 frame can pass, while an
    // unlabelled 640x480 one is taken as BT.601 and cannot.
    return whole && target_.clockwise == 0 && input.width == target_.width &&
           input.height == target_.height && input.format == AV_PIX_FMT_YUV420P &&
           !isHDR(static_cast<AVColorTransferCharacteristic>(input.transfer)) &&
           !fullRange(input.range, input.format) &&
           std::string(scalerMatrix(input.matrix, input.width, input.height)) == "bt709";
}

void PictureFilter::convert(const AVFrame* frame, AVFrame* out) {
    const Input input = inputOf(frame);
    // A planar graph left by convertRgba does not give the target's format, so it is replaced even
    // for the same input.
    if (!graph_.graph || planar_ || !(input == input_)) configure(input);
    filter(graph_, frame, out);
}

void PictureFilter::convertRgba(const AVFrame* frame, std::uint8_t* rgba, std::ptrdiff_t stride) {
    if (target_.format != AV_PIX_FMT_RGBA) throw MediaError(file_, "frame render failed");
    const Input input = inputOf(frame);
    std::optional<std::string> unproven;  // the planar graph's key, when this first frame is to prove it
    if (!graph_.graph || !(input == input_)) {
        // The input size is added because the chain names only the scaled size; the same filters
        // on another frame size take other scaler steps.
        const std::optional<std::string> key =
            planarCandidate(input) ? std::optional(std::to_string(input.width) + "x" + std::to_string(input.height) +
                                                   "|" + chain(input, "gbrp"))
                                   : std::nullopt;
        const std::optional<bool> proven = key ? planarProof(*key) : std::nullopt;
        // Both an unknown and a failed proof start with the RGBA graph. Only the unknown one
        // leaves a key behind for a trial on this frame.
        configure(input, proven == true);
        if (key && !proven) unproven = key;
    }
    // The copy loops below run over the target's size, so the picture must have exactly that size
    // and format before a row is read.
    const auto check = [&](const AVFrame* picture, AVPixelFormat format) {
        if (picture->width != target_.width || picture->height != target_.height || picture->format != format)
            throw MediaError(file_, "frame render failed");
    };
    if (planar_) {
        filter(graph_, frame, planarPicture_.get());
        const AVFrame* p = planarPicture_.get();
        check(p, AV_PIX_FMT_GBRP);
        for (int y = 0; y < target_.height; ++y) interleavedRow(p, y, rgba + y * stride);
        av_frame_unref(planarPicture_.get());
        return;
    }
    filter(graph_, frame, picture_.get());
    const AVFrame* p = picture_.get();
    check(p, AV_PIX_FMT_RGBA);
    // Copied row by row, as the two sides may have different strides. Only width x 4 bytes are
    // written, 3412 for a width of 853, and the rest of each row is left as it was.
    for (int y = 0; y < target_.height; ++y)
        std::memcpy(rgba + y * stride, p->data[0] + static_cast<std::ptrdiff_t>(y) * p->linesize[0],
                    static_cast<std::size_t>(target_.width) * 4);
    // Comes after the caller's rows are written, so the trial cannot affect them, and before the
    // unref, as it compares against picture_.
    if (unproven) provePlanar(input, frame, *unproven);
    av_frame_unref(picture_.get());
}

void PictureFilter::provePlanar(const Input& input, const AVFrame* frame, const std::string& key) {
    // Taken only when it gives this first picture's very bytes (in picture_); the picture is given in any case.
    try {
        // Built beside graph_, which stays in use unless the pictures match. If filter() fails, it
        // drops this local graph only.
        Graph planar = makeGraph(input, chain(input, "gbrp"));
        filter(planar, frame, planarPicture_.get());
        const bool same = samePicture(picture_.get(), planarPicture_.get());
        // Not reached when building or filtering throws, so the key stays unknown and a later
        // graph with it is tried again.
        recordPlanarProof(key, same);
        if (same) {
            // input_ needs no change, as configure() has already set it for this same input.
            graph_ = std::move(planar);
            planar_ = true;
        }
    } catch (const MediaError&) {
        // The RGBA graph goes on.
    }
    av_frame_unref(planarPicture_.get());
}

bool PictureFilter::samePicture(const AVFrame* rgbaPicture, const AVFrame* planar) const {
    if (rgbaPicture->format != AV_PIX_FMT_RGBA || planar->format != AV_PIX_FMT_GBRP ||
        rgbaPicture->width != planar->width || rgbaPicture->height != planar->height)
        return false;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(planar->width) * 4);
    for (int y = 0; y < planar->height; ++y) {
        // Goes through the same conversion that writes planar pictures out, so the proof covers
        // that step as well as the scaler. Only the visible bytes are compared, not the padding.
        interleavedRow(planar, y, row.data());
        if (std::memcmp(row.data(), rgbaPicture->data[0] + static_cast<std::ptrdiff_t>(y) * rgbaPicture->linesize[0],
                        row.size()) != 0)
            return false;
    }
    return true;
}

}  // namespace kestrune::ffmpeg
