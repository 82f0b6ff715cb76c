#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "KestruneCore/document/LookRecords.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/YuvFrame.h"

namespace kestrune {

/// How a source's pictures are read for the renderer: turned upright (the track's own turn, then
/// `rotation` clockwise degrees), cut to `crop` (in pixels of the turned picture), stretched to
/// `width` × `height`, always in standard-range BT.709 (HDR footage tone-mapped).
///
/// `natural`: the picture at its own turned size, without crop or stretch (the frame grabs of the app
/// and of the analysis read so).
struct SDRComposition {
    int rotation = 0;
    std::optional<edit::Rect> crop;
    double width = 0;
    double height = 0;
    bool natural = true;

    /// The composition of the natural picture turned by `rotation`.
    static SDRComposition make(int rotation) { return SDRComposition{rotation, std::nullopt, 0, 0, true}; }
    /// The composition that cuts `crop` (none: the whole turned picture) and stretches it to `width` × `height`.
    static SDRComposition make(int rotation, std::optional<edit::Rect> crop, double width, double height) {
        return SDRComposition{rotation, crop, width, height, false};
    }
};

/// Reads one source forward, picture after picture, over a window of its time, for the render loop.
/// It never seeks back: asked for a time earlier than before, it gives the current picture again.
/// One reader serves one caller at a time.
class SequentialReader {
public:
    /// Opens `file` over the window [max(from − 0.1, 0), min(to, duration)). MediaError when the file
    /// has no readable video, the composition is outside what can be made (a crop outside the picture,
    /// a size below 2 or beyond MediaLimits) or the window is not finite. `decoderThreads` as for
    /// FrameGenerator::Options (0: as many as the decoder picks; one on two processors or fewer).
    static std::unique_ptr<SequentialReader> open(const std::filesystem::path& file, const SDRComposition& composition,
                                                  double from, double to, int decoderThreads = 0);
    ~SequentialReader();

    /// The latest picture whose time is at most `time` + 1/60 s; before the first picture, the first;
    /// after the window's end or the source's, the last one read. Null when nothing can be read.
    /// The picture stays valid as long as its holder keeps it.
    std::shared_ptr<const Bitmap> frame(double time);

    /// The same picture as decoded, without converting it, when the decoded frame already is the
    /// picture (standard-range 4:2:0 BT.709 of the composition's size, neither cut nor turned). Null
    /// when it is not, or when nothing can be read: frame() with the same time then gives the picture
    /// without reading again.
    std::shared_ptr<const YuvFrame> yuvFrame(double time);

    /// Stops reading and lets go of the file; later frame() calls give the picture already current.
    void cancelReading();

    double from() const { return from_; }
    double to() const { return to_; }
    double lastAsked() const { return lastAsked_; }
    int width() const;
    int height() const;

private:
    SequentialReader() = default;
    /// The time to read up to for `time`; none when the current picture stays the answer.
    std::optional<double> readingLimit(double time);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    double from_ = 0;
    double to_ = 0;
    double lastAsked_ = 0;
};

/// The one picture shown at `time` (within 1/60 s after it), read through a short window around it
/// (0.18 s before to 0.25 s after). At most three such reads decode at once in the process; further
/// callers wait. `decoderThreads`: the threads the decoder decodes with (0: as many as it picks for the
/// processors). RenderError "no frame at <time>" when the window holds no picture; MediaError when the
/// file cannot be read.
Bitmap oneFrame(const std::filesystem::path& file, const SDRComposition& composition, double time,
                int decoderThreads = 0);

}  // namespace kestrune
