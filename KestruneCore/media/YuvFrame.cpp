#include "KestruneCore/media/YuvFrame.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/VectorWidth.h"
#include "KestruneCore/media/YuvToRgba.h"

namespace kestrune {

namespace {

struct ScalerFree {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

/// The scaler of this thread for bands of `width` × `height`: limited-range BT.709 4:2:0 to full-range
/// RGBA with the settings of the readers' filter (bicubic, which at the same size only converts).
SwsContext* scaler(int width, int height) {
    struct Kept {
        int width = 0, height = 0;
        std::unique_ptr<SwsContext, ScalerFree> context;
    };
    thread_local std::array<Kept, 4> kept;
    thread_local std::size_t next = 0;
    for (Kept& k : kept)
        if (k.context && k.width == width && k.height == height) return k.context.get();
    Kept& k = kept[next++ % kept.size()];
    k.context.reset(sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGBA, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr));
    if (!k.context) throw std::bad_alloc();
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(k.context.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    k.width = width;
    k.height = height;
    return k.context.get();
}

/// Rows [rowFrom, rowTo) of the 4:2:0 `planes` converted by the scaler into `rgba`, which holds the rows
/// packed and `YuvFrame::convertSpare` bytes more.
void scaled(const Yuv420Planes& planes, int width, int rowFrom, int rowTo, std::uint8_t* rgba) {
    const std::uint8_t* source[3] = {planes.y + static_cast<std::ptrdiff_t>(rowFrom) * planes.yStride,
                                     planes.u + static_cast<std::ptrdiff_t>(rowFrom / 2) * planes.uStride,
                                     planes.v + static_cast<std::ptrdiff_t>(rowFrom / 2) * planes.vStride};
    const int strides[3] = {planes.yStride, planes.uStride, planes.vStride};
    const int rows = rowTo - rowFrom;
    std::uint8_t* target[1] = {rgba};
    const int targetStride[1] = {width * 4};
    sws_scale(scaler(width, rows), source, strides, 0, rows, target, targetStride);
}

/// Whether rows are converted by yuv420ToRgba: where the processor has its 512-bit loop (elsewhere the
/// scaler's own vector code is the quicker) and it gives the bytes of the installed scaler, checked once on
/// a picture whose rows take every luma value beside chroma samples over their whole range, out to the
/// values that clip.
bool ownConversion() {
    static const bool same = [] {
        if (!(kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512bw"))) return false;
        constexpr int width = 512, height = 16;
        std::vector<std::uint8_t> y(width * height), u(width / 2 * height / 2), v(u.size());
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) y[static_cast<std::size_t>(row * width + x)] = static_cast<std::uint8_t>(x + 37 * row);
        for (int row = 0; row < height / 2; ++row)
            for (int x = 0; x < width / 2; ++x) {
                u[static_cast<std::size_t>(row * width / 2 + x)] = static_cast<std::uint8_t>(5 * x + 91 * row);
                v[static_cast<std::size_t>(row * width / 2 + x)] = static_cast<std::uint8_t>(11 * x + 53 * row + 128);
            }
        const Yuv420Planes planes{y.data(), u.data(), v.data(), width, width / 2, width / 2};
        std::vector<std::uint8_t> theirs(width * 4 * height + YuvFrame::convertSpare), ours(width * 4 * height);
        scaled(planes, width, 0, height, theirs.data());
        yuv420ToRgba(planes, width, 0, height, ours.data(), width * 4);
        return std::equal(ours.begin(), ours.end(), theirs.begin());
    }();
    return same;
}

}  // namespace

std::shared_ptr<YuvFrame> YuvFrame::allocate(int width, int height) {
    if (width < 2 || height < 2 || width % 2 || height % 2)
        throw RenderError("a 4:2:0 picture of " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
    AVFrame* frame = av_frame_alloc();
    if (!frame) throw std::bad_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        throw std::bad_alloc();
    }
    return std::make_shared<YuvFrame>(frame);
}

YuvFrame::YuvFrame(AVFrame* frame) : frame_(frame) {}

YuvFrame::~YuvFrame() { av_frame_free(&frame_); }

int YuvFrame::width() const { return frame_->width; }
int YuvFrame::height() const { return frame_->height; }

Yuv420Planes YuvFrame::planes() const {
    return {frame_->data[0], frame_->data[1], frame_->data[2], frame_->linesize[0], frame_->linesize[1],
            frame_->linesize[2]};
}

bool YuvFrame::writable() const { return av_frame_is_writable(frame_) != 0; }

void YuvFrame::copyFrom(const YuvFrame& other) {
    if (other.width() != width() || other.height() != height()) throw RenderError("pictures of different sizes");
    av_image_copy(frame_->data, frame_->linesize, const_cast<const std::uint8_t**>(other.frame_->data),
                  other.frame_->linesize, AV_PIX_FMT_YUV420P, width(), height());
}

void YuvFrame::toRgba(int rowFrom, int rowTo, std::uint8_t* rgba, std::size_t stride) const {
    if (rowFrom < 0 || rowTo > height() || rowFrom % 2 || rowTo % 2) throw RenderError("rows outside the picture");
    if (rowTo <= rowFrom) return;
    if (ownConversion()) return yuv420ToRgba(planes(), width(), rowFrom, rowTo, rgba, stride);
    // The scaler's vector code writes up to a few dozen bytes past the last pixel of a row: it writes into
    // a buffer of this thread with room to spare, whose rows are then copied.
    const std::size_t rowBytes = static_cast<std::size_t>(width()) * 4;
    const int rows = rowTo - rowFrom;
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(rowBytes * static_cast<std::size_t>(rows) + convertSpare);
    scaled(planes(), width(), rowFrom, rowTo, scratch.data());
    for (int row = 0; row < rows; ++row)
        std::memcpy(rgba + static_cast<std::size_t>(row) * stride, scratch.data() + static_cast<std::size_t>(row) * rowBytes,
                    rowBytes);
}

void YuvFrame::toRgbaPacked(int rowFrom, int rowTo, std::uint8_t* rgba) const {
    if (rowFrom < 0 || rowTo > height() || rowFrom % 2 || rowTo % 2) throw RenderError("rows outside the picture");
    if (rowTo <= rowFrom) return;
    if (ownConversion())
        yuv420ToRgba(planes(), width(), rowFrom, rowTo, rgba, static_cast<std::size_t>(width()) * 4);
    else
        scaled(planes(), width(), rowFrom, rowTo, rgba);
}

Bitmap YuvFrame::toBitmap() const {
    Bitmap bitmap(width(), height());
    toRgba(0, height(), bitmap.rgba.data(), static_cast<std::size_t>(width()) * 4);
    return bitmap;
}

}  // namespace kestrune
