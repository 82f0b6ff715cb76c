#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariantList>

#include <algorithm>
#include <array>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kestrune/graphics/MotionOverlay.h"
#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/graphics/FrameCache.h"
#include "KestruneCore/render/FrameRenderer.h"

class QTimer;
class QWebEngineProfile;

namespace kestrune {

class CaptureProcess;
class KVScheme;
class WorkerThread;
class ZFOverlay;

/// Captures the pictures of an edit's graphics page for a render: one plan per sample (every 1 / fps seconds
/// of the edit), samples whose page state has the same fingerprint sharing one capture item. The render asks
/// for its frames through `overlay()` on its own threads; the pump's views capture the items just ahead of
/// the requests on the main thread, and drop the pictures that no request needs any more. Pictures that the
/// frame cache holds are read, and captured pictures are stored, on the pump's worker threads, which also
/// make each whole-page picture ready as the renderer takes it (at the frame's size, straight-alpha RGBA)
/// before it is asked for. Whole-page pictures are cached in that form (FrameCache::storeBitmap, in the
/// frame size's folder), so that a warm render reads them without converting; sprites and layers are cached
/// as captured. The page plans its samples a part at a time on the first view, and the render may start
/// once the first part is known: its asks for later samples wait for their part. Main thread, except
/// `frameKey` and the functions of `overlay()`, `frameKeys()` and `plannedFrames()`.
class ZFFramePump : public QObject {
    Q_OBJECT
public:
    /// A distinct capture: the sample time it is captured at and the samples that show it.
    struct Item {
        std::string key;  // the page's fingerprint of its look, or "t<sample>" without one
        double time = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::string solo;       // a sprite: the motion item captured alone, cropped to its bounds
        bool cacheable = true;  // false for a capture without a fingerprint that outlives the pump
        std::string layer;      // a layer of a camera page: "under", "cam" or "over"; empty otherwise
        int cam = -1;           // the camera element of a layer
        std::array<double, 5> ref{0, 0, 1, 0, 0};  // a camera layer's tx, ty, s, u0x, u0y (see cameraRef)
        bool sprite() const { return !solo.empty(); }
    };
    /// A sample of a page with a camera element, drawn from three captures: what lies under the camera
    /// element, the element alone, and (when there is any) what lies over it. `m` is the element's place at
    /// the sample: the page position of its top-left corner and its horizontal and vertical scale.
    struct Layered {
        std::int64_t under = -1, cam = -1, over = -1;
        std::array<double, 4> m{0, 0, 1, 1};
        std::array<double, 3> ref{1, 0, 0};  // s, u0x, u0y of the camera item
    };
    /// One sprite of a sample drawn from sprites: its item, its placement (offset x, y, scale x, y, degrees
    /// clockwise, in page pixels, about the page point `c`) and its opacity.
    struct Part {
        std::int64_t item = 0;
        std::vector<double> m;  // empty: drawn where it was captured
        std::vector<double> c;
        double a = 1;
    };
    struct Stats {
        std::int64_t samples = 0;
        std::int64_t items = 0;
        std::int64_t captured = 0;    // taken from a view
        std::int64_t fromCache = 0;   // read from the frame cache
        std::int64_t staleGrabs = 0;  // pictures drawn after a seek that showed an earlier sample
        std::int64_t earlyLooks = 0;  // looks for a seek's picture before the view had drawn one
        std::int64_t layered = 0;     // sprites drawn moved from a capture at rest
        std::int64_t byProcesses = 0; // of `captured`, taken by capture worker processes
        QString fingerprint;          // the fingerprint helper's status
        bool storedPlan = false;      // the plan was read from the frame cache: the page was not asked
        bool viewsLoaded = false;     // the page views were loaded (a pump with a stored plan loads them,
                                      // and starts its worker processes, only once a picture is missing)
        std::int64_t planned = 0;     // samples planned so far (all of them once `planned()`)
        std::int64_t planWaits = 0;   // asks that waited for their samples to be planned
        double waitSeconds = 0;       // time the asks spent waiting for their plan and pictures
    };

    /// Samples of `duration` seconds at `fps`: the duration in frames rounded up, where a product that is a
    /// whole number up to rounding error counts as that number (1.1 s at 30 fps are 33 samples).
    static std::int64_t sampleCount(double duration, std::int64_t fps);
    /// A text that changes whenever the captures of the same page could change: the page, the page
    /// scripts of the program, the size and modification time of every clip's media file, and the clips'
    /// extra rotations (the pictures kv://frame gives of them).
    static std::string pageKey(const std::string& html,
                               const std::map<std::string, std::filesystem::path>& media,
                               const std::map<std::string, int>& rotations = {});

    /// The capture of a camera element for all the placements `m` ([x, y, sx, sy]) of the samples that
    /// show it, on a page of `width` x `height`, for an element of `box` ([width, height, left, top]): the
    /// element is scaled by s about its top-left corner and moved by (tx, ty), so that the part of it that
    /// any sample shows (with a margin of 64 pixels) fills the page as far as its aspect allows; that
    /// part's top-left corner in the element's pixels is (u0x, u0y). Returns tx, ty, s, u0x, u0y.
    static std::array<double, 5> cameraRef(const std::array<double, 4>& box,
                                           const std::vector<std::array<double, 4>>& placements, double width,
                                           double height);

    /// Samples averaged into one output frame: the document's motion blur from 2 up, at most 8; else 1.
    static int subframesOf(const EditDocument& doc);
    /// The frame cache's root in the user's caches folder: "<caches>/zf-frames".
    static std::filesystem::path defaultCacheRoot();

    /// Fetches a font that a page asks for and the program lacks (KVScheme::FontSource).
    using FontSource =
        std::function<void(const QString& name, std::function<void(std::optional<std::filesystem::path>)>)>;

    /// Samples the first of a page's plan calls plans at most: the render starts once they are known, and
    /// the page plans on faster than the render draws.
    static constexpr int firstPlanSamples = 60;
    /// Options of `make`.
    struct Setup {
        std::filesystem::path cacheRoot = defaultCacheRoot();
        int views = 2;
        int ahead = 0;  // items captured ahead of the requests; 0: four per view, two per worker's view
        double captureScale =
            1.0;           // 1 captures at 1.25 times the frame size (oversampled), less at that scale
        FontSource fonts;  // fetches fonts the program lacks; none: they are drawn in the program's face
        /// Capture worker processes (CaptureProcess) that take whole-page pictures beside the views, each
        /// with `processViews` views of its own, started from `workerProgram`; none without a program.
        QString workerProgram;
        int processes = 0;
        int processViews = 2;
        /// Samples the page plans in one call. `make` hands the pump over once the first call's samples are
        /// known (a page with camera elements: once all are), and the rest are planned while it renders. The
        /// first call plans at most `firstPlanSamples`, each later one twice the one before, up to this.
        int planChunk = 240;
    };
    /// Builds the pump of `doc`'s graphics page over the clips' media files: a kv scheme, an off-the-record
    /// profile, `setup.views` page views of the format's size, loaded and planned; `done` gets the pump or
    /// an error text. Without a graphics page, `done` gets no pump and no error. The pump may come before
    /// its whole plan is known (see `planned`): an ask for a sample not yet planned waits for it.
    static void make(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media,
                     const Setup& setup, std::function<void(std::unique_ptr<ZFFramePump>, QString)> done);

    ~ZFFramePump() override;

    /// The graphics picture of a document time, for the renderer (FrameRenderer::overlay): at the frame's
    /// size for oversampled captures (capture scale 1 or more), else at the capture size. Waits for the
    /// capture; RenderError with the capture's error, or when the pump was torn down. Each function keeps
    /// its own position in the render, so that the lanes of a chunked render each get their frames.
    FrameRenderer::Overlay overlay();
    /// The capture key of an output frame (for the chunk keys of a chunked render), once `planned()`.
    std::string frameKey(std::int64_t frame) const;
    /// `frameKey` as a function for the render's threads, made here: the key of a frame whose samples are not
    /// planned yet waits for their part of the plan (as long as an overlay's ask does); RenderError when the
    /// pump is torn down, or when the part does not come in time. Not on the main thread while it could wait:
    /// the plan is made there.
    std::function<std::string(std::int64_t frame)> frameKeys() const;
    /// A function for any thread, made here: the output frames from 0 whose samples are all planned (every
    /// frame, as the largest number, once `planned()`).
    std::function<std::int64_t()> plannedFrames() const;
    /// Whether every sample is planned: `items`, `frameKey`, `itemOfSample` and the stats' item count are
    /// whole from then on.
    bool planned() const;
    /// Calls `then` once every sample is planned (at once when it is) with true; with false when the pump
    /// goes first.
    void whenPlanned(std::function<void(bool)> then);
    /// Stops every capture; waiting and later requests fail. Called by the destructor; also tears down the
    /// companion.
    void tearDown();

    /// Options of `prepareMotionLayers`.
    struct MotionSetup {
        std::filesystem::path cacheRoot = defaultCacheRoot();
        std::filesystem::path runtime;  // the motion runtime in use (a folder holding shell.html)
        int views = 2;              // views of the front (or whole) layer, 1 to 8; the behind layer has one
        double captureScale = 1.0;  // 1 captures at 1.25 times the frame size, less at that scale
        bool wholeFrames = false;   // capture whole frames only, no sprites
        bool moveSprites = false;   // capture moving items once at rest and move them when compositing
        FontSource fonts;           // as in Setup
    };
    /// Builds the pumps of `doc`'s motion document: the front (or whole) layer's pump, with the behind
    /// layer's pump as its companion when the document has behind items. `done` gets the pump or an error.
    static void prepareMotionLayers(const EditDocument& doc,
                                    const std::map<std::string, std::filesystem::path>& media,
                                    const MotionSetup& setup,
                                    std::function<void(std::unique_ptr<ZFFramePump>, QString)> done);
    /// A text that changes whenever the captures of a motion runtime could change: its files and the clips'
    /// media files (the document itself is in the signatures).
    static std::string motionKey(const std::filesystem::path& runtime,
                                 const std::map<std::string, std::filesystem::path>& media);
    /// The pump of the behind layer, or none.
    ZFFramePump* companion() const { return companion_.get(); }
    /// Capture size of the pictures, and capture pixels per page pixel.
    QSize captureSize() const;
    double zoom() const { return zoom_; }
    int subframes() const { return subframes_; }
    /// The page views the pump captures with (a pump planned from a stored plan makes them only once a
    /// picture is missing from the cache).
    int viewCount() const { return std::max(static_cast<int>(views_.size()), viewsToMake_); }
    /// Capture worker processes ready to take pictures, and those started (a pump planned from a stored
    /// plan starts them only once a picture is missing from the cache).
    int readyProcesses() const;
    int startedProcesses() const { return static_cast<int>(processes_.size()); }
    /// The sprites of a sample, empty for a sample captured whole.
    std::vector<Part> partsOfSample(std::int64_t sample) const;
    /// The layers of a sample of a camera page, or none.
    std::optional<Layered> layersOfSample(std::int64_t sample) const;

    const std::vector<Item>& items() const { return items_; }
    std::int64_t itemOfSample(std::int64_t sample) const;
    Stats stats() const;

private:
    struct Shared;
    /// `captureSize`: the size of the views' pictures (the views may come later, see `makeViews`).
    ZFFramePump(std::unique_ptr<QWebEngineProfile> profile, std::vector<std::unique_ptr<ZFOverlay>> views,
                QSize captureSize, std::shared_ptr<FrameCache> cache, std::int64_t fps, std::int64_t samples,
                std::string pageKey, int ahead);
    /// Makes the graphics page's views (`viewsToMake_` of them, at the capture size and zoom), not loaded.
    void makeViews();
    void plan(std::function<void(QString)> done);
    void finishPlan();
    /// Plans the samples from `from` on, one page call at a time (of `count` samples, then of twice as many
    /// up to `planChunk_`); `handOver` is called once, when the
    /// render may start (after the first call, or after the last one for a page with camera elements).
    void planChunk(std::size_t from, std::size_t count, std::function<void()> handOver);
    /// Makes the samples planned so far, up to `to`, known to the requests and the scheduler.
    void publish(std::size_t to);
    /// Takes the page's answers for the `count` samples from `from` (none: the page gave no plan).
    void takeAnswers(std::size_t from, qsizetype count, const QVariantList& answers);
    /// The text that names a stored plan: everything the page's answers depend on.
    std::string planKey() const;
    std::filesystem::path planFile() const;
    /// Keeps the page's answers in the frame cache's folder when the whole plan may be used again.
    void storePlan() const;
    /// Takes the stored answers of this page, size and sampling when there are sound ones.
    bool loadStoredPlan();
    /// Loads the views of a pump planned from a stored plan: each captures once loaded.
    void loadViews();
    /// A pump planned from a stored plan starts capturing (its worker processes, its views' pages) with
    /// this, once a picture turns out not to be in the frame cache.
    std::function<void()> startCapture_;
    void schedule();
    void capture(std::size_t view, std::size_t item);
    /// `capturedElsewhere`: written there by a capture worker process just now (counted as captured).
    void loadFromCache(std::size_t item, const std::string& key, bool handed, bool capturedElsewhere = false);
    /// Starts the capture worker processes of `setup` for whole-page pictures.
    void startProcesses(const Setup& setup, const QString& html,
                        const std::map<std::string, std::filesystem::path>& media,
                        const std::map<std::string, int>& rotations);
    /// Whether `item` may be captured by a worker process, and one of them that can take it now.
    CaptureProcess* processFor(std::size_t item);
    /// A worker process's capture of `item` ended (an item below 0: it got ready or died).
    void capturedByProcess(std::int64_t item, const QString& error);
    /// Runs `job` on a worker unless the pump has stopped by then.
    void post(std::function<void()> job);
    /// A picture read or captured for `item`, made ready for the requests (on a worker).
    /// `keep` gets the picture as the renderer takes it (to cache it).
    static void takePicture(Shared& shared, std::int64_t item, FrameCache::Picture picture, bool cached,
                            const std::function<void(const Bitmap&)>& keep = {});
    /// A whole-page picture as the renderer takes it, read from the cache or captured (on a worker).
    static void takeFrame(Shared& shared, std::int64_t item, std::shared_ptr<Bitmap> frame, bool cached);
    /// The size of the pictures handed to the renderer (the capture size until set).
    void setFrameSize(int width, int height);
    /// Whether `item` is handed over whole.
    bool isDirect(const Item& item) const;
    std::string cacheKey(std::size_t item) const;
    /// The capture key of a planned sample: its item's, its layers' or its sprites'.
    std::string sampleKey(std::int64_t sample) const;
    /// Whether `item` is handed over whole and cached that way (under `handedKey`, in `handedCache_`).
    bool handedWhole(std::size_t item) const;
    std::string handedKey(std::size_t item) const;

    void setSubframes(int subframes);
    void planMotion(const std::optional<MotionOverlay::Frames>& frames, bool sprites, bool moveSprites);

    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<ZFFramePump> companion_;
    double zoom_ = 1;
    int subframes_ = 1;
    double pageWidth_ = 0, pageHeight_ = 0;
    std::vector<std::optional<std::array<double, 4>>> boxes_;  // camera boxes of the page, valid ones only
    std::map<std::int64_t, std::vector<std::array<double, 4>>> placements_;  // by camera item, while planning
    std::vector<std::int64_t> scan_;      // by sample, while planning: its first item
    std::vector<std::int64_t> scanFrom_;  // by sample: the first item the scheduler looks at (-1: unplanned)
    std::size_t planChunk_ = 240;
    bool planning_ = false;                       // the page is still planning on the first view
    std::vector<std::function<void(bool)>> whenPlanned_;
    std::vector<std::unique_ptr<ZFOverlay>> views_;
    // Views of the graphics page still to be made: a view shown in its window draws (and its web engine
    // composites) even before it loads a page, so a pump that may draw from the cache alone makes none.
    int viewsToMake_ = 0;
    std::shared_ptr<FrameCache> cache_;
    std::shared_ptr<FrameCache> handedCache_;  // whole-page pictures at the frame's size, as handed over
    std::int64_t fps_;
    std::string pageKey_;
    int ahead_;
    std::vector<Item> items_;
    QVariantList answers_;  // the page's answers while planning, to be stored
    bool keepPlan_ = true;  // every sample answered, none with camera layers
    int viewsDown_ = 0;     // views of a pump planned from a stored plan that failed to load
    QString viewError_;
    std::vector<bool> busy_;
    std::set<std::size_t> inWork_;
    std::set<std::size_t> notCached_;  // items the frame cache did not hold when first looked for
    std::shared_ptr<Shared> shared_;
    std::vector<std::unique_ptr<WorkerThread>> workers_;
    std::vector<std::unique_ptr<CaptureProcess>> processes_;
    std::set<std::size_t> localOnly_;  // items a worker process failed to take: captured by the views
    std::size_t nextWorker_ = 0;
    QTimer* timer_ = nullptr;
    Stats stats_;
};

}  // namespace kestrune
