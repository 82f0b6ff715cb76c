/*
 * Encodes a bitmap as PNG or JPEG bytes with FFmpeg's image codecs and puts such bytes on disk in
 * one step. Both formats check the bitmap, fill an FFmpeg frame and share one routine that returns
 * the encoder's single packet; JPEG first flattens transparency and converts to YCbCr. The file
 * writers encode completely before they touch the disk, then write a temporary neighbour and
 * rename it over the target. Nothing is kept between calls.
 */
#include "KestruneCore/media/ImageFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/MediaError.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace kestrune::ImageFile {

namespace {

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The copying code below reads width × 4 bytes for every row without further tests, so the pixel
// count must match exactly. The cast comes first so that the product is computed in size_t.
void check(const Bitmap& bitmap) {
    if (bitmap.empty()) throw MediaError({}, "the picture is empty");
    if (bitmap.rgba.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height * 4)
        throw MediaError({}, "the picture's pixels do not match its size");
}

// Encodes one frame with an image codec into the bytes of its single packet.
std::vector<std::uint8_t> encode(AVCodecID id, const AVFrame* frame, int qscale) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) throw MediaError({}, std::string("no encoder for ") + avcodec_get_name(id));
    ffmpeg::CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder) throw MediaError({}, "out of memory");
    encoder->width = frame->width;
    encoder->height = frame->height;
    encoder->pix_fmt = static_cast<AVPixelFormat>(frame->format);
    encoder->time_base = {1, 25};
    encoder->color_range = frame->color_range;
    encoder->thread_count = 1;
    // PNG passes 0 and keeps the codec's defaults. For JPEG the quantiser is fixed, given in
    // FFmpeg's lambda units, and the range is opened to 1 to 31 so that the whole span of
    // jpegQscale can be used.
    if (qscale > 0) {
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = qscale * FF_QP2LAMBDA;
        encoder->qmin = 1;
        encoder->qmax = 31;
    }
    int status = avcodec_open2(encoder.get(), codec, nullptr);
    if (status < 0) throw MediaError({}, "can't encode the picture (" + ffmpeg::errorText(status) + ")");
    status = avcodec_send_frame(encoder.get(), frame);
    // The null frame tells the encoder that no more pictures follow, so it hands out the packet
    // instead of waiting for input.
    if (status >= 0) status = avcodec_send_frame(encoder.get(), nullptr);
    ffmpeg::Packet packet = ffmpeg::newPacket({});
    if (status >= 0) status = avcodec_receive_packet(encoder.get(), packet.get());
    if (status < 0) throw MediaError({}, "can't encode the picture (" + ffmpeg::errorText(status) + ")");
    // The bytes are copied out, since the packet is freed on return.
    return {packet->data, packet->data + packet->size};
}

// The rows of the new buffer may be longer than the pixels need, so callers must step by linesize.
ffmpeg::Frame newPicture(AVPixelFormat format, int width, int height) {
    ffmpeg::Frame frame = ffmpeg::newFrame({});
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw MediaError({}, "out of memory");
    return frame;
}

// libjpeg's quality scale: the quantisers are the standard tables times 5000/Q % below Q = 50 and
// (200 - 2Q) % above. FFmpeg's MJPEG tables at qscale 8 are about half the standard ones at 100 %,
// which gives qscale = scale × 16.
int jpegQscale(double quality) {
    // Quality 0.9 gives q = 90, scale = 20 and 3.2, rounded to 3; 0.5 gives 16; 0.25 gives 32,
    // held to 31. The lower bound of 1 also keeps the division away from zero.
    const double q = std::clamp(quality * 100.0, 1.0, 100.0);
    const double scale = q < 50 ? 5000.0 / q : 200.0 - 2.0 * q;
    return static_cast<int>(std::clamp(std::lround(scale * 16.0 / 100.0), 1L, 31L));
}

// Writes to a randomly named file in the target's own folder, so that the rename stays on one file
// system and replaces the target in a single step. On failure the partial file is removed and the
// target is left as it was.
void writeBytes(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& file) {
    std::random_device random;
    std::filesystem::path partial;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        partial = file;
        partial += ".part-" + std::to_string(random() & 0xffffffu);
        // O_EXCL refuses a name already in use, so another writer's partial file is never
        // overwritten. Just that case earns another of the 16 tries; other errors end the loop.
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw MediaError(file, std::string("can't write the image file (") + std::strerror(errno) + ")");
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        // One call may take fewer bytes than asked, so the loop goes on from done. An interrupted
        // call is repeated, and a write of zero bytes counts as an I/O error, which keeps the loop
        // from spinning.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can report a delayed write error, so it is tested before the rename; an earlier
    // error takes precedence.
    if (::close(fd) != 0 && error == 0) error = errno;
    std::error_code ec;
    if (error == 0) {
        std::filesystem::rename(partial, file, ec);
        if (!ec) return;
        error = ec.value();
    }
    // The cause is already kept in error, so the removal may overwrite ec.
    std::filesystem::remove(partial, ec);
    throw MediaError(file, std::string("can't write the image file (") + std::strerror(error) + ")");
}

}  // namespace

std::vector<std::uint8_t> encodePNG(const Bitmap& bitmap) {
    check(bitmap);
    ffmpeg::Frame frame = newPicture(AV_PIX_FMT_RGBA, bitmap.width, bitmap.height);
    // Copied row by row because the frame's rows may be padded while the bitmap's are not.
    for (int y = 0; y < bitmap.height; ++y)
        std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], bitmap.pixel(0, y),
                    static_cast<std::size_t>(bitmap.width) * 4);
    return encode(AV_CODEC_ID_PNG, frame.get(), 0);
}

std::vector<std::uint8_t> encodeJPEG(const Bitmap& bitmap, double quality) {
    check(bitmap);
    // Clamping lets NaN through, and rounding it to an integer would give no defined result.
    if (std::isnan(quality)) throw MediaError({}, "the JPEG quality must be a number from 0 to 1");
    const int w = bitmap.width, h = bitmap.height;

    // Straight alpha over black.
    const Bitmap* source = &bitmap;
    Bitmap flattened;
    bool opaque = true;
    // Looks at alpha bytes up to the first one below 255, so an opaque picture is used without a
    // copy.
    for (std::size_t i = 3; i < bitmap.rgba.size() && opaque; i += 4) opaque = bitmap.rgba[i] == 255;
    if (!opaque) {
        flattened = bitmap;
        for (std::size_t i = 0; i < flattened.rgba.size(); i += 4) {
            const unsigned a = flattened.rgba[i + 3];
            // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 ÷ 255, which is
            // 100.
            for (std::size_t c = 0; c < 3; ++c)
                flattened.rgba[i + c] = static_cast<std::uint8_t>((flattened.rgba[i + c] * a + 127) / 255);
            flattened.rgba[i + 3] = 255;
        }
        source = &flattened;
    }

    std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUVJ420P,
                                                                  SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler) throw MediaError({}, "can't convert the picture for JPEG");
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // Both ranges are set to full (1), brightness stays 0, and contrast and saturation are 1.0 in
    // 16.16 fixed point.
    sws_setColorspaceDetails(scaler.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    ffmpeg::Frame frame = newPicture(AV_PIX_FMT_YUVJ420P, w, h);
    frame->color_range = AVCOL_RANGE_JPEG;
    const std::uint8_t* planes[] = {source->rgba.data()};
    const int strides[] = {w * 4};
    if (sws_scale(scaler.get(), planes, strides, 0, h, frame->data, frame->linesize) != h)
        throw MediaError({}, "can't convert the picture for JPEG");
    // The frame carries the same quantiser as the encoder's global_quality; the two must change
    // together.
    frame->quality = jpegQscale(quality) * FF_QP2LAMBDA;
    frame->pict_type = AV_PICTURE_TYPE_I;
    return encode(AV_CODEC_ID_MJPEG, frame.get(), jpegQscale(quality));
}

void writePNG(const Bitmap& bitmap, const std::filesystem::path& file) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = encodePNG(bitmap);
    } catch (const MediaError& e) {
        // Encoding errors name no file, so the description is thrown again with the target
        // attached.
        throw MediaError(file, e.description());
    }
    writeBytes(bytes, file);
}

void writeJPEG(const Bitmap& bitmap, const std::filesystem::path& file, double quality) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = encodeJPEG(bitmap, quality);
    } catch (const MediaError& e) {
        throw MediaError(file, e.description());
    }
    writeBytes(bytes, file);
}

}  // namespace kestrune::ImageFile
