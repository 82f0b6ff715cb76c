/*
 * Encodes RGBA bitmaps one at a time into a ProRes movie that carries an alpha plane. Construction
 * checks the size and rate, opens the encoder and prepares one pixel converter and one reusable
 * frame. Each appended picture is converted into that frame, stamped with a running index and
 * passed to the encoder, so pictures must arrive in the order they are shown. Finishing comes
 * after the last picture.
 */
#include "KestruneCore/media/AlphaMovieWriter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "KestruneCore/media/EncodedFile.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune {

namespace {
constexpr const char* startText = "Couldn't start the video.";

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
}  // namespace

struct AlphaMovieWriter::Impl {
    EncodedFile out;
    std::unique_ptr<SwsContext, ScalerFree> converter;
    ffmpeg::Frame frame;
    std::int64_t index = 0;

    Impl(const std::filesystem::path& file, int width, int height, int fps)
        : out(file, "mov", "prores_ks", startText) {
        // The rate becomes the denominator of the time base below, so zero must be turned away
        // first.
        if (width < 2 || height < 2 || width > 8192 || height > 8192 || width % 2 || height % 2 || fps < 1 ||
            fps > 240)
            throw RenderError(std::string(startText) + " (size or rate out of range)");
        AVCodecContext* c = out.encoder.get();
        c->width = width;
        c->height = height;
        // One tick lasts one frame, which lets the running index serve as the timestamp: at 30
        // fps, index 45 is shown at 1.5 s.
        c->time_base = AVRational{1, fps};
        c->framerate = AVRational{fps, 1};
        c->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        c->sample_aspect_ratio = AVRational{1, 1};
        AVDictionary* options = nullptr;
        av_dict_set(&options, "profile", "4444", 0);
        av_dict_set(&options, "alpha_bits", "16", 0);
        av_dict_set(&options, "vendor", "apl0", 0);
        out.open(&options);
        out.stream->codecpar->codec_tag = MKTAG('a', 'p', '4', 'h');

        converter.reset(sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUVA444P10LE,
                                       SWS_POINT, nullptr, nullptr, nullptr));
        if (!converter) throw RenderError(std::string(startText) + " (no pixel converter)");
        // Full-range RGB goes in (1) and limited-range BT.709 comes out (0), which has to agree
        // with the colour tags set on the encoder, or players would show shifted colours. The last
        // three values leave brightness, contrast and saturation unchanged.
        sws_setColorspaceDetails(converter.get(), sws_getCoefficients(SWS_CS_ITU709), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        frame = ffmpeg::newFrame(file);
    }

    // The number reported is counted from 0, so the first picture is frame 0.
    [[noreturn]] void frameFailed(const std::string& why) const {
        throw RenderError("Couldn't write frame " + std::to_string(index) + ". (" + why + ")");
    }

    void append(const Bitmap& picture) {
        const AVCodecContext* c = out.encoder.get();
        if (const auto mismatch = sizeMismatch(picture, c->width, c->height, "movie")) frameFailed(*mismatch);
        // The buffer is reused while nobody else holds a reference to it. If the encoder still
        // does, writing would alter a picture it has yet to finish, so the frame lets go and takes
        // a new buffer. The first picture also comes this way, having no buffer yet.
        if (!frame->data[0] || !av_frame_is_writable(frame.get())) {
            av_frame_unref(frame.get());
            frame->width = c->width;
            frame->height = c->height;
            frame->format = c->pix_fmt;
            if (av_frame_get_buffer(frame.get(), 0) < 0) frameFailed("out of memory");
        }
        // Set for each picture, because av_frame_unref above resets these fields.
        frame->color_primaries = c->color_primaries;
        frame->color_trc = c->color_trc;
        frame->colorspace = c->colorspace;
        frame->color_range = c->color_range;
        const std::uint8_t* planes[1] = {picture.rgba.data()};
        // Rows lie back to back at four bytes a pixel: a width of 1920 gives a stride of 7680.
        const int strides[1] = {picture.width * 4};
        if (sws_scale(converter.get(), planes, strides, 0, picture.height, frame->data, frame->linesize) !=
            picture.height)
            frameFailed("pixel conversion failed");
        frame->pts = index;
        try {
            out.encode(frame.get());
        } catch (const RenderError& e) {
            frameFailed(e.what());
        }
        // Advances only after the encoder has accepted the frame, so a failure above names the
        // picture that caused it.
        ++index;
    }
};

AlphaMovieWriter::AlphaMovieWriter(const std::filesystem::path& file, int width, int height, int fps)
    : impl_(std::make_unique<Impl>(file, width, height, fps)) {}
AlphaMovieWriter::~AlphaMovieWriter() = default;

void AlphaMovieWriter::appendFrame(const Bitmap& picture) {
    impl_->append(picture);
}
void AlphaMovieWriter::finish() {
    impl_->out.finish("Couldn't finish the video.");
}

}  // namespace kestrune
