#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// One source of captured graphics frames for a render (a frame pump of the graphics capture), with an
/// optional companion that draws the layer behind the person.
class GraphicsFrameSource {
public:
    virtual ~GraphicsFrameSource() = default;
    /// The key of an output frame of the document with `prefix`, changing whenever that frame's graphics
    /// change; none for a frame outside the document. Any thread: for a frame whose graphics are still being
    /// planned it waits for them (the render's thread does; never the main thread, which makes the plan), and
    /// throws RenderError when the source is taken down first or the plan does not come in time.
    virtual std::optional<std::string> frameKey(const std::string& prefix, std::int64_t frame) = 0;
    /// The output frames from 0 whose keys `frameKey` gives without waiting now. Any thread.
    virtual std::int64_t keyedFrames() const = 0;
    /// The picture (straight-alpha RGBA) for an output time, or none. Called on the render's lane threads;
    /// the source reaches its views on the main thread by itself. Throws the capture's error.
    virtual std::optional<Bitmap> frame(double t) = 0;
    /// The figures of the render's detail text: "(frames: 1, items: 0, …)".
    virtual std::string statsText() const = 0;
    /// Removes the source's views; called once when the source is no longer needed. Main thread.
    virtual void tearDown() = 0;

    std::shared_ptr<GraphicsFrameSource> companion;
};

/// What renders and the graphic export ask of the graphics capture. The app installs the capture with
/// `Exporter::setGraphicsCapture`; without one, edits render without their graphics (the movie's
/// `withGraphics` is false) and the graphic export fails with a clear error. All calls on the main thread.
class GraphicsCapture {
public:
    using Media = std::map<std::string, std::filesystem::path>;

    virtual ~GraphicsCapture() = default;
    /// Whether capture can run now (the app's window is on screen).
    virtual bool windowVisible() const = 0;
    /// The core number of the motion runtime in use; none when there is no runtime.
    virtual std::optional<std::int64_t> motionRuntimeCore() const = 0;
    /// The number of views the motion worker pool would use.
    virtual int motionWorkerCount() const = 0;
    /// The page split into its front page and, when it marks elements `kv-behind`, its behind page.
    virtual std::pair<std::string, std::optional<std::string>> hideLayerStyles(const std::string& html) = 0;
    /// A frame pump of a page with `views` offscreen views. Throws the set-up's error.
    virtual QCoro::Task<std::shared_ptr<GraphicsFrameSource>> makeFramePump(std::string html,
                                                                            EditDocument doc, Media media,
                                                                            int views, double captureScale,
                                                                            double pause) = 0;
    /// The motion layers of the document (front source, behind companion attached). Throws as the pool does.
    virtual QCoro::Task<std::shared_ptr<GraphicsFrameSource>> prepareMotionLayers(EditDocument doc,
                                                                                  Media media, int workers,
                                                                                  double captureScale,
                                                                                  double pause) = 0;
};

}  // namespace kestrune
