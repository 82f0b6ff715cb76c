#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/YuvFrame.h"

namespace kestrune {

/// Still pictures of a movie's first video track at chosen times, as the picture is shown: turned by the
/// track's display matrix (and by an extra clockwise rotation), with square pixels, scaled down to fit
/// a maximum size, and in standard range BT.709 (PQ and HLG footage tone-mapped). Also reads single
/// pictures (PNG, JPEG) that FFmpeg opens as one-frame videos.
///
/// A generator holds the file open and decodes forward from the nearest key frame; it keeps no more
/// than two decoded frames. One generator is used from one thread at a time; separate generators are
/// independent.
class FrameGenerator {
public:
    struct Options {
        /// Seconds before and after a requested time within which a frame may be given for it. The
        /// frame shown at the time itself is given whenever it can be decoded; the tolerance allows the
        /// frame just after it for a time before the track's first frame, and the last frame for a time
        /// just past the end.
        double tolerance = 0;
        /// Bound of both sides of a picture in pixels; absent: the size as shown.
        std::optional<int> maxSize;
        /// Clockwise degrees on top of the track's own turn; only multiples of 90 turn the picture.
        int rotation = 0;
        /// The part of the shown picture (after both turns, in square pixels) that is kept; absent: all
        /// of it. Clipped to the picture.
        struct Crop {
            double x = 0, y = 0, width = 0, height = 0;
        };
        std::optional<Crop> crop;
        /// The exact size of every picture, the kept part stretched to it; absent: the kept part's own
        /// size fitted into maxSize. Each side 2 to MediaLimits::maxPictureSide.
        struct Size {
            int width = 0, height = 0;
        };
        std::optional<Size> size;
        /// Leaves undecoded the frames that no other frame refers to while they lie before the frame asked
        /// for (the pictures given are the same; walking forward to a far time gets quicker). Off: every
        /// frame on the way is decoded.
        bool skipUnseen = false;
        /// Threads the decoder decodes with; 0: as many as the codec library picks for the processors
        /// (pictures up to 640 x 480 always on one).
        int decoderThreads = 0;
    };

    /// A picture and the time it was asked for, in seconds.
    struct Image {
        double time = 0;
        Bitmap bitmap;
    };

    /// Opens the file. MediaError when it cannot be read as media, has no video track, or its picture
    /// or duration is beyond MediaLimits, or when `maxSize` is below 2 or the tolerance not a finite
    /// number of zero or more seconds.
    FrameGenerator(const std::filesystem::path& file, Options options);
    explicit FrameGenerator(const std::filesystem::path& file);
    ~FrameGenerator();
    FrameGenerator(FrameGenerator&&) noexcept;
    FrameGenerator& operator=(FrameGenerator&&) noexcept;

    /// The size of every picture: the shown size, turned, fitted into maxSize x maxSize (each side
    /// rounded half away from zero, at least 2, never enlarged).
    int width() const;
    int height() const;
    /// Seconds of the file (its container's duration, else its longest track's).
    double duration() const;

    /// The pictures at `times`, one per time that could be decoded, sorted by time (stable for equal
    /// times). A time that cannot be decoded is left out without an error.
    std::vector<Image> images(const std::vector<double>& times);

    /// Like images(), but hands each picture to `body` as soon as it is made, in ascending time, instead
    /// of collecting them. An exception of `body` ends the walk and reaches the caller.
    void forEachImage(const std::vector<double>& times, const std::function<void(double time, Bitmap&& bitmap)>& body);

    /// The picture at `time`. MediaError when no frame can be decoded for it.
    Bitmap frame(double time);

    /// The picture at `time` as a shared picture, or null when none can be decoded for it. When the
    /// same decoded frame answers again, the same picture is handed out without converting it again.
    std::shared_ptr<const Bitmap> shared(double time);

    /// The decoded frame at `time` as it is, when it already is the picture: standard-range 4:2:0 BT.709
    /// of the picture's size, neither cut nor turned (shared() gives the same frame converted). Null when
    /// it is not so or none can be decoded; shared() then gives the picture of the same frame without
    /// decoding again.
    std::shared_ptr<const YuvFrame> sharedYuv(double time);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
