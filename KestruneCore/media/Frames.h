#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/FrameGenerator.h"

/// The small picture tools that the analysis, the device tools and the renderer share: still frames of a
/// movie, PNG and JPEG files, and a sharpness score. No state; every function is safe on any thread.
namespace kestrune::Frames {

/// A frame generator for `file` that gives, for each asked time, a frame within `tolerance` seconds
/// before or after it, both sides bounded by `maxSize` when given, turned upright by the track's own turn
/// and then by `rotation` clockwise degrees. MediaError when the file has no readable video.
FrameGenerator generator(const std::filesystem::path& file, double tolerance, std::optional<int> maxSize,
                         int rotation = 0);

/// The pictures at `times`, one per time that could be decoded, sorted by time (equal times keep their
/// order). Times that cannot be decoded are dropped without an error.
std::vector<FrameGenerator::Image> images(FrameGenerator& generator, const std::vector<double>& times);

/// Hands each decoded picture with its asked time to `body`, in ascending time, as soon as it is made.
/// An exception of `body` ends the walk and reaches the caller.
void forEachImage(FrameGenerator& generator, const std::vector<double>& times,
                  const std::function<void(double time, Bitmap&& picture)>& body);

/// The frame shown at `time` in standard-range BT.709, turned by `rotation`, its longer side at most
/// `maxSize` when given (never enlarged; each side rounded half away from zero, at least 2). MediaError
/// when the file cannot be read; RenderError "frame render failed" when no picture comes out for the time.
Bitmap frame(const std::filesystem::path& file, double time, std::optional<int> maxSize, int rotation = 0);

/// A one-picture PNG or JPEG file (JPEG `quality` 0 to 1), replacing any file there and appearing whole
/// or not at all. MediaError when the file cannot be written.
void writePNG(const Bitmap& picture, const std::filesystem::path& file);
void writeJPEG(const Bitmap& picture, const std::filesystem::path& file, double quality);
/// The same as writeJPEG, under the name the app's callers use.
void saveJPEG(const Bitmap& picture, const std::filesystem::path& file, double quality);

/// How sharp a picture is: the population variance of the four-neighbour Laplacian over a grey copy of
/// it 320 pixels wide (rows = height × 320 ÷ width, truncated), the one-pixel border left out. The grey
/// copy is the picture laid over black and area-averaged. Larger is sharper; a uniform picture scores 0,
/// and so does one whose copy has 2 rows or fewer, or an empty picture. Never fails.
double sharpness(const Bitmap& picture);

/// Evenly spaced times from `from` (included) towards `to` (excluded): step (to − from) ÷ max(count, 1),
/// but at least `minStep`. No times when `from` is not below `to`, or when a bound is not finite.
std::vector<double> sampleTimes(double from, double to, int count, double minStep);

}  // namespace kestrune::Frames
