#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/graphics/FrameCache.h"
#include "KestruneCore/render/FrameRenderer.h"

class QTimer;
class QWebEngineProfile;

namespace kestrune {

class KVScheme;
class ZFOverlay;

/// Captures the pictures of an edit's graphics page for a render: one plan per sample (every 1 / fps seconds
/// of the edit), samples whose page state has the same fingerprint sharing one capture item. The render asks
/// for its frames through `overlay()` on its own threads; the pump's views capture the items just ahead of
/// the requests on the main thread, from the frame cache when it holds them, and drop the pictures that no
/// request needs any more. Main thread, except `overlay()`'s function and `frameKey`.
class ZFFramePump : public QObject {
    Q_OBJECT
public:
    /// A distinct capture: the sample time it is captured at and the samples that show it.
    struct Item {
        std::string key;  // the page's fingerprint of its look, or "t<sample>" without one
        double time = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    struct Stats {
        std::int64_t samples = 0;
        std::int64_t items = 0;
        std::int64_t captured = 0;    // taken from a view
        std::int64_t fromCache = 0;   // read from the frame cache
        std::int64_t staleGrabs = 0;  // pictures grabbed again because they showed an earlier sample
        QString fingerprint;          // the fingerprint helper's status
    };

    /// Samples of `duration` seconds at `fps`: the duration in frames rounded up, where a product that is a
    /// whole number up to rounding error counts as that number (1.1 s at 30 fps are 33 samples).
    static std::int64_t sampleCount(double duration, std::int64_t fps);
    /// A text that changes whenever the captures of the same page could change: the page, the page
    /// scripts of the program and the size and modification time of every clip's media file.
    static std::string pageKey(const std::string& html,
                               const std::map<std::string, std::filesystem::path>& media);

    /// The frame cache's root in the user's caches folder: "<caches>/zf-frames".
    static std::filesystem::path defaultCacheRoot();

    /// Options of `make`.
    struct Setup {
        std::filesystem::path cacheRoot = defaultCacheRoot();
        int views = 2;
        int ahead = 0;  // items captured ahead of the requests; 0: four per view
    };
    /// Builds the pump of `doc`'s graphics page over the clips' media files: a kv scheme, an off-the-record
    /// profile, `setup.views` page views of the format's size, loaded and planned; `done` gets the pump or
    /// an error text. Without a graphics page, `done` gets no pump and no error.
    static void make(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media,
                     const Setup& setup, std::function<void(std::unique_ptr<ZFFramePump>, QString)> done);

    ~ZFFramePump() override;

    /// The graphics picture of a document time, for the renderer (FrameRenderer::overlay). Waits for the
    /// capture; RenderError with the capture's error, or when the pump was torn down. Each function keeps
    /// its own position in the render, so that the lanes of a chunked render each get their frames.
    FrameRenderer::Overlay overlay();
    /// The capture key of an output frame (for the chunk keys of a chunked render).
    std::string frameKey(std::int64_t frame) const;
    /// Stops every capture; waiting and later requests fail. Called by the destructor.
    void tearDown();

    const std::vector<Item>& items() const { return items_; }
    std::int64_t itemOfSample(std::int64_t sample) const;
    Stats stats() const;

private:
    struct Shared;
    ZFFramePump(std::unique_ptr<QWebEngineProfile> profile, std::vector<std::unique_ptr<ZFOverlay>> views,
                std::shared_ptr<FrameCache> cache, std::int64_t fps, std::int64_t samples,
                std::string pageKey, int ahead);
    void plan(std::function<void(QString)> done);
    void planChunk(std::size_t from, std::function<void(QString)> done);
    void schedule();
    void capture(std::size_t view, std::size_t item);
    std::string cacheKey(std::size_t item) const;

    std::unique_ptr<QWebEngineProfile> profile_;
    std::vector<std::unique_ptr<ZFOverlay>> views_;
    std::shared_ptr<FrameCache> cache_;
    std::int64_t fps_;
    std::string pageKey_;
    int ahead_;
    std::vector<Item> items_;
    std::vector<bool> busy_;
    std::set<std::size_t> inWork_;
    std::shared_ptr<Shared> shared_;
    QTimer* timer_ = nullptr;
    Stats stats_;
};

}  // namespace kestrune
