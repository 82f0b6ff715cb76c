/*
 * Reads a media file's duration, picture size, rotation, frame rate, codec, HDR mark and audio
 * channel count from its container and track parameters, without decoding a picture here. The
 * probe opens the file, tests its length, describes the first real video track and then looks
 * through the audio tracks. Files beyond the media limits end in an error, while a file without
 * video still gives a result, with the codec "none". The helpers turn raw tags, rates and display
 * matrices into plain values and keep no state.
 */
#include "KestruneCore/media/MediaProbe.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaLimits.h"

extern "C" {
#include <libavutil/display.h>
}

namespace kestrune::MediaProbe {

namespace {

// The scale is the number of steps per unit: 30000/1001 at scale 100 becomes 29.97.
double roundTo(double value, double scale) { return std::round(value * scale) / scale; }

// Cover art and thumbnail tracks are also stored as video streams, so they are ruled out by their
// disposition.
bool isPicture(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(stream->disposition & (AV_DISPOSITION_ATTACHED_PIC | AV_DISPOSITION_TIMED_THUMBNAILS));
}

// FFmpeg keeps a tag's first character in the low byte; the code reads it from the high byte down.
std::uint32_t codeOfTag(std::uint32_t tag) {
    // Reverses the four bytes: the tag 0x31637661 becomes 0x61766331, which reads "avc1".
    return ((tag & 0xffu) << 24) | ((tag & 0xff00u) << 8) | ((tag >> 8) & 0xff00u) | ((tag >> 24) & 0xffu);
}

// The track's own code, else the code a video track in an MP4 file names its codec with.
std::string codecCode(const AVCodecParameters* par) {
    if (par->codec_tag != 0) return fourCharacterCode(codeOfTag(par->codec_tag));
    switch (par->codec_id) {
        case AV_CODEC_ID_H264: return "avc1";
        case AV_CODEC_ID_HEVC: return "hvc1";
        case AV_CODEC_ID_AV1: return "av01";
        case AV_CODEC_ID_VP9: return "vp09";
        case AV_CODEC_ID_VP8: return "vp08";
        case AV_CODEC_ID_MPEG4: return "mp4v";
        case AV_CODEC_ID_MPEG2VIDEO: return "mp2v";
        case AV_CODEC_ID_MJPEG: return "jpeg";
        case AV_CODEC_ID_PRORES: return "apcn";
        default: break;
    }
    // Codecs not listed above are looked up in FFmpeg's table of MOV tags; the null pointer ends
    // the list of tables. A codec without a tag there is given by its FFmpeg name.
    const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
    if (const unsigned int tag = av_codec_get_tag(tables, par->codec_id); tag != 0)
        return fourCharacterCode(codeOfTag(tag));
    const char* name = avcodec_get_name(par->codec_id);
    return name ? name : "none";
}

// Prefers the average rate and falls back to the stream's base rate. The result 0 stands for
// unknown, which includes rates of 100000 or more.
double frameRate(const AVStream* stream) {
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 0;
    const double fps = av_q2d(rate);
    return std::isfinite(fps) && fps < 100000 ? fps : 0;
}

}  // namespace

// Reads the characters from the high byte down. One byte outside printable ASCII turns the whole
// result into the decimal number, so code 1 gives "1".
std::string fourCharacterCode(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>((code >> (24 - 8 * i)) & 0xffu);
        if (byte < 0x20 || byte > 0x7e) return std::to_string(code);
        text[static_cast<std::size_t>(i)] = static_cast<char>(byte);
    }
    return text;
}

// The first matrix row, in 16.16 fixed point, shows where the picture's x axis points. With a = 0
// and b = 1 the angle is 90; with b = −1 it is −90, which the second remainder brings to 270. A
// row of zeros has no direction and counts as unturned.
std::int64_t clockwiseRotation(const std::int32_t matrix[9]) {
    const double a = matrix[0] / 65536.0;
    const double b = matrix[1] / 65536.0;
    if (a == 0 && b == 0) return 0;
    const auto degrees = static_cast<std::int64_t>(std::round(std::atan2(b, a) * 180 / std::numbers::pi));
    return ((degrees % 360) + 360) % 360;
}

Result probe(const std::filesystem::path& file) {
    const ffmpeg::FormatContext context = ffmpeg::openInput(file);
    Result result;
    result.duration = ffmpeg::fileDuration(context.get());
    // The finite test is separate because a NaN duration would pass the comparison.
    if (!std::isfinite(result.duration) || result.duration > MediaLimits::maxDurationSeconds)
        throw MediaError(file, "media is longer than the 6 hours accepted");

    MediaInfo& media = result.media;
    media.codec = "none";
    const AVStream* video = nullptr;
    for (unsigned i = 0; i < context->nb_streams && !video; ++i)
        if (isPicture(context->streams[i])) video = context->streams[i];

    if (video) {
        const AVCodecParameters* par = video->codecpar;
        if (par->width <= 0 || par->height <= 0) throw MediaError(file, "the video track has no picture size");
        // Tests the stored size; the shown size is tested again below, since pixel aspect and
        // matrix can enlarge it.
        if (par->width > MediaLimits::maxPictureSide || par->height > MediaLimits::maxPictureSide)
            throw MediaError(file, "the video's picture is larger than accepted");

        double width = par->width;
        const double height = par->height;
        const AVRational aspect = video->sample_aspect_ratio.num > 0 ? video->sample_aspect_ratio
                                                                     : par->sample_aspect_ratio;
        // Pixels that are not square stretch the width alone: 720 × 576 at 16:15 becomes 768 ×
        // 576.
        if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) width *= av_q2d(aspect);

        // The size of the picture's rectangle turned by the display matrix's rotation and scale.
        double a = 1, b = 0, c = 0, d = 1;
        const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
        if (matrix) {
            a = matrix[0] / 65536.0;
            b = matrix[1] / 65536.0;
            c = matrix[3] / 65536.0;
            d = matrix[4] / 65536.0;
            media.rotationDegrees = clockwiseRotation(matrix);
        }
        // The four corners after the matrix; its offset is left out because only the span between
        // the extremes counts. For 1920 × 1080 with a = 0, b = 1, c = −1, d = 0, x runs from −1080
        // to 0 and y from 0 to 1920, which gives 1080 × 1920.
        const double xs[] = {0, width * a, height * c, width * a + height * c};
        const double ys[] = {0, width * b, height * d, width * b + height * d};
        const auto [minX, maxX] = std::minmax_element(std::begin(xs), std::end(xs));
        const auto [minY, maxY] = std::minmax_element(std::begin(ys), std::end(ys));
        const double shownWidth = std::round(*maxX - *minX);
        const double shownHeight = std::round(*maxY - *minY);
        // Written as a negated test so that NaN is refused too, and placed before the casts, which
        // are defined only for values that fit the integer type.
        if (!(shownWidth <= MediaLimits::maxPictureSide && shownHeight <= MediaLimits::maxPictureSide))
            throw MediaError(file, "the video's picture is larger than accepted");
        media.width = static_cast<std::int64_t>(shownWidth);
        media.height = static_cast<std::int64_t>(shownHeight);

        media.fps = roundTo(frameRate(video), 100);
        // The PQ or HLG transfer curve marks the video as HDR, and so does a DOVI configuration
        // record without either.
        media.hdr = par->color_trc == AVCOL_TRC_SMPTE2084 || par->color_trc == AVCOL_TRC_ARIB_STD_B67 ||
                    av_stream_get_side_data(video, AV_PKT_DATA_DOVI_CONF, nullptr) != nullptr;
        media.codec = codecCode(par);
    }

    // AAC tracks alone are counted, and the loop runs to the end, so with several of them the last
    // one's channel count stays.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* par = context->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id == AV_CODEC_ID_AAC && par->ch_layout.nb_channels > 0)
            media.audioChannels = par->ch_layout.nb_channels;
    }
    return result;
}

}  // namespace kestrune::MediaProbe
