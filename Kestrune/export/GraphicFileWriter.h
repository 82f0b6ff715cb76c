#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "Kestrune/export/GraphicExport.h"
#include "KestruneCore/media/Bitmap.h"

class QObject;

namespace kestrune {

class GraphicsCapture;
class GraphicsFrameSource;

namespace GraphicExport {

/// One captured picture fitted to the output: scaled by width ÷ the picture's width on both axes and cropped
/// to (or, when shorter, padded with transparency to) width × height from the top left; laid on opaque black
/// unless `keepAlpha`. Straight-alpha RGBA in and out; the scaling is done on premultiplied colour so that
/// transparent pixels bleed no colour into their neighbours.
Bitmap fitFrame(const Bitmap& captured, int width, int height, bool keepAlpha);

/// Writes the frames of `source` at i ÷ fps seconds, i from 0 to `geometry.frames` − 1, to `file` as the
/// format of `options` asks: MP4 in H.264 or HEVC (the frames on black), MOV in H.264/HEVC or, with
/// `transparent`, ProRes 4444 with alpha, GIF with 1-bit transparency when `transparent`. The file is
/// written under a temporary name beside `file` and renamed over it once complete, so a failed export
/// leaves any earlier file at `file` as it was and no partial file behind. `progress` gets (i + 1) ÷ frames
/// after each frame. Runs on a worker thread (the source reaches its views by itself). RenderError with a
/// sentence for the user: the writers' texts, "The graphic has no frames to export." for a geometry of
/// no frames or no size, "Couldn't capture frame <i> of the graphic." when the source gives no picture,
/// and the source's own errors unchanged.
void writeFile(GraphicsFrameSource& source, const Geometry& geometry, const Options& options,
               const std::filesystem::path& file, const std::function<void(double)>& progress = {});

/// The error of a write whose owner went away before it ended.
inline constexpr const char* stoppedText = "The export was stopped.";

/// writeFile on a thread of its own, for the main thread: `progress` is called on the main thread, in order,
/// and the task ends with writeFile's error, if any. The source stays alive until the task ends.
/// `owner` (a main-thread object; none: the application) bounds the write: when it is destroyed before the
/// write ends, or the application is about to quit, the write is stopped, the source torn down, the partial
/// file removed and the thread waited for; `progress` is not called again and the task ends with
/// `stoppedText`.
QCoro::Task<void> writeFileAsync(std::shared_ptr<GraphicsFrameSource> source, Geometry geometry,
                                 Options options, std::filesystem::path file,
                                 std::function<void(double)> progress = {}, QObject* owner = nullptr);

/// The export of a fetched page: fails with the off-screen text unless the window is on screen, captures
/// the page with 3 views, the geometry's capture scale and a 60-second pause into an edit document of the
/// page's size, length and graphics, writes the file into the process's private temporary folder under
/// fileName(name, options) (replacing an earlier one) and returns its path. The capture is torn down on
/// every way out once made. `owner` bounds the write as in writeFileAsync. Main thread.
QCoro::Task<QString> exportPage(GraphicsCapture& capture, Page page, QString name, Options options,
                                std::function<void(double)> progress = {}, QObject* owner = nullptr);

}  // namespace GraphicExport

}  // namespace kestrune
