#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/RgbaToYuv.h"

struct AVFrame;

namespace kestrune {

/// A picture in 8-bit 4:2:0 limited-range BT.709 Y'CbCr, the form movies are decoded into and encoded
/// from, held without copying: a decoded frame passed on to the writer as it is, or a writer's buffer.
/// Its width and height are even.
class YuvFrame {
public:
    /// A new picture of `width` × `height` (both even, 2 or more) whose planes may be written.
    static std::shared_ptr<YuvFrame> allocate(int width, int height);
    /// Takes over `frame` (a reference to a YUV420P frame).
    explicit YuvFrame(AVFrame* frame);
    ~YuvFrame();
    YuvFrame(const YuvFrame&) = delete;
    YuvFrame& operator=(const YuvFrame&) = delete;

    int width() const;
    int height() const;
    /// The planes; write only into a picture nobody else holds (allocate(), writable()).
    Yuv420Planes planes() const;
    /// Whether this holder is the only one of the pixels, so that they may be written.
    bool writable() const;

    /// Copies the pixels of `other`, a picture of the same size.
    void copyFrom(const YuvFrame& other);

    /// Rows [rowFrom, rowTo) (both even) as full-range RGBA (alpha 255), rows `stride` bytes apart from
    /// `rgba` on: the conversion the readers make of a decoded picture at its own size, so that a band
    /// converted alone equals those rows of the whole picture converted.
    void toRgba(int rowFrom, int rowTo, std::uint8_t* rgba, std::size_t stride) const;
    /// The same into rows of exactly width × 4 bytes, in a buffer that holds at least `convertSpare` bytes
    /// more past the last row, which the conversion may write over: converted in place, without the copy.
    void toRgbaPacked(int rowFrom, int rowTo, std::uint8_t* rgba) const;
    static constexpr std::size_t convertSpare = 256;
    /// The whole picture so.
    Bitmap toBitmap() const;

    /// The frame itself, for the media library.
    const AVFrame* frame() const { return frame_; }

private:
    AVFrame* frame_ = nullptr;
};

}  // namespace kestrune
